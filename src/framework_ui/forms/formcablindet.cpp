/*
 * Runs a master/detail document window whose datasets are ranked by level, 0 for the header, 1 for
 * the lines and 2 for the details, and whose statements take parameters from the rows current in
 * the levels above. SetCode creates datasets from the code text when it describes some, then opens
 * the top level. Opening or moving on a level starts a 300 ms timer whose timeout reopens the next
 * level, so a change travels down one level at a time. Handlers that datasets bring when loaded
 * are saved and replaced by the form's own, which run the saved one first. The header's rows can
 * also be shown as a list in place of the document panels, and accepting or cancelling switches
 * between both views. The lists of created datasets and data sources are parallel by index and
 * must be filled and cleared together.
 */
#include "framework_ui/forms/formcablindet.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibquery.h"
#include "datasets/qelmemorytable.h"
#include "datasets/qelquery.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qelmemtab.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/metadata/qelfbtable.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmintf.h"
#include "framework_ui/modules/dmprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/guards.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QBoxLayout>
#include <QColor>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

namespace {

// The splitter above the detail panel: dragging it changes the panel's height.
class TDetSplitter : public QFrame {
public:
    TDetSplitter(QWidget* parent, QWidget* panel) : QFrame(parent), panel_(panel) {
        setFixedHeight(5);
        setCursor(Qt::SplitVCursor);
        setFrameShape(QFrame::HLine);
        setFrameShadow(QFrame::Sunken);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Positions are taken in screen coordinates because the splitter itself moves while the
        // panel changes height; local ones would shift under the mouse during the drag.
        inicio_ = e->globalPosition().toPoint().y();
        alto_ = panel_ ? panel_->height() : 0;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!panel_ || !(e->buttons() & Qt::LeftButton))
            return;
        // The panel lies below the splitter, so dragging up makes it taller: pressed at y 400 with
        // a height of 150, a move to y 380 gives 150 - (380 - 400) = 170. The height is worked out
        // from the values at the press, not accumulated, and stays at 1 or more.
        const int h = qMax(1, alto_ - (e->globalPosition().toPoint().y() - inicio_));
        panel_->setFixedHeight(h);
    }

private:
    // A weak pointer: if the panel is destroyed first it reads as null, and the mouse handlers
    // test for that.
    QPointer<QWidget> panel_;
    int inicio_ = 0;
    int alto_ = 0;
};

// The layout made here is the one PageControl and AjustarPaneles reach later through layout(), so
// a panel needs it before anything is put in it. Align is kept as a property and plays no part in
// the Qt layout.
TPanel* Panel(QWidget* parent, const char* name, TAlign align) {
    auto* p = new TPanel(parent);
    p->setObjectName(QLatin1String(name));
    p->setProperty("Align", int(align));
    auto* l = new QVBoxLayout(p);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return p;
}

// A page control with one page; the page's tab hidden when `tabVisible` is false.
QTabWidget* PageControl(QWidget* parent, const char* name, const char* page, const QString& caption,
                        bool tabVisible) {
    auto* pc = new QTabWidget(parent);
    pc->setObjectName(QLatin1String(name));
    // The page control fills its panel and the page its page control, so that measuring the
    // panel reaches the fields on the page.
    pc->setProperty("Align", int(alClient));
    auto* p = new QWidget;
    p->setObjectName(QLatin1String(page));
    p->setProperty("Align", int(alClient));
    pc->addTab(p, caption);
    // Only the page's own tab is hidden: pages added later show theirs.
    if (!tabVisible)
        OcultarPestana(pc, 0);
    // The parent must already have a layout, as the panels made by Panel do.
    parent->layout()->addWidget(pc);
    return pc;
}

// Creates the grid through the class registry, by name. The result is null when the class is not
// registered or its product is not a widget, so whoever keeps the pointer has to test it, as
// EnlazarRejilla does.
QWidget* NuevaRejilla(QWidget* parent, const char* name) {
    TClassFactory f = FindClassFactory(QStringLiteral("TQelDBGrid"));
    if (!f)
        return nullptr;
    auto* grid = qobject_cast<QWidget*>(f(nullptr));
    if (!grid)
        return nullptr;
    grid->setParent(parent);
    grid->setObjectName(QLatin1String(name));
    // The pages made by PageControl come without a layout, so the first grid placed on one creates
    // it.
    if (!parent->layout())
        new QVBoxLayout(parent);
    parent->layout()->setContentsMargins(0, 0, 0, 0);
    parent->layout()->addWidget(grid);
    return grid;
}

// Reads the binding through the property system, so it can be asked of any object: one without a
// DataSource property gives an invalid variant, which casts to null.
TDataSource* DataSourceDe(const QObject* control) {
    return control ? qvariant_cast<TDataSource*>(control->property("DataSource")) : nullptr;
}

void EnlazarRejilla(QWidget* grid, TDataSource* source) {
    if (grid)
        grid->setProperty("DataSource", QVariant::fromValue(source));
}

bool EsFirebird(const TDataSet* ds) {
    return qobject_cast<const TIBCustomDataSet*>(ds) != nullptr;
}

// The statement text of a Firebird dataset (its select, or a query's text).
QString TextoDe(TDataSet* ds) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    return ib ? ib->SelectSQL().Text() : QString();
}

bool TabVisible(QTabWidget* pc, int index) {
    return PestanaVisible(pc, index);
}

// The arguments of a call, split at the commas outside literals, quoted names, brackets and
// comments (a comma inside '...' never splits).
QStringList DividirArgumentosSQL(const QString& texto) {
    // The text "1, 'a,b', F(2,3)" gives three pieces: "1", " 'a,b'" and " F(2,3)". Blanks around a
    // piece are kept for the caller to trim, and an empty text gives one empty piece rather than
    // none.
    QStringList args;
    QString actual;
    int nivel = 0;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A literal or quoted name is copied whole, delimiters included. In 'it''s' the
            // doubled quote is stepped over and the scan stops at the last one; i is left there,
            // and the loop's own increment moves past it. Without a closing quote the rest of the
            // text belongs to the literal.
            qsizetype j = i + 1;
            for (; j < texto.size(); ++j) {
                if (texto.at(j) == c) {
                    if (j + 1 < texto.size() && texto.at(j + 1) == c) {
                        ++j; // a doubled quote stands for itself
                        continue;
                    }
                    break;
                }
            }
            actual += texto.mid(i, j - i + 1);
            i = j;
        } else if (c == QLatin1Char('-') && texto.mid(i, 2) == QLatin1String("--")) {
            // Comments are left out of the pieces. One that has no end runs to the end of the
            // text, which also ends the loop.
            const qsizetype fin = texto.indexOf(QLatin1Char('\n'), i);
            i = fin < 0 ? texto.size() : fin;
        } else if (c == QLatin1Char('/') && texto.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype fin = texto.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? texto.size() : fin + 1;
        } else if (c == QLatin1Char('(')) {
            ++nivel;
            actual += c;
        } else if (c == QLatin1Char(')')) {
            --nivel;
            actual += c;
        } else if (c == QLatin1Char(',') && nivel == 0) {
            args << actual;
            actual.clear();
        } else {
            actual += c;
        }
    }
    args << actual;
    return args;
}

// A colour of the dictionary: a name ("clRed", "red") or a number (the classic BGR value,
// decimal or "$" hexadecimal). Invalid for anything else.
QColor ColorDeNombre(const QString& nombre) {
    // The keys are in upper case because the name is trimmed and upper-cased before the lookup, so
    // "clRed" and "CLRED" find the same entry.
    static const QHash<QString, QColor> nombres = {
        {QStringLiteral("CLBLACK"), Qt::black},
        {QStringLiteral("CLWHITE"), Qt::white},
        {QStringLiteral("CLRED"), Qt::red},
        {QStringLiteral("CLGREEN"), QColor(0, 128, 0)},
        {QStringLiteral("CLBLUE"), Qt::blue},
        {QStringLiteral("CLYELLOW"), Qt::yellow},
        {QStringLiteral("CLLIME"), Qt::green},
        {QStringLiteral("CLAQUA"), Qt::cyan},
        {QStringLiteral("CLFUCHSIA"), Qt::magenta},
        {QStringLiteral("CLGRAY"), Qt::gray},
        {QStringLiteral("CLSILVER"), QColor(192, 192, 192)},
        {QStringLiteral("CLMAROON"), QColor(128, 0, 0)},
        {QStringLiteral("CLNAVY"), QColor(0, 0, 128)},
        {QStringLiteral("CLOLIVE"), QColor(128, 128, 0)},
        {QStringLiteral("CLPURPLE"), QColor(128, 0, 128)},
        {QStringLiteral("CLTEAL"), QColor(0, 128, 128)},
        {QStringLiteral("CLMONEYGREEN"), QColor(192, 220, 192)},
        {QStringLiteral("CLSKYBLUE"), QColor(166, 202, 240)},
        {QStringLiteral("CLCREAM"), QColor(255, 251, 240)}};
    const QString n = nombre.trimmed().toUpper();
    if (auto it = nombres.find(n); it != nombres.end())
        return it.value();
    bool ok = false;
    // The lowest byte is red and the highest blue: "$0000FF" and "255" both give QColor(255, 0,
    // 0), and "$FF0000" gives pure blue. Negative numbers and those above 0xFFFFFF are not taken
    // as colours here and go on to Qt's parser.
    const qlonglong v =
        n.startsWith(QLatin1Char('$')) ? n.mid(1).toLongLong(&ok, 16) : n.toLongLong(&ok, 10);
    if (ok && v >= 0 && v <= 0xFFFFFF)
        return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    // Last attempt: the names and "#" forms that Qt knows. Other text gives an invalid colour,
    // which CabColorChange tests for before using it.
    const QColor c = QColor::fromString(nombre.trimmed());
    return c;
}

// A result of -1 means that this kind of dataset has no level. LeerVal and IniciarSincronizacion
// pass over such a dataset, so it neither supplies parameters by its plain field names nor drives
// a level below.
int NivelDe(const TDataSet* ds) {
    if (auto* ib = qobject_cast<const TIBCustomDataSet*>(ds))
        return ib->Level();
    if (auto* m = qobject_cast<const TQelMemoryTable*>(ds))
        return m->Level;
    return -1;
}

} // namespace

