/*
 * Opens the right chooser for a field and brings the chosen value back into it. AbrirOjear decides
 * by the field's class, events and properties: its own selection event, a lookup list, a text
 * editor, or a colour, picture or date dialog. For a lookup, CrearVentana builds a TFormSelTab
 * over the lookup's data source and ties it to the target field before a modal list starts.
 * Closing goes through DoClose, which checks the row, lets the base form close, transfers the
 * value and then runs the caller's handler. When the caller is a form, the record is posted by a
 * message sent as the list is destroyed; otherwise the transfer posts it. AbrirListaSel reuses the
 * same window over a form's own rows, with no target field.
 */
#include "framework_ui/forms/formseleccion.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "datasets/qelibtable.h"
#include "datasets/qelojear.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/db/fields.h"
#include "platform/db/params.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QBuffer>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A null dataset counts as not being edited, so callers may pass a grid's dataset without testing
// it first.
bool EnEdicion(const TDataSet* ds) {
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

// A null object and a property that was not set both read as an empty string, which the callers
// take as "not configured".
QString Propiedad(const QObject* o, const char* name) {
    return o ? o->property(name).toString() : QString();
}

// Fields of other classes answer false even when their data is text; AbrirOjear then goes by their
// data type alone and looks for neither events nor lookup properties.
bool EsTextoFramework(const TField* f) {
    return qobject_cast<const TQelIBStringField*>(f) || qobject_cast<const TQelIBMemoField*>(f);
}

bool EsEnteroFramework(const TField* f) {
    return qobject_cast<const TQelIntegerField*>(f) || qobject_cast<const TQelLargeintField*>(f);
}

// The result points at the event inside the field, so it is valid only while the field lives. Null
// means that the class has no such event; a pointer may still lead to an event with no handler, so
// callers test both the pointer and what it points to.
const TQelNotifyEvent* OnSeleccionDe(TField* f) {
    if (auto* s = qobject_cast<TQelIBStringField*>(f))
        return &s->OnSeleccion;
    if (auto* m = qobject_cast<TQelIBMemoField*>(f))
        return &m->OnSeleccion;
    if (auto* i = qobject_cast<TQelIntegerField*>(f))
        return &i->OnSeleccion;
    if (auto* l = qobject_cast<TQelLargeintField*>(f))
        return &l->OnSeleccion;
    return nullptr;
}

// Integer fields give null here, so an accepted choice for them is copied by TransferirSeleccion
// instead of being handed to a handler.
const TQelNotifyEvent* OnSeleccionOkDe(TField* f) {
    if (auto* s = qobject_cast<TQelIBStringField*>(f))
        return &s->OnSeleccionOk;
    if (auto* m = qobject_cast<TQelIBMemoField*>(f))
        return &m->OnSeleccionOk;
    return nullptr;
}

// Memo types count as blobs too, so a caller that treats text and pictures differently has to test
// EsMemo first, as AbrirOjear does.
bool EsBlob(const TField* f) {
    const TFieldType t = f->DataType();
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary;
}

bool EsMemo(const TField* f) {
    return f->DataType() == ftMemo || f->DataType() == ftFmtMemo;
}

bool EsFecha(const TField* f) {
    return f->DataType() == ftDate || f->DataType() == ftDateTime;
}

// The form is shown modally when its caller is modal or has no border.
bool DuenoModal(QWidget* owner) {
    if (auto* f = qobject_cast<TQelFormBase*>(owner); f && f->IsModal())
        return true;
    return owner && owner->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// Puts the target dataset into edit state, trying twice; the field again by its name.
TField* EditarDestino(TDataSet* ds, TField* campo, const QString& nombre) {
    ds->Edit();
    if (!EnEdicion(ds)) {
        ds->Edit();
        // The caller must go on with the returned pointer and not the one it passed in: after the
        // second attempt it may be a different field object with the same name.
        if (TField* f = ds->FindField(nombre))
            campo = f;
    }
    return campo;
}

// The text pop-up of the focused grid or edit; true when there was one.
bool EditarTextoLargo(QWidget* owner) {
    QWidget* ctl = GetControlActivo(owner);
    if (auto* g = qobject_cast<TQelDBGrid*>(ctl)) {
        g->EditarTextoCelda();
        return true;
    }
    if (auto* e = qobject_cast<TQelDBEdit*>(ctl)) {
        EditarTexto(e);
        return true;
    }
    return false;
}

// Every parameter of a lookup statement asked of the user, titled "Introduzca parámetro".
void PedirParametro(TParam& param) {
    const Variant r =
        QelInputBox(FormPrincipal(), QString::fromUtf8("Introduzca parámetro"), param.Name(),
                    VarArrayOf({Variant(param.Name()), Variant(QString()), Variant(255)}));
    // An answer that is not an array leaves the parameter as an empty string, neither null nor an
    // error.
    if (VarIsArray(r))
        param.SetAsString(VarToStr(r.GetElement(0)));
    else
        param.SetAsString(QString());
}

// A pop-up calendar just below the control (kept inside the screen), or a date dialog without
// one; false when cancelled.
bool ElegirFecha(QWidget* control, QDate& fecha) {
    // `fecha` is both the day first shown and the result; it is changed only when the dialog is
    // accepted, so a cancelled call leaves the caller's date as it was.
    QDialog dlg(control ? control->window() : FormPrincipal());
    dlg.setWindowTitle(QStringLiteral("Seleccionar fecha"));
    auto* lay = new QVBoxLayout(&dlg);
    auto* cal = new QCalendarWidget(&dlg);
    cal->setObjectName(QStringLiteral("Calendario"));
    cal->setSelectedDate(fecha);
    lay->addWidget(cal);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    lay->addWidget(botones);
    QObject::connect(botones, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(botones, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // Double-clicking a day or pressing Enter on it accepts at once, without going to the OK
    // button.
    QObject::connect(cal, &QCalendarWidget::activated, &dlg, &QDialog::accept);
    if (control && control->parentWidget()) {
        dlg.setWindowFlags(Qt::Popup);
        // The dialog has not been shown yet, so it is sized here; the position below depends on
        // its final width and height.
        dlg.adjustSize();
        QPoint p = control->mapToGlobal(QPoint(0, control->height()));
        const QScreen* pantalla = control->screen();
        const QRect area = pantalla ? pantalla->availableGeometry() : QRect();
        if (area.isValid()) {
            // With no room below, the calendar goes above the control. For a control at y 1000, 20
            // high, on a screen ending at 1039, a calendar 250 high would reach 1270, so its top
            // moves to 1000 - 250 = 750.
            if (p.y() + dlg.height() > area.bottom())
                p.setY(control->mapToGlobal(QPoint(0, 0)).y() - dlg.height());
            if (p.x() + dlg.width() > area.right())
                p.setX(area.right() - dlg.width());
            p.setX(qMax(0, p.x()));
        }
        dlg.move(p);
    }
    if (dlg.exec() != QDialog::Accepted)
        return false;
    fecha = cal->selectedDate();
    return true;
}

} // namespace

// ---- TieneOjear --------------------------------------------------------------------------------

bool TieneOjear(QObject* x) {
    // Takes either a field or a control; a control is resolved to the field it shows, and one
    // without a field has nothing to browse.
    TField* f = qobject_cast<TField*>(x);
    if (!f && qobject_cast<QWidget*>(x))
        f = GetCampoDeControl(x);
    if (!f)
        return false;
    auto tieneBrowse = [&] {
        // One source is enough: a selection handler, a lookup table or a lookup statement. A
        // statement of nothing but blanks does not count.
        const TQelNotifyEvent* sel = OnSeleccionDe(f);
        return (sel && *sel) || !Propiedad(f, "OjearTabla").isEmpty() ||
               !Propiedad(f, "OjearSQLText").trimmed().isEmpty();
    };
    // A string without a lookup still qualifies when it is 8 long and its name starts with COLOR,
    // because AbrirOjear offers the colour dialog under that same condition. The two tests must
    // stay in step.
    if (qobject_cast<TQelIBStringField*>(f))
        return tieneBrowse() ||
               (f->Size() == 8 && f->FieldName().startsWith(QLatin1String("COLOR")));
    if (qobject_cast<TQelIBMemoField*>(f) || EsEnteroFramework(f))
        return tieneBrowse();
    // Other blobs need no configuration: AbrirOjear opens the text editor or the picture chooser
    // for them according to type and name.
    if (EsBlob(f) && !qobject_cast<TQelIBMemoField*>(f))
        return true;
    return EsFecha(f);
}

// ---- LocalizarValor ----------------------------------------------------------------------------

bool LocalizarValor(TField* field, TDataSet* ds, const QString& texto) {
    const QString campo = Propiedad(field, "OjearCampo");
    const QString delim = Propiedad(field, "OjearMultiMultiSelDelim");
    if (!delim.isEmpty()) {
        // The text is read as a path from the root of the tree. With "/" as delimiter, "A/B" first
        // looks for "A" with a null parent, then for "B" whose parent is the key of "A". This
        // tells apart equal values in different branches.
        const TTreeViewDef def = GetTreeViewDef(ds);
        if (def.Valid && def.RefField.size() > 1) {
            Variant padre = Variant::Null();
            const QStringList partes = texto.split(delim, Qt::SkipEmptyParts);
            if (partes.isEmpty())
                return false;
            for (const QString& parte : partes) {
                // A missing step fails the whole search, but the dataset stays wherever the
                // earlier steps and the failed Locate left it; nothing here restores the row.
                if (!ds->Locate(def.RefField + QStringLiteral(";") + campo,
                                VarArrayOf({padre, Variant(parte)})))
                    return false;
                padre = ds->FieldByName(def.KeyField)->AsVariant();
            }
            return true;
        }
    }
    // Without a delimiter, or when the dataset has no usable tree definition, the whole text is
    // searched as one value.
    return ds->Locate(campo, Variant(texto));
}

// ---- TFormSel ----------------------------------------------------------------------------------

TFormSel::TFormSel(QObject* owner) : TFormChild(owner) {
    PanelTop()->hide();
    PanelLeft()->hide();
    PanelRight()->hide();
}

// campoPostear_ is set only after a value was written for a caller that is a form, so a cancelled
// list sends nothing when it is destroyed.
TFormSel::~TFormSel() {
    // The caller posts the field once the window is gone.
    if (TField* f = campoPostear_.data())
        if (auto* owner = qobject_cast<TQelFormBase*>(OwnerLink()))
            PostQelMessageObject(owner, UWM_POSTDATASET, f);
}

TQelDBGrid* TFormSel::GridSeleccion() const {
    return qobject_cast<TQelDBGrid*>(gridSel_.data());
}

void TFormSel::SetGridSeleccion(TQelDBGrid* grid) {
    gridSel_ = grid;
}

void TFormSel::FormCreate() {
    TFormChild::FormCreate();
    campoPostear_ = nullptr;
}

void TFormSel::SetCampo(TField* field) {
    if (field == campo_.data())
        return;
    // The field's name is kept beside the pointer because EditarDestino may have to find the field
    // again by name once its dataset goes into edit.
    campo_ = field;
    dataSetCampo_ = field ? field->DataSet() : nullptr;
    nombreCampo_ = field ? field->FieldName() : QString();
}

void TFormSel::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                             bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                             bool& procesada) {
    TFormChild::ProcesarTecla(control, key, shift, procesarAtajos, procesarAtajosBD, anularTecla,
                              procesada);
    if (procesada || (key != Qt::Key_Return && key != Qt::Key_Enter))
        return;
    // Masking leaves out the keypad flag, so Enter on the numeric keypad picks the row just like
    // the main Return key, while Shift, Ctrl, Alt and Meta combinations are left alone.
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    auto* grid = qobject_cast<TQelDBGrid*>(control);
    TDataSet* ds = grid ? grid->DataSet() : nullptr;
    // Whatever column is selected (the filter moves to the description), Return picks the
    // row; only a row being inserted keeps the key for itself.
    if (mods != Qt::NoModifier || !ds || ds->State() == dsInsert)
        return;
    procesada = true;
    anularTecla = true;
    procesarAtajos = false;
    procesarAtajosBD = false;
    Aceptar();
}

// The value comes from the list's first field unless OjearCampo names another that exists in the
// list; a name that is not found falls back to the first. Null means that there is no dataset or
// it has no fields.
TField* TFormSel::CampoCopiado() const {
    TDataSource* src = const_cast<TFormSel*>(this)->GetDataSource();
    TDataSet* ds = src ? src->DataSet() : nullptr;
    if (!ds || ds->FieldCount() == 0)
        return nullptr;
    TField* copiada = ds->Fields()[0];
    const QString nombre = Propiedad(campo_.data(), "OjearCampo");
    if (!nombre.isEmpty())
        if (TField* f = ds->FindField(nombre))
            copiada = f;
    return copiada;
}

void TFormSel::ComprobarSeleccionable() const {
    TDataSource* src = const_cast<TFormSel*>(this)->GetDataSource();
    TDataSet* ds = src ? src->DataSet() : nullptr;
    // The check applies only when the window is being accepted, so the user can still cancel while
    // standing on a row that may not be chosen.
    if (!ds || ds->FieldCount() == 0 || ModalResult() != mrOk)
        return;
    // S_NO_F6 is consulted only when the list has no NO_F6 field. A list with neither lets any row
    // be chosen.
    TField* noF6 = ds->FindField(QStringLiteral("NO_F6"));
    if (!noF6)
        noF6 = ds->FindField(QStringLiteral("S_NO_F6"));
    if (noF6 && noF6->AsString() == QLatin1String("S"))
        throw Exception(QString::fromUtf8(
            "Este elemento no puede seleccionarse, pruebe con otro o consulte con el "
            "administrador de su sistema o con el servicio técnico"));
}

// Gives the value of the dataset's current row, or its whole path when the target stores tree
// paths: row "03" under "01" with delimiter "." gives "01.03". This is the form that
// LocalizarValor reads back.
Variant TFormSel::ValorFila(TField* copiada) {
    TDataSet* ds = copiada->DataSet();
    const QString delim = Propiedad(campo_.data(), "OjearMultiMultiSelDelim");
    if (!delim.isEmpty()) {
        const TTreeViewDef def = GetTreeViewDef(ds);
        if (def.Valid && def.RefField.size() > 1) {
            QStringList camino{copiada->AsString()};
            // Climbing to the parents moves the dataset itself, so the starting row is marked here
            // and returned to afterwards. Without this the list would end on the root.
            const QByteArray marca = ds->GetBookmark();
            Variant padre = ds->FieldByName(def.RefField)->AsVariant();
            // A cycle in the rows ends the walk instead of looping.
            for (int vueltas = 0; !VarIsNull(padre) && vueltas < 1000; ++vueltas) {
                // A parent that is not among the rows ends the climb, and the path starts at the
                // highest ancestor found.
                if (!ds->Locate(def.KeyField, padre))
                    break;
                // `copiada` reads whichever row is current, so after the Locate it gives the
                // parent's value; prepending keeps the root first.
                camino.prepend(copiada->AsString());
                padre = ds->FieldByName(def.RefField)->AsVariant();
            }
            if (!marca.isEmpty() && ds->BookmarkValid(marca))
                ds->GotoBookmark(marca);
            return Variant(camino.join(delim));
        }
    }
    return copiada->AsVariant();
}

void TFormSel::TransferirSeleccion() {
    TField* destino = campo_.data();
    // Only an accepted window writes: its close button, Esc and Cancelar leave the field as it
    // was.
    if (ModalResult() != mrOk || !destino)
        return;
    TDataSource* src = GetDataSource();
    TDataSet* ds = src ? src->DataSet() : nullptr;
    if (!ds || ds->FieldCount() == 0)
        return;
    ComprobarSeleccionable();
    TField* copiada = CampoCopiado();
    // A row still being edited in the list is posted before its value is copied. This comes after
    // the check, so a refused row is not posted by the transfer.
    if (EnEdicion(ds))
        ds->Post();
    // A handler for the accepted choice replaces the copy altogether: it receives the list's
    // field, and nothing is written to or posted in the target here.
    if (const TQelNotifyEvent* ok = OnSeleccionOkDe(destino); ok && *ok) {
        (*ok)(copiada);
        return;
    }
    TDataSet* dsDestino = destino->DataSet();
    const QString multi = Propiedad(destino, "OjearMultiSelDelim");
    TQelDBGrid* grid = GridSeleccion();
    if (!multi.isEmpty() && grid && (grid->Options() & dgMultiselect)) {
        QStringList valores;
        // Each marked row is made current in turn, because ValorFila reads the current row; marks
        // that are no longer valid are skipped. Rows "A" and "C" with delimiter ";" give "A;C".
        for (const QByteArray& marca : grid->SelectedRows()) {
            if (!ds->BookmarkValid(marca))
                continue;
            ds->GotoBookmark(marca);
            valores << VarToStr(ValorFila(copiada));
        }
        destino = EditarDestino(dsDestino, destino, nombreCampo_);
        destino->SetAsString(valores.join(multi));
    } else {
        // The value is taken before the target goes into edit, so nothing that Edit sets off there
        // can change what is copied.
        const Variant valor = ValorFila(copiada);
        destino = EditarDestino(dsDestino, destino, nombreCampo_);
        destino->SetAsVariant(valor);
    }
    // A form caller gets the post later, from the destructor. Any other owner has no form to send
    // the message to, so the record is posted here.
    if (qobject_cast<TQelFormBase*>(OwnerLink())) {
        campoPostear_ = destino;
    } else {
        // Controls are switched back on both on success and when Post throws; otherwise the
        // caller's controls would stay disconnected from the dataset after a rejected record.
        dsDestino->DisableControls();
        try {
            dsDestino->Post();
        } catch (...) {
            dsDestino->EnableControls();
            throw;
        }
        dsDestino->EnableControls();
    }
}

void TFormSel::DoClose(TCloseAction& action) {
    campoPostear_ = nullptr;
    // The handler is taken out while the window closes and is called last, so it finds the field
    // already written. It is cleared explicitly because a moved-from function has no guaranteed
    // state.
    auto previo = std::move(OnBeforeClose);
    OnBeforeClose = nullptr;
    struct Restaurar {
        TFormSel* f;
        std::function<void(QObject*)>& previo;
        // Runs on each way out, exceptions included, so a window that stays open after a refused
        // row keeps its handler for the next attempt.
        ~Restaurar() { f->OnBeforeClose = previo; }
    } restaurar{this, previo};
    // A row that may not be chosen keeps the window open before anything of the close runs.
    if (campo_)
        ComprobarSeleccionable();
    TFormChild::DoClose(action);
    // When the base form refuses to close, the field is not touched and the caller's handler does
    // not run.
    if (action == caNone)
        return;
    if (campo_)
        TransferirSeleccion();
    if (previo)
        previo(this);
}

// ---- TFormSelTab -------------------------------------------------------------------------------

TFormSelTab::TFormSelTab(QObject* owner) : TFormSel(owner) {
    Construir();
    GridSel->SetDataSource(DS);
}

// `dataSourceInit` stays the property of whoever passed it; this form only points to it. The
// form's own table and source are created even so, but the grid uses them only when the argument
// is null.
TFormSelTab::TFormSelTab(QObject* owner, TDataSource* dataSourceInit) : TFormSel(owner) {
    dataSourceInit_ = dataSourceInit;
    Construir();
    if (dataSourceInit) {
        // The source may die before the window. Clearing the flag and pointers keeps Restaurar
        // from putting handlers back through a source that is gone.
        connect(dataSourceInit, &QObject::destroyed, this, [this] {
            Trace(tlTrace, QStringLiteral("Liberar FDataSourceInit"));
            dataSourceInit_ = nullptr;
            dataSetEnganchado_ = nullptr;
            enganchado_ = false;
        });
        GridSel->SetDataSource(dataSourceInit);
    } else {
        GridSel->SetDataSource(DS);
    }
}

void TFormSelTab::Construir() {
    setObjectName(QStringLiteral("FormSelTab"));
    resize(640, 420);
    IBTab = new TQelIBTable(this);
    IBTab->setObjectName(QStringLiteral("IBTab"));
    DS = new TQelDataSource(this);
    DS->setObjectName(QStringLiteral("DS"));
    DS->SetDataSet(IBTab);
    auto* lay = new QVBoxLayout(PanelCenter());
    lay->setContentsMargins(0, 0, 0, 0);
    SelSplitter = new QSplitter(Qt::Horizontal, PanelCenter());
    SelSplitter->setObjectName(QStringLiteral("SelSplitter"));
    SelSplitter->setChildrenCollapsible(false);
    lay->addWidget(SelSplitter);
    // The tree and the grid are created without a parent; adding them to the splitter makes it
    // their owner.
    SelQelDBTV = new TQelDBTreeView;
    SelQelDBTV->setObjectName(QStringLiteral("SelQelDBTV"));
    SelQelDBTV->SetJoinIdAndLabel(true);
    SelQelDBTV->SetIdAndLabelSeparator(QStringLiteral(" - "));
    SelSplitter->addWidget(SelQelDBTV);
    // The tree starts hidden, and its visibility later decides whether the keyboard goes to it or
    // to the grid.
    SelQelDBTV->hide();
    GridSel = new TQelDBGrid;
    GridSel->setObjectName(QStringLiteral("GridSel"));
    SelSplitter->addWidget(GridSel);
    // Index 1 is the grid, so extra width goes to the list instead of the tree.
    SelSplitter->setStretchFactor(1, 1);
    GridSel->SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                        dgRowLines | dgTabs | dgAlwaysShowEditor | dgAlwaysShowSelection |
                        dgConfirmDelete | dgCancelOnExit);
    // The reference matters: it switches off the grid's own strokes and not copies of them.
    for (TRxDBGridKeyStroke& k : GridSel->KeyStrokes())
        k.Enabled = false;
    GridSel->OnDblClick = [this](TQelDBGrid*) { GridSelDblClick(); };
    PanelBottom()->show();
}

TFormSelTab::~TFormSelTab() {
    // This must come before the grid lets go of its source, because Restaurar reaches the source
    // through the grid; in the other order the state handler, which captures this form, would stay
    // installed.
    Restaurar();
    // The grids and the tree let go of the data source before it may go with the form.
    SelQelDBTV->SetDataSource(nullptr);
    GridSel->SetDataSource(nullptr);
}

// The flag makes a second call harmless. The hooks capture this form, so they have to be taken off
// while it still exists.
void TFormSelTab::Restaurar() {
    if (!enganchado_)
        return;
    enganchado_ = false;
    if (TDataSet* d = dataSetEnganchado_.data())
        d->AfterOpen = afterOpenPrevio_;
    if (auto* src = GridSel->GetDataSource())
        src->OnStateChange = stateChangePrevio_;
}

void TFormSelTab::FormCreate() {
    TFormSel::FormCreate();
    SetGridSeleccion(GridSel);
    TDataSource* src = GridSel->GetDataSource();
    TDataSet* ds = src ? src->DataSet() : nullptr;
    if (!src || !ds)
        return;
    if (qobject_cast<TIBCustomDataSet*>(ds)) {
        QString tabla;
        GetDataSetTableName(ds, tabla);
        // The window's placement is kept per table: the one the form restored under its own
        // name gives way to the table's.
        if (!PropStorageFileName().isEmpty()) {
            // The key joins the form's name and the table's, with "$" turned into "_": table "A$B"
            // is stored under "FormSelTabA_B".
            SetPropStorage(PropStorageFileName(),
                           objectName() + tabla.replace(QLatin1Char('$'), QLatin1Char('_')));
            XMLPropStorageRestoreProperties();
        }
    }
    // The source and the dataset may belong to the caller, so their handlers are saved, called
    // from the new ones and put back by Restaurar.
    stateChangePrevio_ = src->OnStateChange;
    src->OnStateChange = [this](TDataSource* s) { DSStateChange(s); };
    afterOpenPrevio_ = ds->AfterOpen;
    dataSetEnganchado_ = ds;
    ds->AfterOpen = [this](TDataSet* d) { IBTabAfterOpen(d); };
    enganchado_ = true;
    // A dataset that was already open will not fire AfterOpen for this window, so the tree and the
    // filter panel are built by a direct call.
    if (ds->Active())
        IBTabAfterOpen(ds);
}

void TFormSelTab::DoAbrirDatasets() {
    TDataSource* src = GridSel->GetDataSource();
    TDataSet* ds = src ? src->DataSet() : nullptr;
    if (!ds || ds->Active())
        return;
    // The form's own table cannot be opened until it has a table name, so it is left closed
    // instead of raising an error.
    if (ds == IBTab && IBTab->TableName().isEmpty())
        return;
    ds->Open();
}

void TFormSelTab::IBTabAfterOpen(TDataSet* dataSet) {
    CrearArbolCategorias(GridSel);
    CrearPanelFiltro(GridSel);
    if (afterOpenPrevio_)
        afterOpenPrevio_(dataSet);
}

void TFormSelTab::DSStateChange(TDataSource* sender) {
    // A new row starts in the first column, wherever the selection was before.
    if (sender && sender->DataSet() && sender->DataSet()->State() == dsInsert)
        GridSel->SetSelectedIndex(0);
    if (stateChangePrevio_)
        stateChangePrevio_(sender);
}

// The result tells whether there was an edit to undo; false means that the list was only being
// browsed or has no dataset.
bool TFormSelTab::CancelDataSets() {
    TDataSet* ds = GridSel->DataSet();
    if (EnEdicion(ds)) {
        ds->Cancel();
        return true;
    }
    return false;
}

TDataSource* TFormSelTab::GetDataSource() {
    return GridSel->GetDataSource();
}

QString TFormSelTab::GetTitulo() {
    QString titulo = QString::fromUtf8("Selección");
    TDataSet* ds = GridSel->DataSet();
    if (ds && ds->Active()) {
        // An open dataset gives its Titulo property or, failing that, its object name; a closed
        // one leaves the general title. A short company name goes in front, as in "[X] Clientes".
        titulo = ds->property("Titulo").toString();
        if (titulo.isEmpty())
            titulo = ds->objectName();
    }
    if (auto* dm = qobject_cast<TDM*>(DataModule()); dm && !dm->EmpresaNombreCorto().isEmpty())
        titulo = QStringLiteral("[") + dm->EmpresaNombreCorto() + QStringLiteral("] ") + titulo;
    return titulo;
}

void TFormSelTab::showEvent(QShowEvent* e) {
    TFormSel::showEvent(e);
    if (SelQelDBTV->isVisible())
        SelQelDBTV->setFocus();
    // Runs a filter that was requested before the window was visible. It comes after the tree
    // takes the focus, so a pending filter moves the focus on to the grid.
    IniciarFiltro(filtrarAlMostrar_);
}

void TFormSelTab::IniciarFiltro(bool filtrar) {
    // The request is only remembered while the window is hidden; passing false also drops one that
    // was waiting. A visible window goes on and filters at once.
    if (!isVisible() || !filtrar) {
        filtrarAlMostrar_ = filtrar;
        return;
    }
    filtrarAlMostrar_ = false;
    TDataSet* ds = GridSel->DataSet();
    if (!ds || !ds->Active())
        return;
    // The column to filter is sought in order: the description field named by the related field,
    // then the four usual names, then the grid's own browse field. The first that exists wins.
    TField* desc = nullptr;
    if (TField* rel = GridSel->CampoRel())
        if (const QString n = Propiedad(rel, "OjearDescCampo"); !n.isEmpty())
            desc = ds->FindField(n);
    if (!desc)
        for (const char* n : {"RAZON_SOCIAL", "NOMBRE", "DESCRIPCION", "DENOMINACION"})
            if ((desc = ds->FindField(QLatin1String(n))))
                break;
    if (!desc)
        desc = GridSel->GetCampoOjear();
    if (!desc)
        return;
    // If no column shows the field found, the selected column stays as it is.
    for (int i = 0; i < GridSel->ColumnCount(); ++i)
        if (TQelColumn* c = GridSel->Column(i); c && c->Field() == desc) {
            GridSel->SetSelectedIndex(i);
            break;
        }
    // The column and the focus are set before the action starts, because the call carries only the
    // action's name and says nothing of which grid or column to filter.
    GridSel->setFocus();
    if (auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(DMPrincipal()))
        dmp->EjecutarAccion(QStringLiteral("DBFiltrar"));
}

void TFormSelTab::GridSelDblClick() {
    // Going through the button gives a double click the same effect as pressing it, and none while
    // it is disabled.
    BtnAceptar()->click();
}

// ---- the entry points ---------------------------------------------------------------------------

namespace {

// The sub-window of a form inside the main window's area, or none.
QMdiSubWindow* SubVentana(QWidget* form) {
    auto* f = qobject_cast<TQelFormBase*>(form);
    return f ? qobject_cast<QMdiSubWindow*>(f->Ventana()) : nullptr;
}

// Before a dependent selection window opens over a maximised caller: activating another window
// must not hand the maximised state on (the caller would be restored, the list maximised behind
// it), for as long as `w` lives. True when the caller is maximised.
bool GuardarMaximizado(QWidget* owner) {
    QMdiSubWindow* sub = SubVentana(owner);
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (!area || !sub->isMaximized())
        return false;
    // The option belongs to the whole area, not to one window, so a true result obliges the caller
    // to clear it: PonerDelante does so when the list is destroyed, CrearVentana when no list came
    // of it.
    area->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, true);
    return true;
}

// A dependent selection window lies inside the main window's area, whole (its buttons
// included), in front of its caller and active; a maximised caller stays maximised.
void PonerDelante(QWidget* owner, TFormSelTab* w, bool maximizado) {
    QMdiSubWindow* sub = SubVentana(w);
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (!area)
        return;
    if (maximizado) {
        QPointer<QMdiArea> vigilada(area);
        QObject::connect(w, &QObject::destroyed, area, [vigilada] {
            if (vigilada)
                vigilada->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, false);
        });
        // If opening the list restored the caller all the same, it is maximised again before the
        // list is placed.
        if (QMdiSubWindow* dueno = SubVentana(owner); dueno && !dueno->isMaximized())
            dueno->showMaximized();
    }
    if (sub->isMaximized())
        sub->showNormal();
    const QRect zona = area->viewport()->rect();
    QRect g = sub->geometry();
    // The size is cut to the area before the position is worked out; this keeps each upper limit
    // from falling below its lower one, which std::clamp requires.
    g.setSize(g.size().boundedTo(zona.size()));
    // QRect::right() is the last pixel inside, hence the + 1. In an area 800 wide, a window 640
    // wide at x 300 may start at 799 + 1 - 640 = 160 at most, so it moves to 160.
    g.moveLeft(std::clamp(g.left(), zona.left(), zona.right() + 1 - g.width()));
    g.moveTop(std::clamp(g.top(), zona.top(), zona.bottom() + 1 - g.height()));
    sub->setGeometry(g);
    area->setActiveSubWindow(sub);
    sub->raise();
    // The keys go to the list (or its tree), not to the first button of the tool bar.
    (w->SelQelDBTV->isVisible() ? static_cast<QWidget*>(w->SelQelDBTV) : w->GridSel)->setFocus();
}

