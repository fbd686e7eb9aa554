/*
 * Lets the user edit a data source's conditions, either as a table of label and condition pairs or
 * for one field, with a grid of the visible fields behind a button. MostrarFiltros and PedirFiltro
 * each build a dialog, fill it, run it through Mostrar and read it back; the first writes the rows
 * into the data source, the second hands entries to its caller. Labels are shown but field names
 * are stored. Cells written from code raise itemChanged just as typing does, and llenando_ mutes
 * the handlers where that is unwanted. Dialog rows count the titles as row 0, one more than the
 * table's index.
 */
#include "framework_ui/dialogs/dlgfiltros.h"

#include "base/qelutils.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace {

// Column 0 of the filter list: a field label chosen from the list (or typed; a text that is no
// label of the list is taken out).
class TListaEtiquetas : public QStyledItemDelegate {
public:
    // Keeps the address of the list, not a copy, so labels given later through SetEtiquetas appear
    // in the next editor opened.
    TListaEtiquetas(const QStringList* etiquetas, QObject* parent)
        : QStyledItemDelegate(parent), etiquetas_(etiquetas) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* cb = new QComboBox(parent);
        cb->setEditable(true);
        // The blank first entry lets the user clear a label by picking it, which also empties the
        // row's condition.
        cb->addItem(QString());
        cb->addItems(*etiquetas_);
        return cb;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        // The typed text is stored unchecked; the itemChanged it raises leads to ListaSetEditText,
        // which refuses unknown labels.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }

private:
    const QStringList* etiquetas_;
};

// A QTableWidget has no item for a cell never written, so one is created on first use; the table
// then owns it.
QTableWidgetItem* Item(QTableWidget* t, int row, int col) {
    QTableWidgetItem* i = t->item(row, col);
    if (!i) {
        i = new QTableWidgetItem;
        t->setItem(row, col, i);
    }
    return i;
}

// Sets the flag for the life of the guard.
class Llenando {
public:
    // The previous value is restored rather than false, so an inner guard that ends does not
    // unmute an outer one.
    explicit Llenando(bool& b) : b_(b), previo_(b) { b_ = true; }
    ~Llenando() { b_ = previo_; }
    Llenando(const Llenando&) = delete;
    Llenando& operator=(const Llenando&) = delete;

private:
    bool& b_;
    bool previo_;
};

// name=value set by name, an empty value kept as an entry.
void PonerValor(TStringList& lista, const QString& nombre, const QString& valor) {
    const int i = lista.IndexOfName(nombre);
    // The whole line is built by hand so that an emptied condition survives: NOMBRE with an empty
    // text gives "NOMBRE=". A name already in the list has its line replaced, so the last value
    // wins.
    const QString linea = nombre + QStringLiteral("=") + valor;
    if (i >= 0)
        lista.SetStrings(i, linea);
    else
        lista.Add(linea);
}

// Writes a cell editor still open into its cell: Enter accepts the dialog before the table
// would end the edit itself, and the typed text must not be lost.
void ConfirmarEdicion(QTableWidget* t) {
    const QModelIndex actual = t->currentIndex();
    if (!actual.isValid())
        return;
    // Taking the current cell away makes the view commit and close its editor. The text thus
    // passes through itemChanged and the same checks as a normal edit, and the cell becomes
    // current again afterwards.
    t->setCurrentIndex(QModelIndex());
    t->setCurrentIndex(actual);
}

// Shows a modal framework dialog and frees it, also when a step raises.
template <class D, class F> int Mostrar(std::unique_ptr<D>& dlg, F antes) {
    // The dialog's owner may destroy it while the modal loop runs. The QPointer then turns null
    // and the unique_ptr must let go, or the caller would delete the dialog twice. A dialog still
    // alive is freed by the caller's unique_ptr.
    QPointer<D> vivo(dlg.get());
    int r = 0;
    try {
        // `antes` covers the whole use of the dialog: filling it, ShowModal and reading the
        // answer.
        r = antes();
    } catch (...) {
        if (!vivo)
            (void)dlg.release();
        throw;
    }
    if (!vivo)
        (void)dlg.release();
    return r;
}

} // namespace