// The numbers are the zones AbrirNivel uses to choose between the page controls of header, lines
// and details. The comparison is case-sensitive, and -1 makes CrearDataset derive the zone from
// the level.
int IndiceZona(const QString& zona) {
    if (zona == QLatin1String("CAB"))
        return 0;
    if (zona == QLatin1String("LIN"))
        return 1;
    if (zona == QLatin1String("DET"))
        return 2;
    return -1;
}

// 0 asks for a grid and 1 for separate fields; -1 leaves the choice to CrearDataset, which decides
// by zone.
int IndiceTipoForm(const QString& tipo) {
    if (tipo == QLatin1String("REJILLA"))
        return 0;
    if (tipo == QLatin1String("FORMULARIO"))
        return 1;
    return -1;
}

// The text after its leading blanks and comments ("--" to the end of the line, "/* */"), which
// the engine skips too: its first word says what the statement is.
QString SinComentariosIniciales(const QString& texto) {
    qsizetype i = 0;
    for (;;) {
        while (i < texto.size() && texto.at(i).isSpace())
            ++i;
        if (texto.mid(i, 2) == QLatin1String("--")) {
            const qsizetype fin = texto.indexOf(QLatin1Char('\n'), i);
            i = fin < 0 ? texto.size() : fin + 1;
        } else if (texto.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype fin = texto.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? texto.size() : fin + 2;
        } else {
            return texto.mid(i).trimmed();
        }
    }
}

// Decides whether a statement is opened for its rows or executed: DoAbrirDataset executes what is
// not a select, and CrearDataset leaves the data source of such a statement unbound. A bare table
// name does not count as a select, so CrearDataset tests separately for a definition without SQL.
bool EsSelect(const QString& sql) {
    // Leading blanks, line breaks and comments do not make a select something else.
    const QString inicio = SinComentariosIniciales(sql).left(7).toUpper();
    return inicio.startsWith(QLatin1String("SELECT")) || inicio.startsWith(QLatin1String("WITH"));
}

// ---- construction -----------------------------------------------------------------------------

TFormCabLinDet::TFormCabLinDet(QObject* owner) : TFormChild(owner) {
    // SetCode compares the name with this text: a form still called so is in generic use and is
    // renamed after its form or table, while one with another name keeps it.
    setObjectName(QStringLiteral("FormCabLinDet"));
    // The size the window opens with: the lines and details below the header need room before
    // the header measures its fields.
    resize(800, 560);
    CrearComponentesDoc();
}

// Takes the size wanted for the form, not an increment. When another window wraps the form, that
// window changes by the difference: with the form 800 wide inside a window of 816, asking for 900
// gives 816 + 900 - 800 = 916.
void TFormCabLinDet::Redimensionar(int ancho, int alto) {
    // Inside the main window's area the sub-window is what the user sizes; its frame adds to
    // the form's own size.
    QWidget* v = Ventana();
    if (v == this)
        resize(ancho, alto);
    else
        v->resize(v->width() + ancho - width(), v->height() + alto - height());
}

namespace {
// Takes every handler off `ds`: they belong to a form that is going.
void SoltarEventos(TDataSet* ds) {
    // A handler left out of this list could still call into the form while it is being destroyed,
    // so an event added to InstalarEventos needs its place here too.
    for (TDataSetNotifyEvent* h :
         {&ds->BeforeOpen,    &ds->AfterOpen,    &ds->BeforeClose,  &ds->AfterClose,
          &ds->BeforeInsert,  &ds->AfterInsert,  &ds->BeforeEdit,   &ds->AfterEdit,
          &ds->BeforePost,    &ds->AfterPost,    &ds->BeforeCancel, &ds->AfterCancel,
          &ds->BeforeDelete,  &ds->AfterDelete,  &ds->BeforeScroll, &ds->AfterScroll,
          &ds->BeforeRefresh, &ds->AfterRefresh, &ds->OnNewRecord,  &ds->OnCalcFields})
        *h = nullptr;
    if (auto* q = qobject_cast<TQelIBDataSet*>(ds)) {
        q->OnSiguiente = nullptr;
        q->OnAnterior = nullptr;
        q->OnInicRegistro = nullptr;
    }
}
} // namespace

TFormCabLinDet::~TFormCabLinDet() {
    // Set before anything else: IniciarSincronizacion reads it and starts no timer from here on,
    // so the ones stopped below stay stopped while pending rows are posted.
    destruyendo_ = true;
    for (QTimer* t : timersSinc_)
        t->stop();
    // The handlers on this form's datasets call into the form, this level's and those of the
    // forms built on it, which are gone by now: none of them runs again, not in the post of
    // what is pending below nor as the datasets close.
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        // Datasets are reached in two ways, as components of the form and through its data
        // sources, since a source may be bound to a dataset that the form does not own.
        if (auto* ds = qobject_cast<TDataSet*>(c))
            SoltarEventos(ds);
        else if (auto* src = qobject_cast<TDataSource*>(c); src && src->DataSet())
            SoltarEventos(src->DataSet());
    }
    PostDataSetsAlDestruir();
}

// Builds the fixed skeleton of the window. From top to bottom the centre panel holds header,
// lines, splitter and details; the last three start hidden, and AjustarPaneles shows them once
// controls with data are in them. Datasets are made before their sources, and sources before the
// grids bound to them.
void TFormCabLinDet::CrearComponentesDoc() {
    auto* centro = PanelCenter();
    auto* l = new QVBoxLayout(centro);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    panelCab_ = Panel(centro, "PanelCab", alTop);
    panelCab_->setAutoFillBackground(true);
    l->addWidget(panelCab_);
    pcCab_ = PageControl(panelCab_, "PCCab", "TSCabGeneral", QStringLiteral("General"), true);
    pcCab_->tabBar()->setExpanding(false);
    panelLin_ = Panel(centro, "PanelLin", alClient);
    panelLin_->hide();
    // Of the panels in this layout, the lines panel is the one given a stretch factor, so it takes
    // the height that header and details leave free.
    l->addWidget(panelLin_, 1);
    pcLin_ = PageControl(panelLin_, "PCLin", "TSLinGeneral", QStringLiteral("General"), false);
    panelDet_ = Panel(centro, "PanelDet", alBottom);
    splitterDet_ = new TDetSplitter(centro, panelDet_);
    splitterDet_->setObjectName(QStringLiteral("SplitterDet"));
    splitterDet_->setProperty("Align", int(alBottom));
    splitterDet_->hide();
    l->addWidget(splitterDet_);
    panelDet_->hide();
    panelDet_->setFixedHeight(150); // until the user's stored height is restored
    l->addWidget(panelDet_);
    pcDet_ = PageControl(panelDet_, "PCDet", "TSDetGeneral", QStringLiteral("General"), false);
    // Connected once the first pages exist: adding a first page already changes the current index,
    // and PCChange would then look for a field in a window that is half built.
    for (QTabWidget* pc : {pcCab_, pcLin_, pcDet_})
        connect(pc, &QTabWidget::currentChanged, this, [this, pc] { PCChange(pc); });

    panelLista_ = Panel(PanelBase(), "PanelLista", alBottom);
    panelLista_->hide();
    // The list takes the centre panel's place when shown.
    if (auto* medio =
            qobject_cast<QBoxLayout*>(PanelCenter()->parentWidget()->layout()->itemAt(1)->layout()))
        medio->insertWidget(medio->indexOf(PanelCenter()) + 1, panelLista_, 1);
    pcLista_ =
        PageControl(panelLista_, "PCLista", "TSListaGeneral", QStringLiteral("General"), false);

    // The three built-in datasets get a level and the form's transaction but no statement. While
    // their text is blank GetDatasetsNivel passes over them, so a form driven by SetCode can leave
    // them unused.
    auto dataset = [this](const char* name, int level) {
        auto* ds = new TQelIBDataSet(this);
        ds->setObjectName(QLatin1String(name));
        ds->SetTransaction(IBT());
        ds->SetLevel(level);
        return ds;
    };
    cab_ = dataset("Cab", 0);
    lin_ = dataset("Lin", 1);
    det_ = dataset("Det", 2);
    cab_->OnColorChange = [this](const QString& color) { CabColorChange(color); };
    auto source = [this](const char* name, TDataSet* ds) {
        auto* s = new TQelDataSource(this);
        s->setObjectName(QLatin1String(name));
        s->SetDataSet(ds);
        return s;
    };
    dsCab_ = source("DSCab", cab_);
    dsLin_ = source("DSLin", lin_);
    dsDet_ = source("DSDet", det_);

    gridLinGeneral_ = NuevaRejilla(pcLin_->widget(0), "GridLinGeneral");
    EnlazarRejilla(gridLinGeneral_, dsLin_);
    gridDetGeneral_ = NuevaRejilla(pcDet_->widget(0), "GridDetGeneral");
    EnlazarRejilla(gridDetGeneral_, dsDet_);
    gridLista_ = NuevaRejilla(pcLista_->widget(0), "GridLista");
    if (auto* lista = qobject_cast<TQelDBGrid*>(gridLista_)) {
        // The list picks a header; new headers are typed in the document (F3 leaves the list).
        lista->SetOptions(lista->Options() | dgDisableInsert | dgAlwaysShowSelection);
        QPalette pal = lista->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        lista->setPalette(pal);
    }
    // The mouse events of a scrolling grid reach its child widgets rather than the grid itself, so
    // the filter that catches the double click is put on its direct children as well.
    if (gridLista_) {
        gridLista_->installEventFilter(this);
        for (QWidget* w : gridLista_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            w->installEventFilter(this);
    }
}

// Returning true consumes the double click, so the list grid does not act on it after the list has
// been left. The parent test matches the direct children on which the filter was installed.
bool TFormCabLinDet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && gridLista_ &&
        (watched == gridLista_ || watched->parent() == gridLista_)) {
        GridListaDblClick();
        return true;
    }
    return TFormChild::eventFilter(watched, event);
}

