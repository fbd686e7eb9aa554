/*
 * Gives a child form's grid two companions: a category tree at its left and, above it, a panel
 * whose current row filters the grid. CrearPanelFiltro builds the panel around a table of its own,
 * asks CrearArbolCategorias for a tree over that table, and lets AplicarFiltroDesdeFila turn the
 * row into filters on the grid's data source. That happens at once when the panel is set up, and
 * later through a timer that scrolling restarts. The construyendoPanelFiltro_ flag and a pair of
 * dynamic properties stop these steps from setting each other off. Widgets are found again by
 * names derived from the grid's, so repeated calls reuse them.
 */
#include "framework_ui/forms/panelfiltro.h"

#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "datasets/qelibtable.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbregistry.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/forms/formchild.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QBoxLayout>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set on the filter table and holds its timer. While it is invalid, scrolling does not start the
// timer.
constexpr const char* kTemporizador = "qelTimFiltro";
// Set on the timer and holds the table whose row waits to be applied.
constexpr const char* kTablaFiltro = "qelTablaFiltro";

// Empty parts are dropped: "A;;B;" gives A and B, and an empty string gives an empty list.
QStringList Palabras(const QString& s) {
    return s.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Holds `flag` set while it lives and gives back its previous value.
class Bandera {
public:
    explicit Bandera(bool& b) : b_(b), previo_(b) { b_ = true; }
    // Giving back the previous value, not false, makes nesting work: AplicarFiltroDesdeFila called
    // inside CrearPanelFiltro leaves the flag set for its caller. The destructor also runs when an
    // exception leaves the scope.
    ~Bandera() { b_ = previo_; }
    Bandera(const Bandera&) = delete;
    Bandera& operator=(const Bandera&) = delete;

private:
    bool& b_;
    bool previo_;
};

// Puts `w` inside a new splitter that takes its place (in its parent splitter or layout, or at
// its geometry); the splitter is returned.
QSplitter* Envolver(QWidget* w, Qt::Orientation orientacion, const QString& nombre) {
    // The parent is read first because addWidget below moves the widget into the new splitter.
    QWidget* padre = w->parentWidget();
    auto* s = new QSplitter(orientacion);
    s->setObjectName(nombre);
    s->setChildrenCollapsible(false);
    if (auto* sp = qobject_cast<QSplitter*>(padre)) {
        const int i = sp->indexOf(w);
        sp->insertWidget(i, s);
    } else if (padre && padre->layout()) {
        QLayout* l = padre->layout();
        const int i = l->indexOf(w);
        if (auto* bl = qobject_cast<QBoxLayout*>(l); bl && i >= 0) {
            // The new splitter inherits the stretch factor of the widget it replaces, so the
            // proportions of the box layout stay as they were.
            bl->insertWidget(i, s, bl->stretch(i));
            bl->removeWidget(w);
        } else {
            l->replaceWidget(w, s);
        }
    } else {
        s->setParent(padre);
        s->setGeometry(w->geometry());
    }
    // isHidden tells an explicit hide from a form that is simply not on screen yet; isVisible
    // would be false for both and would leave the widget hidden.
    const bool visible = !w->isHidden();
    s->addWidget(w);
    w->setVisible(visible);
    s->show();
    return s;
}

// The outermost splitter around a grid made here, or the grid itself.
QWidget* Exterior(QWidget* grid) {
    QWidget* w = grid;
    while (auto* s = qobject_cast<QSplitter*>(w->parentWidget())) {
        // A splitter with another name belongs to the form and ends the climb. For a grid Grid1
        // inside SplitterTVGrid1 the result is that splitter, so the filter panel goes above tree
        // and grid together.
        if (!s->objectName().startsWith(QLatin1String("Splitter")))
            break;
        w = s;
    }
    return w;
}

TQelDBGrid* ComoRejilla(QWidget* w) {
    return qobject_cast<TQelDBGrid*>(w);
}

} // namespace

// A null field, or one of another class, gives empty settings, because qobject_cast yields null
// for both. CrearPanelFiltro relies on this when the dataset has no field to filter by.
TQelAjustesOjear LeerAjustesOjear(const TField* field) {
    TQelAjustesOjear a;
    if (!qobject_cast<const TQelIBStringField*>(field) &&
        !qobject_cast<const TQelIntegerField*>(field) &&
        !qobject_cast<const TQelLargeintField*>(field))
        return a;
    a.Tabla = field->property("OjearTabla").toString();
    a.Campo = field->property("OjearCampo").toString();
    a.Datos = field->property("OjearDatos").toString();
    a.Excluir = field->property("OjearExcluir").toString();
    return a;
}