// ---- TDlgFiltros ----------------------------------------------------------------------------

TDlgFiltros::TDlgFiltros(QObject* owner) : TDlgBase(owner) {
    setObjectName(QStringLiteral("DlgFiltros"));
    setWindowTitle(QStringLiteral("Filtros"));
    SetTitulo(windowTitle());
    resize(470, 288);
    PanelTop->hide();
    PanelLeft->hide();
    PanelRight->hide();
    // Nine filter rows at the start, so RowCount() answers 10 with the titles.
    Lista = new QTableWidget(9, 2, PanelCenter);
    Lista->setObjectName(QStringLiteral("Lista"));
    Lista->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Filtro")});
    Lista->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Lista->verticalHeader()->hide();
    Lista->verticalHeader()->setDefaultSectionSize(17 + 6);
    Lista->setEditTriggers(QAbstractItemView::AllEditTriggers);
    Lista->setItemDelegateForColumn(0, new TListaEtiquetas(&etiquetas_, Lista));
    // A widget holds a single layout, so one already on the panel is reused; if it is not a
    // QVBoxLayout the cast gives null and the block below is skipped.
    auto* lay = PanelCenter->layout() ? qobject_cast<QVBoxLayout*>(PanelCenter->layout())
                                      : new QVBoxLayout(PanelCenter);
    if (lay) {
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(Lista, 1);
    }
    // Also runs for SetCelda, which does not mute it, so labels set by the program are checked
    // too. The + 1 turns the table's index into a dialog row.
    connect(Lista, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* i) {
        if (!llenando_)
            ListaSetEditText(i->column(), i->row() + 1, i->text());
    });
}

int TDlgFiltros::RowCount() const {
    return Lista->rowCount() + 1;
}

// Only grows the table: with 9 filter rows, 10 changes nothing and 12 gives 11 rows. Rows already
// filled are never cut off.
void TDlgFiltros::SetRowCount(int rows) {
    if (rows - 1 > Lista->rowCount())
        Lista->setRowCount(rows - 1);
}

// Row 0 reads the column title; a cell never written reads as empty.
QString TDlgFiltros::Celda(int col, int row) const {
    if (row == 0)
        return Lista->horizontalHeaderItem(col) ? Lista->horizontalHeaderItem(col)->text()
                                                : QString();
    const QTableWidgetItem* i = Lista->item(row - 1, col);
    return i ? i->text() : QString();
}

// Grows the table until the row exists. Writing column 0 triggers the label check, so SetEtiquetas
// has to come first or the label is wiped at once. Row 0, the titles, cannot be written.
void TDlgFiltros::SetCelda(int col, int row, const QString& text) {
    if (row < 1)
        return;
    SetRowCount(row + 1);
    Item(Lista, row - 1, col)->setText(text);
}

// Assigns into the same member, so the delegate's pointer stays valid. Labels already in cells are
// not checked again.
void TDlgFiltros::SetEtiquetas(const QStringList& etiquetas) {
    etiquetas_ = etiquetas;
}

// Reacts to changes of the label column; a change in the condition column matches none of the
// three tests. Labels are compared case-sensitively.
void TDlgFiltros::ListaSetEditText(int col, int row, const QString& value) {
    // Only a label of the list names a column: any other text would reach the statement as
    // the column itself. It is taken out, as an emptied label is.
    if (col == 0 && !value.isEmpty() && row >= 1 && !etiquetas_.contains(value)) {
        // Without the guard, clearing the two cells would raise itemChanged and enter this method
        // again.
        Llenando l(llenando_);
        Item(Lista, row - 1, 0)->setText(QString());
        Item(Lista, row - 1, 1)->setText(QString());
        return;
    }
    if (col == 0 && value.isEmpty() && row >= 1) {
        Llenando l(llenando_);
        Item(Lista, row - 1, 1)->setText(QString());
    }
    // A label typed into the last row opens a new empty one: every filter has its row.
    if (col == 0 && !value.isEmpty() && row == RowCount() - 1) {
        // With 9 filter rows RowCount() is 10, so a label in row 9 asks for 11 and a tenth filter
        // row appears.
        Llenando l(llenando_);
        SetRowCount(RowCount() + 1);
    }
}