void TFormCabLinDet::FormCreate() {
    // Stands for "depth not known yet". AbrirNivel lowers it to the first level found without
    // datasets, and until then the timers are free to try one level further down.
    nivelMax_ = 100;
    comando_.reset();
    if (TQelDMIntf* dm = GetDM())
        comando_ = std::make_unique<TQelComando>(dm->AppMenus());
    cabAncho_ = -1;
    cabAlto_ = -1;
    // Zero means that the window's height has not been recorded. AjustarPaneles notes it on its
    // first run and from then on uses it as the floor for its automatic height.
    altoForm_ = 0;
    autoRefresh_ = true;
    autoConfirmar_ = false;
    listaInicial_ = true;
    listaPermitida_ = true;
    panelesPendientes_ = false;
    LimpiarListas();
    TFormChild::FormCreate();
}

void TFormCabLinDet::Loaded() {
    TFormChild::Loaded();
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        auto* ds = qobject_cast<TDataSet*>(c);
        if (!ds || !(EsFirebird(ds) || qobject_cast<TQelMemoryTable*>(ds)))
            continue;
        // Saving has to come before installing. In the reverse order the form's own handler would
        // be stored as the saved one, and EjecutarEventoGuardado would end up calling itself
        // without end.
        GuardarEventos(ds);
        InstalarEventos(ds);
    }
}

// Each event replaced here must also be copied in GuardarEventos, or a handler set by a loaded
// form would be lost. Datasets made by CrearDataset get these handlers without a previous save, so
// for them EjecutarEventoGuardado finds nothing and returns false.
void TFormCabLinDet::InstalarEventos(TDataSet* ds) {
    ds->AfterDelete = [this](TDataSet* d) { DoAfterDelete(d); };
    ds->AfterInsert = [this](TDataSet* d) { DoAfterInsert(d); };
    ds->BeforePost = [this](TDataSet* d) { DoBeforePost(d); };
    ds->AfterScroll = [this](TDataSet* d) { DoAfterScroll(d); };
    ds->AfterOpen = [this](TDataSet* d) { DoAfterOpen(d); };
    ds->AfterCancel = [this](TDataSet* d) { DoAfterCancel(d); };
    if (auto* q = qobject_cast<TQelIBDataSet*>(ds))
        q->OnInicRegistro = [this](TDataSet* d) { DoNewRecord(d); };
}

// ---- code, datasets and levels ----------------------------------------------------------------

void TFormCabLinDet::PonerCode(const QString& code) {
    // At this level the code is only stored and parsed into a command; creating and opening
    // datasets is left to SetCode.
    TFormChild::PonerCode(code);
    TQelAppMenus* menus = GetDM() ? GetDM()->AppMenus() : nullptr;
    comando_ = std::make_unique<TQelComando>(menus, code);
}

// A command that names a form loads its dataset definitions from Z_FORM_TABLA; one with SQL or a
// table name makes a single dataset. With neither, nothing is created or cleared, and the datasets
// the form already has are opened.
void TFormCabLinDet::SetCode(const QString& code) {
    TFormChild::SetCode(code);
    // An empty command stands in when none has been parsed, so the tests below need no null check.
    if (!comando_)
        comando_ = std::make_unique<TQelComando>();
    const bool generico = objectName() == QLatin1String("FormCabLinDet");
    if (!comando_->Form().isEmpty()) {
        LimpiarListas();
        if (generico)
            setObjectName(comando_->Form());
        TQelHourglass reloj;
        CrearDatasets(comando_->Form());
    } else if (!comando_->Sql().isEmpty() || !comando_->NombreTabla().isEmpty()) {
        LimpiarListas();
        if (generico) {
            QString tabla = comando_->NombreTabla();
            if (tabla.isEmpty())
                GetTableNameFromSQL(comando_->Sql(), tabla);
            // Keeps the dollar sign out of the object name: RDB$RELATIONS becomes RDB_RELATIONS.
            tabla.replace(QLatin1Char('$'), QLatin1Char('_'));
            setObjectName(tabla);
        }
        bool ok = false;
        // A NIVEL that is missing or not a number is passed on as -1, which CrearDataset turns
        // into level 0.
        const int nivel = CodeParams().Values(QStringLiteral("NIVEL")).toInt(&ok);
        TQelHourglass reloj;
        CrearDataset(comando_->Sql(), comando_->NombreTabla(), comando_->NombreTabla(),
                     comando_->SoloLectura(),
                     IndiceZona(CodeParams().Values(QStringLiteral("ZONA"))),
                     IndiceTipoForm(CodeParams().Values(QStringLiteral("TIPO_FORM"))),
                     ok ? nivel : -1, QString(), QString(), QString(), QString());
    }
    DoAbrirDatasets();
}

void TFormCabLinDet::LimpiarListas() {
    // deleteLater acts only when control is back in the event loop, so each timer is stopped first
    // to keep a last timeout from arriving before it is gone.
    for (QTimer* t : timersSinc_) {
        t->stop();
        t->deleteLater();
    }
    timersSinc_.clear();
    // The data sources go first: a grid or edit bound to them lets go before the dataset dies.
    for (TDataSource* s : dataSources_)
        delete s;
    dataSources_.clear();
    for (TDataSet* d : dataSets_)
        delete d;
    dataSets_.clear();
    // This set holds dataset pointers, so it goes with them: a new dataset could be given the
    // address of a deleted one and would then be taken for already executed.
    ejecutados_.clear();
}

void TFormCabLinDet::CrearDatasets(const QString& codForm) {
    TQelDMIntf* dm = GetDM();
    if (!dm)
        return;
    // The rows are filled by position further down, so the order of these members has to match the
    // order of the values in push_back.
    struct Fila {
        QString sql, tabla, codigo, zona, tipo, ins, del, upd, ref;
        bool soloLectura;
        int nivel;
    };
    // The definitions are copied out first, and the leased query is closed at the end of the
    // block. Only then are datasets created, so the two uses of the form's transaction do not
    // overlap.
    QList<Fila> filas;
    {
        TIBTransaction* tr = IBT();
        TQelQueryLease lease(*dm->IBDBProd(), tr);
        TIBQuery* q = lease.Query();
        q->SetSQLText(QStringLiteral("select * from Z_FORM_TABLA where COD_FORM = :COD_FORM "));
        q->ParamByName(QStringLiteral("COD_FORM"))->SetValue(Variant(codForm));
        q->Open();
        // A column that is null or that the table does not have reads as empty text, which
        // CrearDataset takes as "not defined" for the SQL and the table name.
        auto texto = [q](const char* campo) {
            TField* f = q->FindField(QLatin1String(campo));
            return f && !f->IsNull() ? f->AsString() : QString();
        };
        for (; !q->Eof(); q->Next()) {
            TField* nivel = q->FindField(QStringLiteral("NIVEL"));
            filas.push_back({texto("SQL"), texto("NOMBRE_TABLA"), texto("CODIGO"),
                             texto("COD_FORM_POSICION"), texto("COD_FORM_TABLA_TIPO"),
                             texto("SQL_INSERT"), texto("SQL_DELETE"), texto("SQL_UPDATE"),
                             texto("SQL_REFRESH"), texto("SOLO_LECTURA") == QLatin1String("S"),
                             nivel && !nivel->IsNull() ? nivel->AsInteger() : 0});
        }
        q->Close();
    }
    for (const Fila& f : filas)
        CrearDataset(f.sql, f.tabla, f.codigo, f.soloLectura, IndiceZona(f.zona),
                     IndiceTipoForm(f.tipo), f.nivel, f.ins, f.del, f.upd, f.ref);
}

// Makes one dataset and its data source, both owned by the form, and appends them at the same
// index of their lists; AbrirNivel finds the source through the dataset's index. Without SQL or a
// table name it creates nothing and returns null. Negative values for nivel, zona and tipo ask for
// defaults.
TDataSet* TFormCabLinDet::CrearDataset(const QString& sql, const QString& nombreTabla,
                                       const QString& codigo, bool soloLectura, int zona, int tipo,
                                       int nivel, const QString& sqlInsert,
                                       const QString& sqlDelete, const QString& sqlUpdate,
                                       const QString& sqlRefresh) {
    const QString texto = sql.isEmpty() ? nombreTabla : sql;
    if (texto.isEmpty())
        return nullptr;
    // A definition marked read-only gets a dataset that cannot change rows.
    const unsigned permitidos = soloLectura ? 0u : 7u;
    TIBCustomDataSet* ds = CrearDatasetDeSQL(this, IBT(), texto, permitidos, codigo, sqlInsert,
                                             sqlDelete, sqlUpdate, sqlRefresh);
    InstalarEventos(ds);
    ds->SetLevel(nivel < 0 ? 0 : nivel);
    // Without a valid zone the level decides: 1 goes to the lines, 2 to the details and any other
    // level to the header.
    if (zona >= 0 && zona <= 2)
        ds->SetZone(zona);
    else
        ds->SetZone(ds->Level() == 1 ? 1 : ds->Level() == 2 ? 2 : 0);
    // The dataset's Tag tells AbrirNivel what to build, 0 a grid and 1 separate fields. Without a
    // valid type the header zone gets fields and the other zones a grid: level 1 with zona and
    // tipo at -1 ends in zone 1 with Tag 0.
    ds->setProperty("Tag", tipo == 0 || tipo == 1 ? tipo : (ds->Zone() != 0 ? 0 : 1));
    dataSets_.append(ds);
    auto* source = new TQelDataSource(this);
    source->setObjectName(QStringLiteral("DS") + ds->objectName());
    // A statement that is not a select has no rows to show. Its source stays without a dataset,
    // and AbrirNivel then creates no controls for it.
    if (sql.isEmpty() || EsSelect(sql))
        source->SetDataSet(ds);
    // -1 marks a source whose controls have still to be made. AbrirNivel changes it to 0 when it
    // makes them, so later reopenings of the level do not build them again.
    source->setProperty("Tag", -1);
    dataSources_.append(source);
    if (dataSources_.indexOf(source) != dataSets_.indexOf(ds))
        throw Exception(QStringLiteral("Error interno en UnitFormCabLinDet.CrearDataset"));
    return ds;
}