// Replaces the filters of the data source with ones taken from the current row. With OjearDatos
// "A;B", OjearExcluir "X;Y" and OjearCampo "K", the result is A = value of X, B = value of Y, and
// the field itself = value of K.
void AplicarFiltroDesdeFila(QWidget* form, TQelDataSource* dataSource, TField* field,
                            TDataSet* filterTable) {
    if (!field || !dataSource || !filterTable)
        return;
    // Clearing the filters reopens the dataset, whose fields are then new ones: what is needed
    // of the field is read first.
    const TQelAjustesOjear a = LeerAjustesOjear(field);
    const QString nombre = field->FieldName();
    const QStringList datos = Palabras(a.Datos);
    const QStringList excluir = Palabras(a.Excluir);
    // The two lists are paired by position, so unequal lengths end the call here, before the
    // existing filters are cleared.
    if (a.Campo.isEmpty() || datos.size() != excluir.size())
        return;
    bool sinForm = false;
    auto* fc = qobject_cast<TFormChild*>(form);
    // Held while the filters change, so that CrearPanelFiltro returns at once if it is re-entered
    // and scrolling of the filter table starts no timer. A form of another class gets a local flag
    // instead.
    Bandera b(fc ? fc->construyendoPanelFiltro_ : sinForm);
    dataSource->BorrarFiltros();
    for (int i = 0; i < datos.size(); ++i) {
        TField* f = filterTable->FindField(excluir.at(i));
        // A column the filter table lacks still adds its filter, as a bare "=".
        dataSource->AddFiltro(datos.at(i), QStringLiteral("=") + (f ? f->AsString() : QString()));
    }
    // With a null or empty key the filter on the field itself is left out and the paired filters
    // stay.
    if (TField* clave = filterTable->FindField(a.Campo); clave && !clave->IsNull()) {
        const QString texto = clave->AsString();
        if (!texto.isEmpty())
            dataSource->AddFiltro(nombre, QStringLiteral("=") + texto);
    }
}

// ---- the category tree ------------------------------------------------------------------------