void MostrarFiltros(TQelDataSource* dataSource) {
    if (!dataSource || !dataSource->DataSet())
        return;
    TDataSet* ds = dataSource->DataSet();
    auto dlg = std::make_unique<TDlgFiltros>(GetFormDe(dataSource));
    Mostrar(dlg, [&] {
        dlg->AfterConstruction();
        // Parallel lists: the same index means the same field, which is how names and labels are
        // translated both ways.
        QStringList nombres, etiquetas;
        for (int i = 0; i < ds->FieldCount(); ++i) {
            nombres << ds->Fields()[i]->FieldName();
            etiquetas << ds->Fields()[i]->DisplayName();
        }
        const TStringList& filtros = dataSource->Filtros();
        // A filter the program set on a name that is no field keeps its name, so accepting
        // keeps it; it can be chosen again, but no other text can.
        QStringList otros;
        // A name equal to some field's label is left out because the label list already offers it;
        // on accepting, it is stored under that field's name.
        for (int i = 0; i < filtros.Count(); ++i)
            if (!nombres.contains(filtros.Names(i)) && !etiquetas.contains(filtros.Names(i)))
                otros << filtros.Names(i);
        // Before any SetCelda, whose label check uses this list.
        dlg->SetEtiquetas(etiquetas + otros);
        // Every filter gets a row, and one empty row stays for a new one.
        dlg->SetRowCount(qMax(10, filtros.Count() + 2));
        // Filter i goes to row i + 1. With 12 filters the table was asked for 14 rows, so 1 to 12
        // are filled and 13 is free; with 3 it keeps the minimum of 10, titles included.
        for (int i = 0; i < filtros.Count(); ++i) {
            const QString nombre = filtros.Names(i);
            const int pos = nombres.indexOf(nombre);
            dlg->SetCelda(0, i + 1, pos >= 0 ? etiquetas.at(pos) : nombre);
            dlg->SetCelda(1, i + 1, filtros.ValueFromIndex(i));
        }
        const int r = dlg->ShowModal();
        if (r == mrOk) {
            // An editor left open would otherwise be missed by the reading below. Any result but
            // mrOk leaves the data source's filters untouched.
            ConfirmarEdicion(dlg->Lista);
            struct Fila {
                QString nombre, condicion;
            };
            // The rows are gathered in full before the old filters are cleared, so an exception
            // while reading the table loses nothing.
            std::vector<Fila> filas;
            for (int row = 1; row < dlg->RowCount(); ++row) {
                const QString etiqueta = dlg->Celda(0, row);
                // A row without a label is dropped together with its condition.
                if (etiqueta.isEmpty())
                    continue;
                const int pos = etiquetas.indexOf(etiqueta);
                if (pos >= 0)
                    filas.push_back({nombres.at(pos), dlg->Celda(1, row)});
                else if (otros.contains(etiqueta))
                    filas.push_back({etiqueta, dlg->Celda(1, row)});
            }
            // Filters are re-added in table order. A labelled row with an empty condition is
            // passed on as well.
            dataSource->BorrarFiltros(false);
            for (const Fila& f : filas)
                dataSource->AddFiltro(f.nombre, f.condicion, false, false);
        }
        return r;
    });
}

// ---- TDlgFiltro -----------------------------------------------------------------------------