// Creates the selection window over `src`: modal and freed when the caller is modal or
// borderless (answers none then), else a dependent window of the caller.
TFormSelTab* CrearVentana(QWidget* owner, TDataSource* src,
                          const std::function<void(TFormSelTab*)>& preparar, bool& modal) {
    modal = DuenoModal(owner);
    const TFormFactory crear = [src, modal](QObject* o) -> TQelFormBase* {
        auto* w = new TFormSelTab(o, src);
        if (modal)
            w->SetEsMDIChild(false);
        return w;
    };
    // Done before the list is opened, since opening it is what activates another window and could
    // pass the maximised state on.
    const bool maximizado = !modal && GuardarMaximizado(owner);
    // The main window holds the windows it would wait for: disabling it would disable them too.
    TQelFormBase* f = owner && owner != FormPrincipal()
                          ? AbrirFormularioDependiente(owner, crear, 0, QString())
                          : AbrirFormulario(owner, crear, 0, QString());
    auto* w = qobject_cast<TFormSelTab*>(f);
    // The window is prepared before ShowModal, which returns only after the user has finished; a
    // field set later would miss the choice.
    if (preparar)
        preparar(w);
    if (!modal && w)
        PonerDelante(owner, w, maximizado);
    else if (maximizado)
        SubVentana(owner)->mdiArea()->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, false);
    if (modal) {
        // The window may already have been destroyed when ShowModal returns, so it is deleted only
        // if it still exists. Deleting it also runs the destructor that asks the caller to post.
        QPointer<TFormSelTab> vivo(w);
        w->ShowModal();
        if (vivo)
            delete w->Ventana();
        return nullptr;
    }
    return w;
}

} // namespace