QWidget* TFormChild::CrearArbolCategorias(QWidget* gridWidget) {
    TQelDBGrid* grid = ComoRejilla(gridWidget);
    if (!grid)
        return nullptr;
    TDataSource* src = grid->GetDataSource();
    auto* ds = src ? qobject_cast<TIBCustomDataSet*>(src->DataSet()) : nullptr;
    if (!ds || !ds->Active())
        return nullptr;
    const QString nombreTV = QStringLiteral("TV") + grid->objectName();
    const QString nombreSplitter = QStringLiteral("SplitterTV") + grid->objectName();
    auto* tv = findChild<TQelDBTreeView*>(nombreTV);
    // Only a horizontal splitter can hold the tree beside the grid; a vertical one is ignored and
    // a new one is made inside it.
    auto* propio = qobject_cast<QSplitter*>(grid->parentWidget());
    if (propio && propio->orientation() != Qt::Horizontal)
        propio = nullptr;
    // A form may bring its own tree under another name; one that shares the grid's splitter is
    // adopted.
    if (!tv)
        if (auto* sp = propio)
            for (int i = 0; i < sp->count(); ++i)
                if (auto* otro = qobject_cast<TQelDBTreeView*>(sp->widget(i)))
                    tv = otro;
    // Detaches and hides the tree instead of deleting it, so that a later call can reuse it. The
    // grid is shown again because a tree definition may have hidden it. The result can therefore
    // be a hidden tree, and is null when there was none.
    auto retirar = [&]() -> QWidget* {
        if (tv) {
            tv->SetDataSource(nullptr);
            tv->hide();
            if (QAction* a = Item(QStringLiteral("Nuevohijo1")))
                a->setVisible(false);
        }
        grid->show();
        return tv;
    };
    const TTreeViewDef def = GetTreeViewDef(ds);
    if (!def.Valid)
        return retirar();
    try {
        if (tv) {
            tv->show();
        } else {
            QSplitter* splitter = findChild<QSplitter*>(nombreSplitter);
            if (!splitter)
                splitter = propio;
            if (!splitter)
                splitter = Envolver(grid, Qt::Horizontal, nombreSplitter);
            tv = new TQelDBTreeView;
            tv->setObjectName(nombreTV);
            splitter->insertWidget(0, tv);
            int ancho = 200;
            if (!PropStorageFileName().isEmpty()) {
                bool ok = false;
                const int guardado = LeerValorForm(nombreTV + QStringLiteral(".Width")).toInt(&ok);
                // Text that is not a number keeps the default of 200, and a stored width below 1
                // becomes 10 so that the tree does not vanish.
                if (ok)
                    ancho = guardado < 1 ? 10 : guardado;
            }
            // The grid asks for at least 100: a splitter 800 wide gives 200 and 600, one 250 wide
            // gives 200 and 100, which Qt then scales to fit.
            splitter->setSizes({ancho, qMax(100, splitter->width() - ancho)});
            splitter->setStretchFactor(0, 0);
            splitter->setStretchFactor(1, 1);
        }
        tv->SetJoinIdAndLabel(def.JoinKeyAndLabel);
        tv->SetReadOnly(grid->ReadOnly());
        // A plain drop and a Ctrl drop differ in the last argument of MoveNode; other key
        // combinations do nothing.
        tv->OnDragDrop = [](TQelDBTreeView* sender, int x, int y, Qt::KeyboardModifiers mods) {
            if (mods == Qt::NoModifier)
                sender->MoveNode(x, y, false);
            else if (mods == Qt::ControlModifier)
                sender->MoveNode(x, y, true);
        };
        tv->OnEnter = [this](TQelDBTreeView* sender) {
            // A read-only tree, or a window that takes no new rows, keeps the item hidden.
            if (QAction* a = Item(QStringLiteral("Nuevohijo1"))) {
                // Qt disables a hidden action: only shown does it tell the form's own disabling.
                a->setVisible(!sender->ReadOnly());
                if (!a->isEnabled())
                    a->setVisible(false);
            }
        };
        tv->OnExit = [this](TQelDBTreeView*) {
            if (QAction* a = Item(QStringLiteral("Nuevohijo1")))
                a->setVisible(false);
        };
        std::vector<TQelDBTVDefaultValue> valores;
        if (auto* tabla = qobject_cast<TQelIBTable*>(ds)) {
            const QStringList campos = Palabras(tabla->ExcluirCampos);
            const QStringList vals = Palabras(tabla->ExcluirValores);
            // Fields and values are paired by position, up to GetNroExcluir. Fields "A;B" with
            // values "1" give A the default "1" and B an empty string.
            for (int i = 0; i < tabla->GetNroExcluir() && i < campos.size(); ++i)
                valores.push_back(
                    {campos.at(i), Variant(i < vals.size() ? vals.at(i) : QString())});
        }
        tv->SetDefaultValues(valores);
        // A RefField of one character is taken as the node separator, not as a field name: "."
        // clears the reference field and sets "." as separator.
        if (def.RefField.size() == 1) {
            tv->SetRefFieldName(QString());
            tv->SetNodeSeparator(def.RefField.at(0));
        } else {
            tv->SetRefFieldName(def.RefField);
        }
        tv->SetKeyFieldName(def.KeyField);
        QString etiqueta = def.LabelField;
        // Without a label in the definition, the first of these fields that the dataset has is
        // used.
        if (etiqueta.isEmpty())
            for (const char* n : {"NOMBRE", "RAZON_SOCIAL", "DESCRIPCION"})
                if (ds->FindField(QLatin1String(n))) {
                    etiqueta = QLatin1String(n);
                    break;
                }
        if (!etiqueta.isEmpty())
            tv->SetLabelFieldName(etiqueta);
        tv->SetDataSource(src);
        tv->RecargarArbol();
        grid->setVisible(def.GridVisible);
        tv->show();
        return tv;
    } catch (const std::exception& e) {
        MostrarMensaje(QString::fromUtf8(e.what()));
        // On failure the user sees the message and the form goes on with the grid alone.
        return retirar();
    }
}

// ---- the filter panel -------------------------------------------------------------------------