TDlgFiltro::TDlgFiltro(QObject* owner) : TDlgInput(owner) {
    setObjectName(QStringLiteral("DlgFiltro"));
    setWindowTitle(QStringLiteral("Introducir filtro"));
    SetTitulo(windowTitle());
    SetPropStorage(QString(), QString());
    // The memo inherited from TDlgInput is not used here; the zero height keeps it from taking
    // room.
    MemoMsg->hide();
    MemoMsg->setFixedHeight(0);
    PanelTop->hide();

    QelBitBtn1 = new TQelBitBtn(PanelBottom);
    QelBitBtn1->setObjectName(QStringLiteral("QelBitBtn1"));
    QelBitBtn1->setText(QStringLiteral("&Mostrar todo"));
    QelBitBtn1->setFocusPolicy(Qt::NoFocus);
    // Position 1 puts the button right after the first one of the bottom panel.
    if (auto* b = qobject_cast<QHBoxLayout*>(PanelBottom->layout()))
        b->insertWidget(1, QelBitBtn1);
    connect(QelBitBtn1, &QPushButton::clicked, this, [this] {
        // The result is set before closing so that ShowModal can answer it.
        SetModalResult(mrMostrarTodo);
        Close();
    });

    // The one-field panel and the grid panel take turns: QelBitBtn2Click hides this one for good,
    // and GetFiltros reads that state to know which of them holds the answer.
    PanelCTop = new TPanel(PanelCenter);
    PanelCTop->setObjectName(QStringLiteral("PanelCTop"));
    auto* top = new QHBoxLayout(PanelCTop);
    top->setContentsMargins(3, 3, 3, 3);
    LblFiltro = new QLabel(QStringLiteral("Filtro:"), PanelCTop);
    LblFiltro->setObjectName(QStringLiteral("LblFiltro"));
    EdtFiltro = new QLineEdit(PanelCTop);
    EdtFiltro->setObjectName(QStringLiteral("EdtFiltro"));
    QelBitBtn2 = new TQelBitBtn(PanelCTop);
    QelBitBtn2->setObjectName(QStringLiteral("QelBitBtn2"));
    QelBitBtn2->setText(QStringLiteral("..."));
    QelBitBtn2->setFixedWidth(30);
    CBIgnorar = new QCheckBox(QStringLiteral("Ignorar mayúsculas y minúsculas"), PanelCTop);
    CBIgnorar->setObjectName(QStringLiteral("CBIgnorar"));
    auto* fila = new QVBoxLayout;
    auto* linea = new QHBoxLayout;
    linea->addWidget(LblFiltro);
    linea->addWidget(EdtFiltro, 1);
    linea->addWidget(QelBitBtn2);
    fila->addLayout(linea);
    fila->addWidget(CBIgnorar);
    top->addLayout(fila);
    connect(QelBitBtn2, &QPushButton::clicked, this, [this] { QelBitBtn2Click(); });

    PanelCBottom = new TPanel(PanelCenter);
    PanelCBottom->setObjectName(QStringLiteral("PanelCBottom"));
    PanelCBottom->setFixedHeight(121);
    auto* bottom = new QVBoxLayout(PanelCBottom);
    bottom->setContentsMargins(3, 3, 3, 3);
    // Columns: label, condition, field name and a mark "S" or "N" telling whether the row is
    // returned. The last two are hidden and serve as the row's data.
    GridFiltros = new QTableWidget(0, 4, PanelCBottom);
    GridFiltros->setObjectName(QStringLiteral("GridFiltros"));
    GridFiltros->setHorizontalHeaderLabels({QString(), QStringLiteral("Filtro"),
                                            QStringLiteral("Codigo"), QStringLiteral("Cambiado")});
    GridFiltros->verticalHeader()->hide();
    GridFiltros->setColumnWidth(0, 120);
    GridFiltros->setColumnWidth(1, 300);
    GridFiltros->setColumnHidden(2, true);
    GridFiltros->setColumnHidden(3, true);
    GridFiltros->setTabKeyNavigation(true);
    GridFiltros->setEditTriggers(QAbstractItemView::AllEditTriggers);
    bottom->addWidget(GridFiltros);
    PanelCBottom->hide();
    connect(GridFiltros, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* i) {
        if (!llenando_)
            GridFiltrosValidateEntry(i->column(), i->row() + 1);
    });

    // TDlgInput's layout already holds a stretch and the memo; both panels go above them.
    if (auto* lay = qobject_cast<QVBoxLayout*>(PanelCenter->layout())) {
        lay->insertWidget(0, PanelCTop);
        lay->insertWidget(1, PanelCBottom, 1);
    }

    // FormCreate: the case choice as the user left it last time.
    ignorarAlCrear_ = GetVar(QStringLiteral("FILTROS_IGNORAR_MAYUS_MINUS")) == QLatin1String("S");
    // Anything but "S" in the variable, also no value, leaves the box unchecked. The value read is
    // kept so that the destructor can tell whether it changed.
    CBIgnorar->setChecked(ignorarAlCrear_);
    puedeIgnorar_ = true;
    resize(width(), 165);
}