// True means that a chooser was offered, not that a value was chosen: a cancelled dialog also
// gives true. A list that is not modal is still open on return, so a caller that needs its outcome
// passes `onBeforeClose`, which only the lookup list uses.
bool AbrirOjear(QWidget* owner, TField* field, bool filtrar,
                std::function<void(QObject* sender)> onBeforeClose, const QString& filtro) {
    if (!field)
        return false;
    bool handled = false;
    bool modal = false;
    const bool esTexto = EsTextoFramework(field);
    const bool esEntero = EsEnteroFramework(field);
    if (esTexto || esEntero) {
        // A field's own selection handler comes before any lookup configured on it. The filter
        // request reaches it through the field's Tag property: -1 to filter, 0 not to.
        if (const TQelNotifyEvent* sel = OnSeleccionDe(field); sel && *sel) {
            field->setProperty("Tag", filtrar ? -1 : 0);
            (*sel)(field);
            return true;
        }
        TDataSet* lookup = nullptr;
        TDataSource* src = nullptr;
        if (CrearDatasetOjear(field, lookup, src, false, PedirParametro)) {
            const QString campo = Propiedad(field, "OjearCampo");
            const bool conCampo = !campo.isEmpty() && lookup->FindField(campo);
            if (qobject_cast<TQelIBStringField*>(field) && conCampo)
                if (auto* qs = qobject_cast<TQelDataSource*>(src)) {
                    // The text given by the caller becomes the filter on the looked-up field; with
                    // no text, a filter left there is removed so that it does not hide rows.
                    if (!filtro.isEmpty())
                        qs->AddFiltro(campo, filtro);
                    else if (!qs->GetFiltro(campo).isEmpty())
                        qs->AddFiltro(campo, QString());
                }
            auto* tabla = qobject_cast<TIBCustomDataSet*>(lookup);
            const bool ib = tabla != nullptr;
            const QString multi = Propiedad(field, "OjearMultiSelDelim");
            const QString multiMulti = Propiedad(field, "OjearMultiMultiSelDelim");
            // One value: the lookup opens on it, without reading the rows before it (they come
            // when the window goes up to them). Several values and tree paths are located in
            // the window.
            const bool unValor = esTexto && ib && conCampo && !field->IsNull() &&
                                 filtro.isEmpty() && multi.isEmpty() && multiMulti.isEmpty();
            // An integer key holds one value, so it needs none of the conditions on delimiters and
            // filter text that strings have.
            if (esEntero && ib && conCampo && !field->IsNull())
                tabla->LocateKeyed(campo, field->AsVariant());
            else if (unValor)
                tabla->LocateKeyed(campo, Variant(field->AsString()));
            // An integer key hidden in the lookup is made visible, so the user sees the number
            // that will be copied.
            if (esEntero && conCampo)
                if (TField* f = lookup->FindField(campo); f && !f->Visible())
                    f->SetVisible(true);
            CrearVentana(
                owner, src,
                [&](TFormSelTab* w) {
                    // The related field is set before IniciarFiltro, which reads it to find the
                    // description column.
                    w->GridSel->SetCampoRel(field);
                    w->SetCampo(field);
                    if (esTexto && ib && !multi.isEmpty())
                        w->GridSel->SetOptions(w->GridSel->Options() | dgMultiselect);
                    w->IniciarFiltro(filtrar);
                    if (esTexto && ib && conCampo && !field->IsNull() && filtro.isEmpty() &&
                        !unValor) {
                        if (!multi.isEmpty()) {
                            // A stored "A;C" with delimiter ";" is split, each part is located and
                            // its bookmark kept, so the list opens with those rows marked. Parts
                            // that are not found are left out.
                            QList<QByteArray> filas;
                            for (const QString& parte :
                                 field->AsString().split(multi, Qt::SkipEmptyParts))
                                if (LocalizarValor(field, lookup, parte))
                                    filas << lookup->GetBookmark();
                            w->GridSel->SetSelectedRows(filas);
                        } else {
                            LocalizarValor(field, lookup, field->AsString());
                        }
                    }
                    if (!multi.isEmpty() && w->SelQelDBTV->isVisible())
                        w->SelQelDBTV->expandAll();
                    if (onBeforeClose)
                        w->OnBeforeClose = onBeforeClose;
                },
                modal);
            return true;
        }
        // Reached when the field has neither a handler nor a usable lookup: memos and strings
        // longer than 59 open in the text editor.
        if (esTexto &&
            ((qobject_cast<TQelIBStringField*>(field) && field->Size() > 59) || EsMemo(field)))
            return EditarTextoLargo(owner);
        if (qobject_cast<TQelIBStringField*>(field) && field->Size() == 8 &&
            field->FieldName().startsWith(QLatin1String("COLOR"))) {
            // The number is a colour as the grid's row colours read it: blue in the high byte.
            bool ok = false;
            // The text is hexadecimal with red in the low byte: "00FF8040" gives red 64, green 128
            // and blue 255. A null field or text that is not a number starts the dialog without a
            // valid colour.
            const uint bgr = field->IsNull() ? 0 : field->AsString().toUInt(&ok, 16);
            const QColor inicial =
                ok ? QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF))
                   : QColor();
            const QColor c = QColorDialog::getColor(inicial, owner);
            if (c.isValid()) {
                TDataSet* ds = field->DataSet();
                if (!EnEdicion(ds))
                    ds->Edit();
                // The bytes go back in the same order, padded to 8 lower-case digits, which fills
                // the field's exact length. The Post that follows stores the whole record, with
                // other changes pending in it.
                const uint valor = uint(c.red()) | (uint(c.green()) << 8) | (uint(c.blue()) << 16);
                field->SetAsString(QString::asprintf("%.8x", valor));
                ds->Post();
            }
            return true;
        }
        return handled;
    }
    // Memos of other classes, and blobs with SQL in their name in upper or lower case, are edited
    // as text; this must be tested before the picture branch, which would take them too.
    if (EsMemo(field) ||
        (EsBlob(field) && field->FieldName().contains(QLatin1String("SQL"), Qt::CaseInsensitive)))
        return EditarTextoLargo(owner);
    if (EsBlob(field)) {
        const QString archivo = UIService().ElegirFicheroAbrir(
            QStringLiteral("Abrir imagen"), QString(),
            QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.bmp *.gif);;Todos (*)"));
        if (!archivo.isEmpty()) {
            // Measured and cleaned before it is decoded, as every picture the program reads.
            const TImagenLeida leida = LeerImagenDeFichero(archivo);
            if (!leida.Ok())
                throw Exception(QString::fromUtf8("No se puede leer la imagen ") + archivo +
                                (leida.Estado == TImagenLeida::DemasiadoGrande
                                     ? QStringLiteral(": ") + leida.Error
                                     : QString()));
            const QImage& img = leida.Imagen;
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            // The picture is stored as BMP whatever the format of the chosen file, so the field
            // does not keep the file's own bytes.
            img.save(&buf, "BMP");
            TDataSet* ds = field->DataSet();
            if (!EnEdicion(ds))
                ds->Edit();
            field->SetAsBytes(bytes);
            ds->Post();
        }
        return true;
    }
    if (EsFecha(field)) {
        // The focused control is noted before the calendar opens, both to place the calendar under
        // it and to give it the focus back afterwards.
        QWidget* ctl = GetControlActivo(owner);
        QDate fecha =
            field->IsNull() ? QDate::currentDate() : ToQDateTime(field->AsDateTime()).date();
        const bool ok = ElegirFecha(ctl && ctl->parentWidget() ? ctl : nullptr, fecha);
        if (ctl && ctl->isEnabled() && ctl->isVisible())
            ctl->setFocus();
        if (ok) {
            TDataSet* ds = field->DataSet();
            if (!EnEdicion(ds))
                ds->Edit();
            // Only the day is chosen; a field that also holds a time is stored at 00:00 of that
            // day.
            field->SetAsDateTime(FromQDateTime(QDateTime(fecha, QTime(0, 0))));
            ds->Post();
        }
        return true;
    }
    return handled;
}

// The list shares the form's data source, so moving in it moves the form's current row. No target
// field is set, so closing it neither checks nor copies anything. Null means that the form has no
// source or that the list was modal and is already gone.
QWidget* AbrirListaSel(QWidget* form) {
    TQelFormBase* base = qobject_cast<TQelFormBase*>(form);
    TDataSource* src = base ? base->GetDataSource() : nullptr;
    if (!src)
        return nullptr;
    bool modal = false;
    return CrearVentana(
        form, src,
        [](TFormSelTab* w) {
            // The item is disabled in the list's own window, so the command cannot be started
            // again from there.
            if (QAction* a = w->Item(QStringLiteral("Lista1")))
                a->setEnabled(false);
            // The list shows the caller's rows: it never inserts into them (F3 included), and
            // they stay editable there.
            w->GridSel->SetOptions(w->GridSel->Options() | dgDisableInsert);
        },
        modal);
}