int TFormCabLinDet::GetNivel(TDataSet* dataSet) {
    return NivelDe(dataSet);
}

// Level -1 asks for the datasets of any level. Firebird datasets with a blank statement are left
// out, and so are other kinds that are not memory tables. A result of 0 is how callers learn that
// the chain of levels has ended.
int TFormCabLinDet::GetDatasetsNivel(int nivel, QList<TDataSet*>& lista) {
    lista.clear();
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        auto* ds = qobject_cast<TDataSet*>(c);
        if (!ds || (nivel != -1 && NivelDe(ds) != nivel))
            continue;
        const bool usable = EsFirebird(ds) ? !TextoDe(ds).trimmed().isEmpty()
                                           : qobject_cast<TQelMemoryTable*>(ds) != nullptr;
        if (usable)
            lista.append(ds);
    }
    return int(lista.size());
}

// Opens the top level directly; the lower ones follow through the timers that DoAbrirDataset
// starts. A form with nothing on level 0 begins at level 1. Emptying ejecutados_ allows the
// statements of lower levels to run once more.
void TFormCabLinDet::DoAbrirDatasets() {
    panelesPendientes_ = true;
    nivelMax_ = 100;
    ejecutados_.clear();
    if (AbrirNivel(0, true) == 0)
        AbrirNivel(1, true);
}

// Serves both the first opening and each refresh by timer. The refresh passes aplicarParams as
// false, so the filters taken from the code are added at the first opening and not again every
// time the row above changes.
int TFormCabLinDet::AbrirNivel(int nivel, bool aplicarParams) {
    TQelHourglass reloj;
    QList<TDataSet*> lista;
    GetDatasetsNivel(nivel, lista);
    for (TDataSet* ds : lista) {
        bool abrir = true;
        // The callback can refuse the opening by clearing abrir; the filters and the controls of
        // that dataset are dealt with all the same.
        if (OnAbrirDataset)
            OnAbrirDataset(this, ds, abrir);
        if (abrir)
            DoAbrirDataset(ds);
        if (aplicarParams)
            AplicarParametros(ds);
    }
    // Controls are made in a second pass, after the opening pass, because they are built from the
    // fields of the dataset. Datasets that are not in dataSets_, such as the built-in ones, are
    // skipped.
    for (TDataSet* ds : lista) {
        const int i = int(dataSets_.indexOf(ds));
        if (i < 0)
            continue;
        TDataSource* source = dataSources_.at(i);
        if (source->property("Tag").toInt() != -1 || !source->DataSet())
            continue;
        source->setProperty("Tag", 0);
        auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
        const int zona = ib ? ib->Zone() : 0;
        QTabWidget* pc = zona == 1 ? pcLin_ : zona == 2 ? pcDet_ : pcCab_;
        const bool rejilla = ds->property("Tag").toInt() == 0;
        int anchoExtra = 0, altoExtra = 0;
        CrearCampo(source, pc, rejilla, anchoExtra, altoExtra);
        // Extra width widens the window for any zone, while extra height counts for the header
        // alone. With a form of 800 by 560 and extras of 60 and 40, a header dataset gives 860 by
        // 600 and a lines dataset 860 by 560.
        if (anchoExtra > 0 || (altoExtra > 0 && pc == pcCab_)) {
            Redimensionar(width() + anchoExtra, height() + (pc == pcCab_ ? altoExtra : 0));
            if (pc == pcCab_)
                panelCab_->setMinimumHeight(panelCab_->height() + altoExtra);
        }
        // Repeats just the base class's part of the opening, now that the grid exists; the closing
        // and reopening done by this class's own version is not repeated.
        if (rejilla)
            TFormChild::DoAbrirDataset(ds);
    }
    QList<TDataSet*> siguiente;
    // The panels are measured when this level is the last one with datasets, since a deeper level
    // would still add controls to them.
    if (!lista.isEmpty() && GetDatasetsNivel(nivel + 1, siguiente) == 0)
        AjustarPaneles();
    // The first empty level caps the chain. With header and lines only, the lines' timer tries
    // level 2 once, nivelMax_ becomes 2, and from then on IniciarSincronizacion starts no timer
    // for level 1, because 1 + 1 is not below 2.
    if (lista.isEmpty())
        nivelMax_ = nivel;
    return int(lista.size());
}

void TFormCabLinDet::CrearCampo(TDataSource* source, QTabWidget* pageControl, bool esRejilla,
                                int& anchoExtra, int& altoExtra) {
    CrearCamposFromDataset(source, pageControl, esRejilla, -1, 240, anchoExtra, altoExtra);
    // New fields change the size the header needs, so AjustarPaneles is allowed to run once more.
    // A grid does not ask for that.
    if (!esRejilla)
        panelesPendientes_ = true;
}

// There are three ways through. A dataset without a usable statement goes straight to the base
// class; a statement that is not a select is executed and then confirmed or undone; a select is
// closed and reopened with fresh parameters. All of them end in the base class's version unless an
// exception cuts them short.
void TFormCabLinDet::DoAbrirDataset(TDataSet* dataSet) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    const QString texto = ib ? TextoDe(dataSet) : QString();
    if ((ib && texto.trimmed().isEmpty()) || (!ib && !qobject_cast<TQelMemoryTable*>(dataSet))) {
        TFormChild::DoAbrirDataset(dataSet);
        return;
    }
    if (ib && !EsSelect(texto)) {
        // A statement on a lower level runs once per opening of the form, not on every move of
        // the level above.
        if (NivelDe(dataSet) > 0 && ejecutados_.contains(dataSet)) {
            TFormChild::DoAbrirDataset(dataSet);
            return;
        }
        // Noted before the execution, so a statement of a lower level that fails is not tried
        // again at each move of the level above; DoAbrirDatasets clears the note.
        ejecutados_.insert(dataSet);
        PonerParams(dataSet);
        TIBTransaction* tr = ib->Transaction();
        if (tr && !tr->Active())
            tr->StartTransaction();
        ib->ExecSQL();
        // The retaining forms of commit and rollback keep the transaction open, since the form's
        // other datasets work in the same one. With autoConfirmar_ the change is committed without
        // a question.
        if (autoConfirmar_) {
            if (tr && tr->Active())
                tr->CommitRetaining();
        } else {
            const QString muestra = texto.trimmed().left(50);
            if (Preguntar(QString::fromUtf8("¡Instrucción ejecutada!") + QStringLiteral("\r\n(") +
                          muestra + QStringLiteral("...)\r\n") +
                          QString::fromUtf8("¿Quiere guardar los cambios?"))) {
                if (tr && tr->Active())
                    tr->CommitRetaining();
                // The closing waits for the event loop, because AbrirNivel is still walking its
                // list of datasets further up the call stack.
                QTimer::singleShot(0, this, [this] { Close(); });
            } else if (tr && tr->Active()) {
                tr->RollbackRetaining();
            }
        }
        TFormChild::DoAbrirDataset(dataSet);
        return;
    }
    {
        dataSet->DisableControls();
        QByteArray marca;
        // The guard switches the controls back on even when PonerParams or Open throws; otherwise
        // the bound grids would stay frozen after an error.
        struct Reactivar {
            TDataSet* ds;
            ~Reactivar() { ds->EnableControls(); }
        } reactivar{dataSet};
        // The bookmark brings the user back to the same row after a refresh. If the new rows no
        // longer contain it, BookmarkValid refuses it and the dataset stays where Open left it.
        if (dataSet->Active())
            marca = dataSet->GetBookmark();
        dataSet->Close();
        PonerParams(dataSet);
        dataSet->Open();
        if (!marca.isEmpty() && dataSet->BookmarkValid(marca))
            dataSet->GotoBookmark(marca);
        // Done after Open because a reopening makes the fields anew, which would lose a visibility
        // set earlier.
        if (comando_ && comando_->MostrarTodo())
            for (int i = 0; i < dataSet->FieldCount(); ++i)
                dataSet->Fields()[i]->SetVisible(true);
    }
    // Starts the next level's refresh directly, not through DataSetScrolled, so an explicit
    // opening carries on downwards even with autoRefresh_ off.
    IniciarSincronizacion(dataSet);
    TFormChild::DoAbrirDataset(dataSet);
}

void TFormCabLinDet::IniciarSincronizacion(TDataSet* dataSet) {
    // In list mode the lower levels are left alone, so that moving along the list does not reopen
    // lines that are out of sight; SalirModoLista starts the refresh when the document comes back.
    if (destruyendo_ || GetModoLista())
        return;
    const int n = GetNivel(dataSet);
    if (n < 0 || n + 1 >= nivelMax_)
        return;
    // Timers are made on demand and their index is the level that moved. If level 2 asks first,
    // those of levels 0 and 1 are made too, so that index and Tag agree.
    while (timersSinc_.size() <= n) {
        auto* t = new QTimer(this);
        t->setInterval(300);
        t->setSingleShot(true);
        t->setProperty("Tag", int(timersSinc_.size()));
        connect(t, &QTimer::timeout, this, [this, t] { TimSincTimer(t); });
        timersSinc_.append(t);
    }
    // A running timer is not restarted: moves at 0, 100 and 250 ms give a single refresh about 300
    // ms after the first, and it reads the row current by then.
    QTimer* t = timersSinc_.at(n);
    if (!t->isActive())
        t->start();
}

void TFormCabLinDet::TimSincTimer(QTimer* timer) {
    timer->stop();
    // The Tag holds the level that moved; the one to reopen is the next.
    const int nivel = timer->property("Tag").toInt() + 1;
    // Reopening a list cancels a row being typed in it (or in a list below it): the user's row
    // would be lost, or the keys that follow would land on another row. Wait until it is saved or
    // given up.
    // The same while a selection window is open on a field of those lists: reopening one makes
    // its fields anew, and the window's rows (the field's lookup) would go with the old ones.
    if (FilaEnEdicion(nivel) || SeleccionAbierta(nivel)) {
        timer->start();
        return;
    }
    AbrirNivel(nivel, false);
}