TDlgFiltro::~TDlgFiltro() {
    // The check box still exists here, as TDlgInput's destructor deletes the widgets later. The
    // choice is stored whatever the dialog's answer, and a change made through SetIgnorar counts
    // like the user's own.
    if (GetIgnorar() != ignorarAlCrear_)
        SetVar(QStringLiteral("FILTROS_IGNORAR_MAYUS_MINUS"),
               GetIgnorar() ? QStringLiteral("S") : QStringLiteral("N"));
}

void TDlgFiltro::showEvent(QShowEvent* e) {
    TDlgInput::showEvent(e);
    // Once the grid has replaced the edit, the focus is left alone.
    if (PanelCTop->isVisible())
        EdtFiltro->setFocus();
}

bool TDlgFiltro::GetIgnorar() const {
    return CBIgnorar->isChecked();
}

void TDlgFiltro::SetIgnorar(bool value) {
    if (CBIgnorar->isChecked() != value)
        CBIgnorar->setChecked(value);
}

// Hides the box but keeps its check, so a caller that forbids the choice must not rely on
// GetIgnorar; PedirFiltro answers false in that case.
void TDlgFiltro::SetPuedeIgnorar(bool value) {
    if (value == puedeIgnorar_)
        return;
    CBIgnorar->setVisible(value);
    puedeIgnorar_ = value;
}

void TDlgFiltro::SetCaption(const QString& value) {
    if (windowTitle() != value) {
        setWindowTitle(value);
        SetTitulo(value);
    }
}

QString TDlgFiltro::GetCaption() const {
    return windowTitle();
}

void TDlgFiltro::SetEtiqueta(const QString& value) {
    if (LblFiltro->text() != value)
        LblFiltro->setText(value);
}

QString TDlgFiltro::GetEtiqueta() const {
    return LblFiltro->text();
}

// Needs both the field and the data source. Each setter calls it, so they may come in either order
// and the second one loads the text, replacing what the edit held.
void TDlgFiltro::Refrescar() {
    if (!campo_.isEmpty() && dataSource_)
        EdtFiltro->setText(dataSource_->GetFiltro(campo_));
}

void TDlgFiltro::SetCampo(const QString& value) {
    if (value != campo_)
        campo_ = value;
    Refrescar();
}

void TDlgFiltro::SetDataSource(TQelDataSource* value) {
    if (value != dataSource_)
        dataSource_ = value;
    Refrescar();
}

int TDlgFiltro::FilasGrid() const {
    return GridFiltros->rowCount() + 1;
}

// Unlike Celda, the title row reads as empty here.
QString TDlgFiltro::CeldaGrid(int col, int row) const {
    const QTableWidgetItem* i = row >= 1 ? GridFiltros->item(row - 1, col) : nullptr;
    return i ? i->text() : QString();
}

// Rows outside the grid are ignored; the grid is not grown as SetCelda does.
void TDlgFiltro::SetCeldaGrid(int col, int row, const QString& text) {
    if (row >= 1 && row - 1 < GridFiltros->rowCount())
        Item(GridFiltros, row - 1, col)->setText(text);
}

void TDlgFiltro::QelBitBtn2Click() {
    // A grid panel already opened makes further clicks do nothing.
    if (!dataSource_ || !dataSource_->DataSet() || !PanelCBottom->isHidden())
        return;
    TDataSet* ds = dataSource_->DataSet();
    PanelCTop->hide();
    // Lifts the fixed height of 121 given in the constructor, so the grid can fill the dialog.
    PanelCBottom->setMinimumHeight(0);
    PanelCBottom->setMaximumHeight(QWIDGETSIZE_MAX);
    PanelCBottom->show();
    resize(width(), qMax(height(), 320));
    GridFiltros->setFocus();
    // Muted while filling, or every row would be marked "S" and returned as changed.
    Llenando l(llenando_);
    int n = 0;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        if (!f->Visible())
            continue;
        // Rows are counted apart from fields: with the second of three fields invisible, the first
        // and third take rows 1 and 2.
        ++n;
        GridFiltros->setRowCount(n);
        auto* etiqueta = Item(GridFiltros, n - 1, 0);
        etiqueta->setText(f->DisplayName());
        etiqueta->setFlags(etiqueta->flags() & ~Qt::ItemIsEditable);
        Item(GridFiltros, n - 1, 1)->setText(dataSource_->GetFiltro(f->FieldName()));
        Item(GridFiltros, n - 1, 2)->setText(f->FieldName());
        // The field the dialog was opened for is marked from the start and returned even if
        // unedited, as in the one-field form. Other rows need an edit.
        Item(GridFiltros, n - 1, 3)
            ->setText(f->FieldName() == campo_ ? QStringLiteral("S") : QStringLiteral("N"));
    }
    if (n > 0)
        GridFiltros->setCurrentCell(0, 1);
}