void TFormChild::CrearPanelFiltro(QWidget* gridWidget) {
    // Tested before the flag is set below; the other way round every call would end here.
    if (construyendoPanelFiltro_)
        return;
    Bandera construyendo(construyendoPanelFiltro_);
    TQelDBGrid* grid = ComoRejilla(gridWidget);
    if (!grid)
        return;
    TDataSource* src = grid->GetDataSource();
    auto* ds = src ? qobject_cast<TIBCustomDataSet*>(src->DataSet()) : nullptr;
    if (!ds || !ds->Active())
        return;
    TField* campoFiltrar = nullptr;
    if (TDicInterno* dic = ds->DicInterno(); dic && !dic->CampoFiltrar.isEmpty())
        campoFiltrar = ds->FindField(dic->CampoFiltrar);
    const TQelAjustesOjear a = LeerAjustesOjear(campoFiltrar);
    bool mostrar = !a.Tabla.isEmpty();
    QAction* opciones = Item(QStringLiteral("Opciones1"));
    QAction* arbol = Item(QStringLiteral("Arboldecategorias1"));
    // The hidden options item marks the first call that finds something to filter by. The stored
    // choice is read just then, so later calls keep what the user has checked since.
    if (mostrar && opciones && !opciones->isVisible()) {
        opciones->setVisible(true);
        if (QAction* sep = Item(QStringLiteral("Archivo1N2")))
            sep->setVisible(true);
        Variant valor;
        bool marcado = true;
        try {
            // "S" checks the item and another stored value unchecks it. With no stored value, or
            // when reading fails, it stays checked.
            if (DBRegGetValor(1, ClaveRegistroForm(), QStringLiteral("MostrarArbolCategorias"),
                              IBT(), valor))
                marcado = VarToStr(valor) == QLatin1String("S");
        } catch (const std::exception& e) {
            Trace(tlWarning, QString::fromUtf8(e.what()));
        }
        if (arbol)
            arbol->setChecked(marcado);
    }
    if (arbol && mostrar)
        mostrar = arbol->isChecked();

    const QString nombrePanel = QStringLiteral("PanelFiltro") + grid->objectName();
    const QString nombreGrid = QStringLiteral("GridFiltro") + grid->objectName();
    const QString nombreSplitter = QStringLiteral("SplitterFiltro") + grid->objectName();
    auto* panel = findChild<TPanel*>(nombrePanel);
    auto* splitter = findChild<QSplitter*>(nombreSplitter);
    if (!mostrar) {
        // The panel is kept with its table, and a later call finds it by name and shows it again.
        if (panel)
            panel->hide();
        return;
    }
    TDataSet* tablaFiltro = nullptr;
    if (panel) {
        if (auto* g = panel->findChild<TQelDBGrid*>(nombreGrid); g && g->GetDataSource())
            tablaFiltro = g->GetDataSource()->DataSet();
    } else {
        if (!splitter)
            splitter = Envolver(Exterior(grid), Qt::Vertical, nombreSplitter);
        panel = new TPanel;
        panel->setObjectName(nombrePanel);
        panel->setFrameShape(QFrame::Box);
        splitter->insertWidget(0, panel);
        int alto = 120;
        if (!PropStorageFileName().isEmpty()) {
            bool ok = false;
            const int guardado = LeerValorForm(nombrePanel + QStringLiteral(".Height")).toInt(&ok);
            if (ok)
                alto = guardado < 1 ? 10 : guardado;
        }
        splitter->setSizes({alto, qMax(100, splitter->height() - alto)});
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
        auto* lay = new QVBoxLayout(panel);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* gridFiltro = new TQelDBGrid(panel);
        gridFiltro->setObjectName(nombreGrid);
        gridFiltro->SetReadOnly(true);
        gridFiltro->SetOptions(gridFiltro->Options() & ~dgAlwaysShowSelection);
        lay->addWidget(gridFiltro);
        auto* tim = new QTimer(this);
        tim->setInterval(300);
        tim->setSingleShot(true);
        // The grid's data source must be the parent: the timer handler below reaches the data
        // source to filter through the table's parent.
        auto* tabla = new TQelIBTable(src);
        tabla->SetDatabase(IBT() ? IBT()->DefaultDatabase() : ds->Database());
        tabla->SetTransaction(IBT() ? IBT() : ds->Transaction());
        tabla->SetFiltered(false);
        tabla->SetTableName(a.Tabla);
        tabla->setProperty(kTemporizador, QVariant::fromValue<QObject*>(tim));
        auto* dsFiltro = new TQelDataSource(tabla);
        dsFiltro->SetDataSet(tabla);
        if (tabla->Transaction() && !tabla->Transaction()->InTransaction())
            tabla->Transaction()->StartTransaction();
        // Opened before AfterScroll is assigned, so the first positioning does not count as a
        // scroll by the user.
        tabla->Open();
        gridFiltro->SetDataSource(dsFiltro);
        tabla->AfterScroll = [this, tim](TDataSet* d) {
            // The filter follows 300 ms after the last scroll.
            if (construyendoPanelFiltro_ || !d->property(kTemporizador).isValid())
                return;
            tim->setProperty(kTablaFiltro, QVariant::fromValue<QObject*>(d));
            // Each scroll starts the wait afresh, so running quickly through ten rows filters
            // once, for the last row.
            tim->stop();
            tim->start();
        };
        connect(tim, &QTimer::timeout, this, [this, tim] {
            tim->stop();
            auto* t = qobject_cast<TDataSet*>(tim->property(kTablaFiltro).value<QObject*>());
            if (!t)
                return;
            // Cuts the link to the timer while the filter is applied, so that scrolls caused by it
            // do not start the timer again.
            t->setProperty(kTemporizador, QVariant());
            try {
                // The field is looked up now: reopening the grid's dataset renews its fields.
                auto* fuente = qobject_cast<TQelDataSource*>(t->parent());
                auto* ib = fuente ? qobject_cast<TIBCustomDataSet*>(fuente->DataSet()) : nullptr;
                TDicInterno* dic = ib ? ib->DicInterno() : nullptr;
                if (dic && !dic->CampoFiltrar.isEmpty())
                    if (TField* campo = ib->FindField(dic->CampoFiltrar))
                        AplicarFiltroDesdeFila(this, fuente, campo, t);
            } catch (...) {
                tim->setProperty(kTablaFiltro, QVariant());
                // Without restoring the link here, one failed filter would leave later scrolls
                // ignored.
                t->setProperty(kTemporizador, QVariant::fromValue<QObject*>(tim));
                throw;
            }
            tim->setProperty(kTablaFiltro, QVariant());
            t->setProperty(kTemporizador, QVariant::fromValue<QObject*>(tim));
        });
        tablaFiltro = tabla;
        if (auto* tv = qobject_cast<TQelDBTreeView*>(CrearArbolCategorias(gridFiltro)))
            tv->SetReadOnly(true);
    }
    if (tablaFiltro && tablaFiltro->Active()) {
        // Moves the filter table to the row that matches the grid's current record. The column
        // order must mirror the order of the fields below: paired columns first, then the key.
        QStringList columnas = Palabras(a.Excluir);
        columnas << a.Campo;
        QStringList campos = Palabras(a.Datos);
        campos << campoFiltrar->FieldName();
        std::vector<Variant> valores;
        bool distinto = false;
        for (int i = 0; i < columnas.size() && i < campos.size(); ++i) {
            TField* g = ds->FindField(campos.at(i));
            TField* f = tablaFiltro->FindField(columnas.at(i));
            const Variant v = g ? g->AsVariant() : Variant::Null();
            valores.push_back(v);
            // Values are compared as text, so an integer 5 and a string "5" count as equal. A
            // column missing from the filter table counts as a difference.
            if (!f || VarToStr(f->AsVariant()) != VarToStr(v))
                distinto = true;
        }
        if (distinto && columnas.size() == campos.size()) {
            TDataSetNotifyEvent previo = tablaFiltro->AfterScroll;
            // The handler is taken off so that this positioning is not handled as a scroll, and is
            // put back even when Locate raises a standard exception.
            tablaFiltro->AfterScroll = nullptr;
            try {
                // A single column takes its value directly, while several take an array with one
                // value per column.
                tablaFiltro->Locate(columnas.join(QLatin1Char(';')),
                                    valores.size() == 1 ? valores.front() : VarArrayOf(valores));
            } catch (const std::exception& e) {
                Trace(tlWarning, QString::fromUtf8(e.what()));
            }
            tablaFiltro->AfterScroll = previo;
        }
        // Applied without the 300 ms wait. It comes last because reopening the dataset renews its
        // fields, so campoFiltrar must not be used after this call.
        if (auto* qs = qobject_cast<TQelDataSource*>(src))
            AplicarFiltroDesdeFila(this, qs, campoFiltrar, tablaFiltro);
    }
    panel->show();
}