// Stops at the first level without datasets, so one lying beyond a gap is not reached. The chain
// of reopenings ends at the same gap.
QList<TDataSet*> TFormCabLinDet::DatasetsDesdeNivel(int desdeNivel) {
    QList<TDataSet*> lista, nivel;
    for (int n = desdeNivel; n < nivelMax_ && GetDatasetsNivel(n, nivel) > 0; ++n)
        lista += nivel;
    return lista;
}

bool TFormCabLinDet::FilaEnEdicion(int desdeNivel) {
    const QList<TDataSet*> lista = DatasetsDesdeNivel(desdeNivel);
    return std::any_of(lista.cbegin(), lista.cend(), [](const TDataSet* ds) {
        return ds->Active() && (ds->State() == dsEdit || ds->State() == dsInsert);
    });
}

// The selection window is a form of its own, so it is looked for among the open forms and matched
// by the dataset of the field it was opened for.
bool TFormCabLinDet::SeleccionAbierta(int desdeNivel) {
    const QList<TDataSet*> lista = DatasetsDesdeNivel(desdeNivel);
    for (TQelFormBase* f : Formularios())
        if (auto* sel = qobject_cast<TFormSel*>(f); sel && lista.contains(sel->DataSetCampo()))
            return true;
    return false;
}

// Null for a level whose timer has not been needed yet, as well as for a level out of range.
QTimer* TFormCabLinDet::TimerSinc(int nivel) const {
    return nivel >= 0 && nivel < timersSinc_.size() ? timersSinc_.at(nivel) : nullptr;
}

// The base class's answer comes first. Failing that, the first level 0 dataset that has a source
// decides, except that dsCab_ takes precedence when it is the source found for one of them.
TDataSource* TFormCabLinDet::GetDataSourceActivo() {
    if (TDataSource* s = TFormChild::GetDataSourceActivo())
        return s;
    QList<TDataSet*> nivel0;
    GetDatasetsNivel(0, nivel0);
    TDataSource* resultado = nullptr;
    for (TDataSet* ds : nivel0) {
        for (QObject* c : qel::detail::ComponentesPropios(this)) {
            auto* s = qobject_cast<TDataSource*>(c);
            if (!s || s->DataSet() != ds)
                continue;
            if (!resultado || s == dsCab_)
                resultado = s;
            break;
        }
    }
    return resultado;
}

// The built-in header dataset counts only while it has a statement, since GetDatasetsNivel leaves
// it out otherwise; a generic form then gets its first level 0 dataset.
TDataSet* TFormCabLinDet::GetCab() {
    QList<TDataSet*> nivel0;
    GetDatasetsNivel(0, nivel0);
    if (nivel0.contains(cab_))
        return cab_;
    if (!nivel0.isEmpty())
        return nivel0.first();
    return TFormChild::GetCab();
}

QString TFormCabLinDet::GetTitulo() {
    QString t = TFormChild::GetTitulo();
    QString corto;
    if (auto* dm = qobject_cast<TDM*>(DataModule()))
        corto = dm->EmpresaNombreCorto();
    if (!corto.isEmpty()) {
        const QString prefijo = QStringLiteral("[") + corto + QStringLiteral("] ");
        // The test keeps the company prefix from being added twice when the base title already
        // begins with it.
        if (!t.startsWith(prefijo))
            t = prefijo + t;
    }
    return t;
}

// ---- parameters -------------------------------------------------------------------------------

Variant TFormCabLinDet::LeerVal(const QString& nombreParam, int nivelDS) {
    // The value is looked for in the open datasets, then in the code's parameters and last in the
    // data module's variables. A null field counts as found and ends the search, whereas an empty
    // text in the last two counts as missing. If nothing is found the result is an empty variant,
    // which PonerParams passes on as null.
    QString nombre = nombreParam;
    if (nombre.startsWith(QLatin1Char('"')))
        nombre = nombre.mid(1, nombre.size() - 2);
    Variant v;
    bool encontrado = false;
    const qsizetype punto = nombre.indexOf(QLatin1Char('.'));
    if (punto < 0) {
        for (QObject* c : qel::detail::ComponentesPropios(this)) {
            auto* ds = qobject_cast<TDataSet*>(c);
            if (!ds || !ds->Active())
                continue;
            // A plain name is answered only by levels strictly above the asking dataset. Otherwise
            // its own field of the same name, still open with the old row, could supply the value.
            const int n = NivelDe(ds);
            if (n < 0 || n >= nivelDS)
                continue;
            if (TField* f = ds->FindField(nombre)) {
                v = f->IsNull() ? Variant::Null() : f->Value();
                encontrado = true;
                break;
            }
        }
    } else {
        // A dotted name picks the dataset by its object name, whatever its level: "Cab.ID" reads
        // ID in Cab. The search stops at the first dataset with that name even if it is closed or
        // lacks the field; the later sources are then asked for the whole dotted name.
        const QString dsName = nombre.left(punto).toUpper();
        const QString campo = nombre.mid(punto + 1);
        for (QObject* c : qel::detail::ComponentesPropios(this)) {
            auto* ds = qobject_cast<TDataSet*>(c);
            if (!ds || ds->objectName().toUpper() != dsName)
                continue;
            if (ds->Active())
                if (TField* f = ds->FindField(campo)) {
                    v = f->IsNull() ? Variant::Null() : f->Value();
                    encontrado = true;
                }
            break;
        }
    }
    if (!encontrado) {
        const QString porCode = CodeParams().Values(nombre);
        if (!porCode.isEmpty()) {
            v = Variant(porCode);
        } else if (TQelDMIntf* dm = GetDM(); dm && dm->Variables()) {
            const QString porDM = dm->Variables()->Values(nombre);
            if (!porDM.isEmpty())
                v = Variant(porDM);
        }
    }
    if (TraceEnabled(tlAll))
        Trace(tlAll, QStringLiteral("TFormCabLinDet.PonerParams.LeerVal(") + nombre +
                         QStringLiteral("): ") + VarToStr(v));
    return v;
}

void TFormCabLinDet::PonerParams(TDataSet* dataSet) {
    const int nivelDS = GetNivel(dataSet);
    // Both branches prepare the statement before walking its parameters, and both give a parameter
    // without a value an explicit null, so no value of the previous row is left behind. A memory
    // table matches neither branch and needs no parameters.
    if (auto* q = qobject_cast<TIBQuery*>(dataSet)) {
        q->Prepare();
        for (int i = 0; i < q->Params().Count(); ++i) {
            TParam* p = q->Params()[i];
            const Variant v = LeerVal(p->Name(), nivelDS);
            if (VarIsEmptyOrNull(v))
                p->Clear();
            else
                p->SetValue(v);
        }
    } else if (auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet)) {
        ib->Prepare();
        TIBXSQLDA& params = ib->Params();
        for (int i = 0; i < params.Count(); ++i) {
            TIBXSQLVAR& p = params[i];
            const Variant v = LeerVal(p.Name(), nivelDS);
            p.SetAsVariant(VarIsEmpty(v) ? Variant::Null() : v);
        }
    }
}

// Turns the code's pairs into filters: CLIENTE=5 filters a dataset that has a CLIENTE field, while
// a pair meant for the form, such as ZONA, is ignored where no field bears that name. It runs
// after the opening pass has reached the dataset, because it looks the names up among the fields.
void TFormCabLinDet::AplicarParametros(TDataSet* dataSet) {
    const TStringList& pares = CodeParams();
    for (int i = 0; i < pares.Count(); ++i) {
        const QString nombre = pares.Names(i);
        if (nombre.isEmpty() || !dataSet->FindField(nombre))
            continue;
        const QString valor = pares.ValueFromIndex(i);
        for (QObject* c : qel::detail::ComponentesPropios(this))
            if (auto* s = qobject_cast<TQelDataSource*>(c); s && s->DataSet() == dataSet)
                s->AddFiltro(nombre, valor);
    }
}

// Gives a new row the key of its master. It looks for a relation whose fields all belong to the
// row's primary key and whose table is open exactly one level above, then copies the related
// fields across.
void TFormCabLinDet::DoInicRegistro(TDataSet* dataSet) {
    auto* ds = qobject_cast<TQelIBDataSet*>(dataSet);
    if (!ds)
        return;
    const int nivelDS = ds->Level();
    TRels& rels = ds->Relaciones();
    const QStringList claves = ds->PKFields().ToQStringList();
    int i = 0;
    while (i < rels.Count()) {
        const QString indice = rels.GetItem(i)->NomIndex;
        int fin = i;
        // Consecutive entries with the same index name form one foreign key. With entries FK1,
        // FK1, FK2 the first group runs from 0 up to 2, not included, and the next begins at 2.
        while (fin < rels.Count() && rels.GetItem(fin)->NomIndex == indice)
            ++fin;
        // Only a key that lies wholly inside the primary key makes the other table the row's
        // master. For lines with the key (NUM, LIN), a relation on NUM qualifies, and one on an
        // article field outside the key does not.
        bool califica = true;
        for (int k = i; k < fin; ++k)
            if (!claves.contains(rels.GetItem(k)->Campo, Qt::CaseInsensitive))
                califica = false;
        const QString tablaRel = rels.GetItem(i)->TablaRel;
        if (califica && !indice.isEmpty() && !tablaRel.isEmpty()) {
            TDataSet* maestro = nullptr;
            for (QObject* c : qel::detail::ComponentesPropios(this)) {
                auto* m = qobject_cast<TIBCustomDataSet*>(c);
                if (!m || !m->Active() || m->Level() != nivelDS - 1)
                    continue;
                auto* qm = qobject_cast<TQelIBDataSet*>(m);
                QString tabla = qm ? qm->GetTableName() : QString();
                if (tabla.isEmpty())
                    GetTableNameFromSQL(TextoDe(m), tabla);
                if (tabla != tablaRel)
                    continue;
                // When the dataset names its header dataset explicitly, no other will do, even one
                // open on the right level and over the same table.
                if (ds->DataSetCabecera && ds->DataSetCabecera.data() != m)
                    continue;
                maestro = m;
                break;
            }
            if (maestro) {
                for (int k = i; k < fin; ++k) {
                    // Only fields still null are filled, so a value the new row already has is
                    // kept.
                    TField* propio = ds->FindField(rels.GetItem(k)->Campo);
                    TField* suyo = maestro->FindField(rels.GetItem(k)->CampoRel);
                    if (propio && suyo && propio->IsNull())
                        propio->SetValue(suyo->Value());
                }
                // The first relation that finds a master settles the matter; one that qualifies
                // but has no master open lets the next group try.
                return;
            }
        }
        i = fin;
    }
}