void TDlgFiltro::GridFiltrosValidateEntry(int col, int row) {
    // Column 3 is the mark itself and needs no marking. An emptied condition also marks its row,
    // so it comes back as "FIELD=".
    if (col == 3 || row < 1)
        return;
    Llenando l(llenando_);
    SetCeldaGrid(3, row, QStringLiteral("S"));
}

// Rebuilds the list on each call, so the reference shows the new entries after the next call and
// dies with the dialog.
const TStringList& TDlgFiltro::GetFiltros() {
    ConfirmarEdicion(GridFiltros);
    filtros_.Clear();
    // isHidden and not isVisible: PedirFiltro calls this after the dialog has closed, when no
    // panel is visible any more, while the explicit hiding still tells the two forms apart.
    if (!PanelCTop->isHidden()) {
        PonerValor(filtros_, campo_, EdtFiltro->text());
    } else {
        for (int row = 1; row < FilasGrid(); ++row)
            if (CeldaGrid(3, row) == QLatin1String("S"))
                PonerValor(filtros_, CeldaGrid(2, row), CeldaGrid(1, row));
    }
    return filtros_;
}

int PedirFiltro(TQelDataSource* dataSource, const QString& nombreCampo, TStringList* resultado,
                bool& ignorarMayus) {
    // On these early exits neither `resultado` nor `ignorarMayus` is touched.
    if (!dataSource || !dataSource->DataSet() || !resultado)
        return 0;
    TDataSet* ds = dataSource->DataSet();
    TField* campo = ds->FindField(nombreCampo);
    if (!campo)
        return 0;
    auto dlg = std::make_unique<TDlgFiltro>(FormPrincipal());
    return Mostrar(dlg, [&] {
        dlg->AfterConstruction();
        dlg->SetCaption(QStringLiteral("Filtro"));
        dlg->SetEtiqueta(campo->DisplayName());
        dlg->SetCampo(nombreCampo);
        dlg->SetDataSource(dataSource);
        const bool esTexto = (campo->DataType() == ftString || campo->DataType() == ftWideString ||
                              campo->DataType() == ftFixedChar) &&
                             campo->Size() > 0;
        const bool esMemo = campo->DataType() == ftMemo || campo->DataType() == ftFmtMemo;
        // The choice needs three things together: a dataset of one of these two classes, a text
        // field with a size or a memo, and the program variable set to "S".
        const bool puede =
            (qobject_cast<TIBCustomDataSet*>(ds) || qobject_cast<TQelMemoryTable*>(ds)) &&
            (esTexto || esMemo) &&
            GetVar(QStringLiteral("FILTROS_PUEDEN_IGNORAR_MAYUS_MINUS")) == QLatin1String("S");
        dlg->SetPuedeIgnorar(puede);
        dlg->SetIgnorar(ignorarMayus);
        // The dialog may be gone after ShowModal; the caller's list and flag then stay as they
        // were.
        QPointer<TDlgFiltro> vivo(dlg.get());
        const int r = dlg->ShowModal();
        if (vivo) {
            ignorarMayus = puede ? dlg->GetIgnorar() : false;
            // Filled after a cancel too, so the caller has to look at the result before using the
            // entries.
            resultado->Clear();
            resultado->AddStrings(dlg->GetFiltros());
        }
        return r;
    });
}