// ---- saved handlers ---------------------------------------------------------------------------

TDSetSavedEvents* TFormCabLinDet::EventosDe(TDataSet* dataSet, bool crear) {
    for (const auto& e : eventosGuardados_)
        if (e->DataSet == dataSet)
            return e.get();
    if (!crear)
        return nullptr;
    // The entries are held through unique_ptr, so the pointer handed out stays valid when the list
    // grows.
    eventosGuardados_.push_back(std::make_unique<TDSetSavedEvents>());
    return eventosGuardados_.back().get();
}

void TFormCabLinDet::GuardarEventos(TDataSet* dataSet) {
    TDSetSavedEvents* e = EventosDe(dataSet, true);
    e->AfterInsert = dataSet->AfterInsert;
    e->BeforePost = dataSet->BeforePost;
    e->AfterDelete = dataSet->AfterDelete;
    e->AfterScroll = dataSet->AfterScroll;
    e->AfterOpen = dataSet->AfterOpen;
    e->AfterCancel = dataSet->AfterCancel;
    if (auto* q = qobject_cast<TQelIBDataSet*>(dataSet))
        e->InicRegistro = q->OnInicRegistro;
    // This is the key EventosDe searches by; until it is set a new entry cannot be found.
    e->DataSet = dataSet;
}

// Returns true only when a saved handler was there and ran. DoNewRecord relies on that to let such
// a handler replace the default initialisation, while the other callers ignore the result.
bool TFormCabLinDet::EjecutarEventoGuardado(TDataSet* dataSet, const QString& codigo) {
    TDSetSavedEvents* e = dataSet ? EventosDe(dataSet, false) : nullptr;
    if (!e)
        return false;
    const TDataSetNotifyEvent* h = codigo == QLatin1String("AD")   ? &e->AfterDelete
                                   : codigo == QLatin1String("AI") ? &e->AfterInsert
                                   : codigo == QLatin1String("BP") ? &e->BeforePost
                                   : codigo == QLatin1String("AS") ? &e->AfterScroll
                                   : codigo == QLatin1String("AO") ? &e->AfterOpen
                                   : codigo == QLatin1String("IR") ? &e->InicRegistro
                                   : codigo == QLatin1String("AC") ? &e->AfterCancel
                                                                   : nullptr;
    if (!h || !*h)
        return false;
    (*h)(dataSet);
    return true;
}

// Refreshes caused by dataset events pass through here, so autoRefresh_ can hold them back
// together.
void TFormCabLinDet::DataSetScrolled(TDataSet* dataSet) {
    if (autoRefresh_)
        IniciarSincronizacion(dataSet);
}

void TFormCabLinDet::DoAfterDelete(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("AD"));
    DataSetScrolled(dataSet);
}

void TFormCabLinDet::DoAfterInsert(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("AI"));
    // A row inserted while the list shows this dataset is to be typed in the document, so the list
    // is left first. That also lets the refresh below start, as list mode would block it.
    if (panelLista_->isVisible() && gridLista_ && DataSourceDe(gridLista_) &&
        DataSourceDe(gridLista_)->DataSet() == dataSet)
        SalirModoLista(false);
    // A new record has no lines yet: the levels below follow it instead of going on showing
    // those of the record that was current, which the user could take for the new one's.
    DataSetScrolled(dataSet);
}

void TFormCabLinDet::DoAfterScroll(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("AS"));
    // A scroll reported during an insert is left to DoAfterInsert, which starts the refresh
    // itself.
    if (dataSet->State() != dsInsert)
        DataSetScrolled(dataSet);
}

void TFormCabLinDet::DoAfterCancel(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("AC"));
    // A new record given up leaves the dataset on the record before it, whose lines the levels
    // below showed no longer (they followed the new one).
    DataSetScrolled(dataSet);
}

void TFormCabLinDet::DoAfterOpen(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("AO"));
}

void TFormCabLinDet::DoNewRecord(TDataSet* dataSet) {
    if (!qobject_cast<TQelIBDataSet*>(dataSet))
        return;
    // A saved handler takes the place of the key copy instead of being added to it, so a form with
    // its own handler must fill the key fields there.
    if (!EjecutarEventoGuardado(dataSet, QStringLiteral("IR")))
        DoInicRegistro(dataSet);
}

void TFormCabLinDet::DoBeforePost(TDataSet* dataSet) {
    EjecutarEventoGuardado(dataSet, QStringLiteral("BP"));
    // The key of a new row may have been typed after DoAfterInsert refreshed the levels below, so
    // they are refreshed again when it is posted. An edited row starts no refresh here.
    if (dataSet->State() == dsInsert)
        DataSetScrolled(dataSet);
}

void TFormCabLinDet::DoControlExit(QObject* sender) {
    TField* campo = GetCampoDeControl(sender);
    // The edit has already tried and shown its error: a second post would repeat it.
    if (!campo || EditVolviendoTrasError())
        return;
    // A new record stays unposted while the focus is on what holds no data of this form (its
    // tabs, a page): the user is still typing it, on another page.
    QWidget* foco = QApplication::focusWidget();
    // The form's own sub-window (a click on its frame or title bar, on its way to its close
    // button) is no leave of the record: closing asks about it.
    if (qobject_cast<QMdiSubWindow*>(foco) && foco->isAncestorOf(this))
        return;
    const bool deEsteForm = foco && GetFormDe(foco) == this;
    if (TDataSet* ds = campo->DataSet();
        ds && ds->State() == dsInsert && deEsteForm && !GetCampoDeControl(foco)) {
        // Climbs from the focused widget looking for a bound data source. Reaching the form
        // without one means a tab or an empty page, and the record stays in insert; a widget
        // inside a bound grid finds one, so the header is posted before a line is typed.
        QWidget* w = foco;
        while (w && w != this && !GetDataSourceDe(w))
            w = w->parentWidget();
        if (!w || w == this)
            return;
    }
    Trace(tlTrace, QStringLiteral("DBControlOnExit(") + campo->FieldName() + QStringLiteral(")"));
    // A refused save keeps the record in edit or insert with what was typed: the caller puts
    // the focus back on the control once Qt has finished moving it, the message names the
    // field to mend, and Escape cancels.
    TQelDataSource::PostAlSalir(campo, GetCampoDeControl(foco));
}

// Switches CONFIRMADO between S and N after asking, and posts at once. Without a dataset given,
// the form's header is used; if the dataset is closed or empty, or has no such field, nothing
// happens.
void TFormCabLinDet::ConfirmarDocumento(const QString& texto, TDataSet* dataSet,
                                        const QString& campoTexto) {
    TDataSet* ds = dataSet ? dataSet : cab_;
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    TField* confirmado = ds->FindField(QStringLiteral("CONFIRMADO"));
    if (!confirmado)
        return;
    QString t = texto;
    if (t.isEmpty())
        if (TField* f = ds->FindField(campoTexto))
            t = f->AsString();
    // The blank separates the verb from the text: "Pedido 5" gives "¿Confirmar Pedido 5?", and no
    // text at all gives "¿Confirmar?".
    if (!t.isEmpty() && !t.startsWith(QLatin1Char(' ')))
        t.prepend(QLatin1Char(' '));
    const bool soloLectura = confirmado->ReadOnly();
    // The field is writable only for the length of this call; the guard puts the former setting
    // back on any way out, an exception included.
    struct Restaurar {
        TField* f;
        bool ro;
        ~Restaurar() { f->SetReadOnly(ro); }
    } restaurar{confirmado, soloLectura};
    confirmado->SetReadOnly(false);
    try {
        if (confirmado->AsString() != QLatin1String("S")) {
            if (Preguntar(QString::fromUtf8("¿Confirmar") + t + QStringLiteral("?"))) {
                ds->Edit();
                confirmado->SetAsString(QStringLiteral("S"));
                ds->Post();
            }
        } else if (Preguntar(QString::fromUtf8("¿Desconfirmar") + t + QStringLiteral("?"))) {
            ds->Edit();
            confirmado->SetAsString(QStringLiteral("N"));
            ds->Post();
        }
    } catch (...) {
        // A refused post leaves the row in edit with the new mark in it. Cancelling drops the mark
        // so that a later save cannot carry it along, and the error still reaches the caller.
        if (ds->State() == dsEdit)
            ds->Cancel();
        throw;
    }
}

// This default does nothing: the two flags keep the true that EjecutarInforme gives them, and the
// dictionary stays empty.
void TFormCabLinDet::ParamsInforme(const QString&, const QStringList&, const QList<Variant>&, bool&,
                                   bool&, TDicInterno*) {}

// A narrower lookup than LeerVal: a plain name is read from the header dataset alone and a dotted
// one from the named component, without regard to levels, code parameters or variables.
Variant TFormCabLinDet::LeerValInforme(const QString& nombreParam) {
    QString nombre = nombreParam;
    if (nombre.startsWith(QLatin1Char('"')) && nombre.endsWith(QLatin1Char('"')))
        nombre = nombre.mid(1, nombre.size() - 2);
    Variant v;
    const qsizetype punto = nombre.indexOf(QLatin1Char('.'));
    if (punto < 0) {
        if (TDataSet* cab = dsCab_->DataSet())
            if (TField* f = cab->FindField(nombre))
                v = f->IsNull() ? Variant::Null() : f->Value();
    } else {
        if (auto* ds = qobject_cast<TDataSet*>(FindComponent(this, nombre.left(punto))))
            if (ds->Active())
                if (TField* f = ds->FindField(nombre.mid(punto + 1)))
                    v = f->IsNull() ? Variant::Null() : f->Value();
    }
    // Only a value not found falls back on the simulation flag; a field that exists and is null
    // stays null.
    if (VarIsEmpty(v)) {
        const QString n = nombre.toUpper();
        if (n == QLatin1String("SIM") || n == QLatin1String("P_SIM") ||
            n == QLatin1String("SIMULACION") || n == QLatin1String("P_SIMULACION"))
            if (auto* dm = qobject_cast<TDM*>(DataModule()))
                v = Variant(dm->Simulacion());
    }
    return v;
}

// Finds the report definition stored for this form, gathers its statement and the parameter values
// from the current rows, and hands everything to the query form as one text of options separated
// by semicolons. A header that is closed or has no rows ends it at once.
void TFormCabLinDet::EjecutarInforme(bool imprimir) {
    TDataSet* cab = dsCab_->DataSet();
    if (!cab || !(qobject_cast<TQelIBDataSet*>(cab) || qobject_cast<TQelIBQuery*>(cab)) ||
        !cab->Active() || (cab->Bof() && cab->Eof()))
        return;
    auto* ibCab = qobject_cast<TIBCustomDataSet*>(cab);
    TQelDMIntf* dm = GetDM();
    if (!dm)
        return;
    const QString codForm = StripNumSuffix(objectName()).toUpper();
    QString codigo, sql;
    {
        TIBSQL q;
        q.SetDatabase(ibCab->Database());
        q.SetTransaction(IBT());
        if (!IBT()->Active())
            IBT()->StartTransaction();
        q.SQL().SetText(
            QStringLiteral("select * from VW_TPV_INFORME_FR where COD_FORM = :COD_FORM "));
        q.ParamByName(QStringLiteral("COD_FORM")).SetAsString(codForm);
        q.ExecQuery();
        if (!q.Eof()) {
            codigo = q.FieldByName(QStringLiteral("CODIGO")).AsString();
            sql = q.FieldByName(QStringLiteral("SQL")).AsString();
        }
        q.Close();
    }
    QStringList nombres;
    QList<Variant> valores;
    QString sentencia = sql;
    // Without a stored statement the header's own print statement is used. If a definition row
    // exists it is written into it, so the next run reads it from there.
    if (sentencia.isEmpty()) {
        sentencia = ibCab->PrintSQL().Text();
        if (!sentencia.trimmed().isEmpty() && !codigo.isEmpty()) {
            // The definition is completed in a transaction of its own: the user's pending rows
            // in the form's transaction are never committed by it.
            TQelQueryLease lease(*dm->IBDBProd());
            TIBQuery* u = lease.Query();
            u->SetSQLText(
                QStringLiteral("update VW_TPV_INFORME_FR set SQL = :SQL where CODIGO = :CODIGO "));
            u->ParamByName(QStringLiteral("SQL"))->SetValue(Variant(sentencia));
            u->ParamByName(QStringLiteral("CODIGO"))->SetValue(Variant(codigo));
            u->ExecSQL();
        }
    }
    if (sentencia.trimmed().isEmpty())
        return;
    QString tabla;
    GetTableNameFromSQL(sentencia, tabla);
    std::unique_ptr<TIBFBTable> meta;
    if (!tabla.isEmpty())
        meta = std::make_unique<TIBFBTable>(ibCab->Database(), tabla);
    // For a stored procedure the arguments are renamed to the procedure's own inputs. With inputs
    // P_NUM and P_TIPO, "P(:NUM, 1)" becomes "P(:P_NUM, 1)", while the value is still looked up
    // under NUM. Arguments that are not parameters stay as they are, and one beyond the declared
    // inputs keeps its name.
    if (meta && meta->TableKind() == TIBFBTable::tkProcedure) {
        QStringList entradas;
        for (int k = 0; k < meta->ParamCount(); ++k)
            entradas << meta->GetParam(k)->Name;
        const qsizetype pos = sentencia.indexOf(tabla, 0, Qt::CaseInsensitive);
        const qsizetype abre = sentencia.indexOf(QLatin1Char('('), pos + tabla.size());
        const qsizetype cierra = abre < 0 ? -1 : sentencia.indexOf(QLatin1Char(')'), abre);
        if (abre >= 0 && cierra > abre) {
            // Arguments split outside literals: a comma inside a literal stays in it.
            const QStringList args =
                DividirArgumentosSQL(sentencia.mid(abre + 1, cierra - abre - 1));
            QStringList nuevos;
            for (int k = 0; k < args.size(); ++k) {
                const QString a = args.at(k).trimmed();
                if (!a.startsWith(QLatin1Char(':'))) {
                    nuevos << a;
                    continue;
                }
                const QString n = a.mid(1);
                nombres << n;
                valores << LeerValInforme(n);
                nuevos << QStringLiteral(":") + (k < entradas.size() ? entradas.at(k) : n);
            }
            sentencia = sentencia.left(abre + 1) + nuevos.join(QStringLiteral(", ")) +
                        sentencia.mid(cierra);
        }
    } else {
        QStringList ps;
        // Other statements keep their parameter names; these are collected in ps, and the values
        // are added in the same order, so names and values match by position.
        PreprocessSQL(sentencia, true, ps);
        for (const QString& n : ps) {
            nombres << n;
            valores << LeerValInforme(n);
        }
    }
    bool automatico = true, cerrar = true;
    auto dic = std::make_unique<TDicInterno>();
    ParamsInforme(sentencia, nombres, valores, automatico, cerrar, dic.get());
    // With both flags left true and imprimir set, this becomes "AUTO_IMPRIMIR=S;AUTO_CIERRE=S";
    // the semicolon is added only when something precedes it.
    QString opciones;
    if (automatico)
        opciones =
            imprimir ? QStringLiteral("AUTO_IMPRIMIR=S") : QStringLiteral("AUTO_PRELIMINAR=S");
    if (cerrar)
        opciones += (opciones.isEmpty() ? QString() : QStringLiteral(";")) +
                    QStringLiteral("AUTO_CIERRE=S");
    GenFormConsultaHook()(this, QString(),
                          QStringLiteral("SQL=") + sentencia + QStringLiteral(";COD_FORM_ORIGEN=") +
                              codForm + QStringLiteral(";") + opciones,
                          valores, false, dic.get());
}

// ---- panels and list mode ---------------------------------------------------------------------

bool TFormCabLinDet::TieneDatos(QWidget* container) {
    if (!container)
        return false;
    // Looks through the whole tree because the controls lie inside nested pages. What counts is a
    // bound dataset, not rows: one that is closed or empty still makes the panel worth showing.
    for (QObject* c : container->findChildren<QObject*>()) {
        TDataSource* s = DataSourceDe(c);
        TDataSet* ds = s ? s->DataSet() : nullptr;
        // A Firebird dataset counts only with a statement: the inherited Lin and Det of a form
        // used generically have none.
        if (ds && (!EsFirebird(ds) || !TextoDe(ds).trimmed().isEmpty()))
            return true;
    }
    return false;
}

void TFormCabLinDet::EnfocarPrimerControl(QTabWidget* pc) {
    if (pc && pc->currentWidget())
        FocoPrimerCampo(pc->currentWidget());
}

void TFormCabLinDet::AjustarPaneles() {
    // Each run may resize the window and move the focus, so it happens only after new controls
    // were made or the datasets opened afresh, and not at every refresh of the levels.
    if (!panelesPendientes_)
        return;
    panelesPendientes_ = false;
    // isHidden is asked instead of isVisible because it tells the panel's own setting even while
    // the window has not been shown yet.
    for (auto [panel, pc] : {std::pair{panelLin_, pcLin_}, std::pair{panelDet_, pcDet_}}) {
        if (panel->isHidden() && TieneDatos(panel))
            panel->show();
        // A page control with a single page and no visible tab adds nothing, so the page's
        // contents move straight into the panel and the page control is hidden. Being hidden is
        // also what keeps this from being done twice.
        if (!panel->isHidden() && !pc->isHidden() && pc->count() == 1 && !TabVisible(pc, 0)) {
            QWidget* pagina = pc->widget(0);
            pc->hide();
            const auto hijos =
                pagina->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            for (QWidget* w : hijos) {
                w->setParent(panel);
                panel->layout()->addWidget(w);
                // Changing a widget's parent hides it, so it has to be shown again.
                w->show();
            }
        }
    }
    if (!panelDet_->isHidden()) {
        splitterDet_->show();
        if (panelDet_->height() <= 0)
            panelDet_->setFixedHeight(1);
    }
    if (altoForm_ == 0)
        altoForm_ = height();
    // A header without bound data, in a form whose lines have some, gives up its place to them.
    if (!panelCab_->isHidden() && TieneDatos(panelLin_) && !TieneDatos(panelCab_))
        panelCab_->hide();
    if (!panelCab_->isHidden()) {
        const QSize t = TamanoContenido(panelCab_, true);
        cabAncho_ = t.width();
        cabAlto_ = t.height();
        if (cabAlto_ > 0)
            panelCab_->setMinimumHeight(cabAlto_ + 6);
        if (cabAncho_ > 0)
            panelCab_->setMinimumWidth(cabAncho_ + 6);
        if (panelCab_->height() < cabAlto_ + 6 || (!panelLin_->isHidden() && cabAlto_ > 0))
            panelCab_->setFixedHeight(cabAlto_ + 6);
        // The window widens by what the header lacks: content 400 wide needs 406, so a panel of
        // 380 in a form of 800 gives 800 + 406 - 380 = 826.
        if (panelCab_->width() < cabAncho_ + 6)
            Redimensionar(width() + cabAncho_ + 6 - panelCab_->width(), height());
        auto* l = qobject_cast<QBoxLayout*>(PanelCenter()->layout());
        if (panelLin_->isHidden()) {
            // The header fills the window and keeps its measured height.
            const int antes = panelCab_->height();
            // The limits set above come off, as a panel of fixed height could not follow the
            // stretch it is given next.
            panelCab_->setMinimumHeight(0);
            panelCab_->setMaximumHeight(QWIDGETSIZE_MAX);
            if (l)
                l->setStretchFactor(panelCab_, 1);
            // Swaps the panel's present height for the one needed: a form of 560 with a panel of
            // 300 and a need of 126 becomes 560 - 300 + 126 = 386. A maximized window is left as
            // it is.
            if (!isMaximized() && cabAlto_ > 0)
                Redimensionar(width(), height() - panelCab_->height() + qMax(antes, cabAlto_ + 6));
        } else {
            if (l)
                l->setStretchFactor(panelCab_, 0);
            // Tall enough for the header and what the lines need (titles and three rows).
            const int minimo = height() - PanelCenter()->height() + cabAlto_ + 6 +
                               panelLin_->minimumSizeHint().height() + (l ? l->spacing() : 0);
            if (!isMaximized())
                Redimensionar(width(), qMax(altoForm_, minimo));
        }
        EnfocarPrimerControl(pcCab_);
    } else if (!panelDet_->isHidden()) {
        EnfocarPrimerControl(pcDet_);
    }
    // The measured minimums served the sizing above and are now lifted, so the user can make the
    // window smaller. A header of fixed height, recognised by equal minimum and maximum, keeps its
    // height.
    panelCab_->setMinimumSize(0, panelCab_->minimumHeight() == panelCab_->maximumHeight()
                                     ? panelCab_->minimumHeight()
                                     : 0);
}

void TFormCabLinDet::PCChange(QTabWidget* pageControl) {
    // The first field of the page now shown, not the form's: that one may lie on another page,
    // and focusing it would turn the page control back.
    QWidget* pagina = pageControl ? pageControl->currentWidget() : nullptr;
    if (!pagina)
        return;
    if (QWidget* campo = PrimerCampo(pagina))
        SetFocusVisible(campo);
    else if (pageControl->isVisible())
        pageControl->setFocus(Qt::OtherFocusReason); // its tabs: a page without fields
}

void TFormCabLinDet::CabColorChange(const QString& colorName) {
    QPalette pal = panelCab_->palette();
    // The default is taken from the application's palette and not the panel's, which an earlier
    // call has already changed: darkening that one would make it darker each time. An empty name
    // restores this default, and an unknown one gives it with a warning in the trace.
    QColor c = QApplication::palette().color(QPalette::Window).darker(108);
    if (!colorName.isEmpty()) {
        QColor pedido = ColorDeNombre(colorName);
        if (pedido.isValid())
            c = pedido;
        else
            Trace(tlWarning, QStringLiteral("TFormCabLinDet.CabColorChange(") + colorName +
                                 QStringLiteral(") error: color no válido"));
    }
    pal.setColor(QPalette::Window, c);
    panelCab_->setPalette(pal);
}

// Before the window is shown none of its children is visible, so in that case the panel not being
// hidden is what tells that the list was chosen.
bool TFormCabLinDet::GetModoLista() {
    return panelLista_->isVisible() || (!panelLista_->isHidden() && !isVisible());
}

void TFormCabLinDet::SetModoLista(bool valor) {
    if (valor == GetModoLista())
        return;
    if (valor)
        EntrarModoLista();
    else
        SalirModoLista(false);
}

// False tells Aceptar and Cancelar to fall back on the base class: the list is not allowed, or the
// header already has a grid of its own in the document. True means there is nothing more to do,
// which includes the case of having no source or no list grid.
bool TFormCabLinDet::EntrarModoLista() {
    if (!listaPermitida_ || GetModoLista())
        return listaPermitida_;
    TDataSource* source = GetDataSourceActivo();
    if (!source || !source->DataSet() || !gridLista_)
        return true;
    listaInicial_ = false;
    for (QObject* c : qel::detail::ComponentesPropios(this))
        if (c != gridLista_ && InheritsFromClass(c, QStringLiteral("TQelDBGrid")) &&
            DataSourceDe(c) == source)
            return false;
    // The records being typed are left for the list as a record left for another is: saved when
    // something was typed (a refused one keeps the document, with the message), given up when
    // nothing was.
    for (TDataSet* ds : DataSetsEnEdicion()) {
        ds->CheckBrowseMode();
        if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
            ib && ib->Transaction() && ib->Transaction()->Active())
            ib->Transaction()->CommitRetaining();
    }
    // The panels change places only after the pending rows were dealt with, so an exception from a
    // refused row leaves the document on show.
    PanelCenter()->hide();
    panelLista_->show();
    if (TabVisible(pcLista_, 0)) {
        pcLista_->show();
    } else {
        // With its tab hidden the page control is of no use, so the grid is moved directly into
        // the panel; going through this again on a later entry does no harm.
        pcLista_->hide();
        gridLista_->setParent(panelLista_);
        panelLista_->layout()->addWidget(gridLista_);
        gridLista_->show();
    }
    // Bound on entry because the source to list is chosen only then. The binding is left in place
    // afterwards, and DoAfterInsert and SalirModoLista read the dataset from it.
    EnlazarRejilla(gridLista_, source);
    gridLista_->setFocus();
    CrearPanelFiltro(gridLista_);
    return true;
}

// With aceptar the base class's acceptance follows; otherwise the document returns with the row
// chosen in the list. The list panel must be hidden before the refresh is asked for, since
// IniciarSincronizacion does nothing while list mode lasts.
void TFormCabLinDet::SalirModoLista(bool aceptar) {
    TDataSet* ds = nullptr;
    if (TDataSource* s = gridLista_ ? DataSourceDe(gridLista_) : nullptr)
        ds = s->DataSet();
    panelLista_->hide();
    PanelCenter()->show();
    if (aceptar) {
        TFormChild::Aceptar();
        return;
    }
    if (!panelCab_->isHidden())
        EnfocarPrimerControl(pcCab_);
    else if (!panelDet_->isHidden())
        EnfocarPrimerControl(pcDet_);
    if (ds)
        IniciarSincronizacion(ds);
}

void TFormCabLinDet::DespuesDeCrear() {
    TFormChild::DespuesDeCrear();
    if (!listaInicial_ || !listaPermitida_)
        return;
    TDataSource* s = GetDataSourceActivo();
    TDataSet* ds = s ? s->DataSet() : nullptr;
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    {
        // Next and Prior serve only to make the dataset fetch past its first row. The scroll
        // handler is taken off meanwhile so that this starts no refresh and runs no saved handler;
        // it is declared before the guard and so outlives it, which lets the guard move it back.
        TDataSetNotifyEvent guardado = std::move(ds->AfterScroll);
        ds->AfterScroll = nullptr;
        struct Restaurar {
            TDataSet* ds;
            TDataSetNotifyEvent& h;
            ~Restaurar() { ds->AfterScroll = std::move(h); }
        } restaurar{ds, guardado};
        ds->Next();
        ds->Prior();
    }
    // A second row is enough to tell: the list goes on fetching as its grid needs.
    if (ds->RecordCountExceeds(1))
        EntrarModoLista();
}

// In the document this leads to the list, or to the base class when no list is possible. In the
// list it opens the current row in the document, and an empty list ignores it. A window already
// closing goes straight to the base class.
void TFormCabLinDet::Aceptar() {
    if (Cerrando()) {
        TFormChild::Aceptar();
        return;
    }
    if (GetModoLista()) {
        TDataSource* s = gridLista_ ? DataSourceDe(gridLista_) : nullptr;
        if (s && s->DataSet() && !s->DataSet()->IsEmpty())
            SalirModoLista(false);
        return;
    }
    if (!EntrarModoLista())
        TFormChild::Aceptar();
}

// Undoes one step per call: first the rows being typed, then the document in favour of the list,
// and from the list, or where there can be none, on to the base class's Aceptar.
void TFormCabLinDet::Cancelar() {
    if (CancelDataSets())
        return;
    if (GetModoLista()) {
        TFormChild::Aceptar();
        return;
    }
    if (!EntrarModoLista())
        TFormChild::Aceptar();
}

void TFormCabLinDet::ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift,
                                   bool& procesarAtajos, bool& procesarAtajosBD, bool& anularTecla,
                                   bool& procesada) {
    // Masking leaves out the keypad flag Qt sets for the numeric Enter, which would otherwise not
    // count as a key without modifiers.
    const Qt::KeyboardModifiers mods =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier &&
        GetModoLista()) {
        TDataSource* s = gridLista_ ? DataSourceDe(gridLista_) : nullptr;
        if (s && s->DataSet() && !s->DataSet()->IsEmpty()) {
            // The four flags tell the caller that the key is used up, so the same Enter does not
            // also act as a shortcut or reach a control of the document just shown.
            procesarAtajos = false;
            procesarAtajosBD = false;
            anularTecla = true;
            procesada = true;
            SalirModoLista(false);
            return;
        }
    }
    TFormChild::ProcesarTecla(control, key, shift, procesarAtajos, procesarAtajosBD, anularTecla,
                              procesada);
}

void TFormCabLinDet::GridListaDblClick() {
    TDataSource* s = gridLista_ ? DataSourceDe(gridLista_) : nullptr;
    // With rows, the double click opens the current one in the document; with none to open, the
    // argument is true and the call ends in the base class's Aceptar.
    SalirModoLista(!s || !s->DataSet() || s->DataSet()->IsEmpty());
}

void TFormCabLinDet::XMLPropStorageSavingProperties() {
    // A hidden panel's height is not stored, as it would replace the one the user chose with a
    // default.
    if (!panelDet_->isHidden() && !PropStorageFileName().isEmpty())
        GuardarValorForm(QStringLiteral("PanelDet.Height"),
                         QString::number(qMax(10, panelDet_->height())));
    TFormChild::XMLPropStorageSavingProperties();
}

void TFormCabLinDet::XMLPropStorageRestoreProperties() {
    TFormChild::XMLPropStorageRestoreProperties();
    if (PropStorageFileName().isEmpty())
        return;
    bool ok = false;
    int h = LeerValorForm(QStringLiteral("PanelDet.Height")).toInt(&ok);
    // A stored height that is missing, unreadable or -1 leaves the present one. Others are raised
    // to at least 10, so a stored 4 gives 10 and the panel stays within the user's reach.
    if (!ok || h == -1)
        h = panelDet_->height();
    panelDet_->setFixedHeight(qMax(10, h));
}
