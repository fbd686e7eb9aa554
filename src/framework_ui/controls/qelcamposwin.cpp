/*
 * Builds input controls for a dataset's fields inside panels and tab pages, measures how much room
 * containers need, and covers menus, clipboard pictures, desktop entries and picture files.
 * CrearCamposFromDataset takes each visible field through GetInsWinCtl to pick the container, then
 * either fills that container with a memo or picture or asks ColocarCampo for a free spot. The
 * dynamic property "Align" set here is what TamanoContenido later reads through AlineacionDe, so
 * both sides must keep the same TAlign numbers. Tab hiding likewise lives in one dynamic property
 * shared by the pages and their tab widget.
 */
#include "framework_ui/controls/qelcamposwin.h"

#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbimage.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "platform/db/dataset.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"

#include "base/qelutilsbase.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A QTabWidget keeps its pages inside an inner QStackedWidget, so a page is recognised by its
// parent being a stack whose own parent is a tab widget. The optional result is written in both
// cases: null when `w` is no page.
bool EsHojaDe(QWidget* w, QTabWidget** pc = nullptr) {
    QWidget* stack = w ? w->parentWidget() : nullptr;
    auto* tab = qobject_cast<QStackedWidget*>(stack)
                    ? qobject_cast<QTabWidget*>(stack->parentWidget())
                    : nullptr;
    if (pc)
        *pc = tab;
    return tab != nullptr;
}

// The page is a TPanel, so GetInsWinCtl accepts it as a container when it is passed in again.
// addTab hands its ownership to the tab widget.
QWidget* NuevaHoja(QTabWidget* pc, const QString& caption) {
    auto* page = new TPanel;
    page->setObjectName(NombreUnico(page));
    pc->addTab(page, caption);
    return page;
}

// Keeps a control over the whole client area of its parent (the controls placed by position
// afterwards stay above it).
class AjusteCliente : public QObject {
public:
    // The control must already have a parent, since the filter goes on that parent and the first
    // fit reads its size. Being a child of the control, the filter dies with it.
    explicit AjusteCliente(QWidget* control) : QObject(control), control_(control) {
        control->parentWidget()->installEventFilter(this);
        Ajustar();
    }
    // Answers false so that the parent still handles its own resize. The comparison with the
    // current parent ignores resizes of a former one, should the control be moved elsewhere.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control_->parentWidget() && event->type() == QEvent::Resize)
            Ajustar();
        return false;
    }

private:
    void Ajustar() { control_->setGeometry(control_->parentWidget()->contentsRect()); }
    QWidget* control_;
};

void AlinearACliente(QWidget* control) {
    // TamanoContenido reads this number back to count the control as client area rather than as a
    // free child.
    control->setProperty("Align", int(alClient));
    control->lower();
    new AjusteCliente(control);
}

// The owner of new controls: the container's form.
QObject* DuenoDe(QWidget* container) {
    return GetFormDe(container);
}

// One property name with two meanings: on a page, that its tab is to be hidden; on a tab widget,
// that a VigilaPestanas already follows it.
constexpr const char* kPestanaOculta = "QelPestanaOculta";

// A lone page whose tab is hidden.
bool PaginaSolaOculta(QTabWidget* pc) {
    return pc->count() == 1 && pc->widget(0)->property(kPestanaOculta).toBool();
}

// The tab bar shows unless the tab widget holds one page, whose tab is hidden.
void AjustarBarraPestanas(QTabWidget* pc) {
    pc->tabBar()->setHidden(PaginaSolaOculta(pc));
}

// Follows the pages of a tab widget: Qt tells nothing when a tab is added, only that its page
// joined the stack, before the tab exists; the bar is set once that is over, and again when the
// tab widget shows.
class VigilaPestanas : public QObject {
public:
    explicit VigilaPestanas(QTabWidget* pc) : QObject(pc), pc_(pc) {
        pc->installEventFilter(this);
        // Pages are children of the inner stack, not of the tab widget, so child events have to be
        // watched there.
        if (auto* pila = pc->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
            pila->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == pc_) {
            if (event->type() == QEvent::Show)
                AjustarBarraPestanas(pc_);
        } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
            // The zero timer runs after the current event is over, when count() includes the new
            // tab. With `pc_` as context the call is dropped if the tab widget is destroyed first,
            // and the lambda holds the pointer itself, not this filter.
            QTimer::singleShot(0, pc_, [pc = pc_] { AjustarBarraPestanas(pc); });
        }
        return false;
    }

private:
    QTabWidget* pc_;
};

} // namespace

void OcultarPestana(QTabWidget* pc, int index) {
    QWidget* pagina = pc ? pc->widget(index) : nullptr;
    if (!pagina)
        return;
    pagina->setProperty(kPestanaOculta, true);
    // The mark keeps it to one watcher per tab widget, however many pages get hidden.
    if (!pc->property(kPestanaOculta).toBool()) {
        pc->setProperty(kPestanaOculta, true);
        new VigilaPestanas(pc);
    }
    AjustarBarraPestanas(pc);
}

// A missing tab widget or an index outside 0..count-1 answers false. The lone hidden page needs
// its own test because only the bar is hidden, so isTabVisible still holds for it.
bool PestanaVisible(QTabWidget* pc, int index) {
    return pc && index >= 0 && index < pc->count() && pc->isTabVisible(index) &&
           !PaginaSolaOculta(pc);
}

// The container is tested first as a panel or page, then as a tab widget; both throws at the end
// are reached only by a missing container or one of another class.
QWidget* GetInsWinCtl(QWidget* container, TField* field, const QString& grupoIn) {
    if (qobject_cast<TPanel*>(container) || EsHojaDe(container))
        return container;
    if (auto* pc = qobject_cast<QTabWidget*>(container)) {
        QString grupo = grupoIn;
        // A memo or a picture fills a page of its own.
        if (field && (field->DataType() == ftMemo || field->DataType() == ftGraphic) &&
            grupo.isEmpty())
            grupo = field->DisplayName().isEmpty() ? field->FieldName() : field->DisplayName();
        // The caption is compared exactly, capitals included, and the first page that matches
        // wins. Fields of the same group therefore share one page, made by the first of them.
        if (!grupo.isEmpty()) {
            for (int i = 0; i < pc->count(); ++i)
                if (pc->tabText(i) == grupo)
                    return pc->widget(i);
            return NuevaHoja(pc, grupo);
        }
        // Without a group the field joins the first page, whatever its caption. "General" is made
        // only in a tab widget with no pages, so its hidden tab starts out alone.
        if (pc->count() > 0)
            return pc->widget(0);
        QWidget* page = NuevaHoja(pc, QStringLiteral("General"));
        OcultarPestana(pc, pc->indexOf(page));
        return page;
    }
    if (!container)
        throw Exception(QStringLiteral(
            "No se puede encontrar ningún contenedor para colocar el campo de introducida"));
    throw Exception(QStringLiteral("No se puede usar controles de tipo ") +
                    QString::fromLatin1(container->metaObject()->className()) +
                    QStringLiteral(" en la función GetInsWinCtl"));
}

namespace {

// `x` and `y` are the corner for the new field; `derecha` and `abajo` are the width and height the
// target needs to show it and its other children, margins included.
struct Lugar {
    int x, y, derecha, abajo;
};

// Where a field of w × h goes among the visible windowed children of `target`.
Lugar ColocarCampo(QWidget* target, int w, int h, int limite) {
    // Captions are left out because the collision test reserves their room by itself. Hidden
    // children take no space, which is why the caller shows each edit before placing the next.
    QList<QWidget*> hijos;
    for (QObject* o : target->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (c && !c->isWindow() && !qobject_cast<QLabel*>(c) && !c->isHidden())
            hijos << c;
    }
    // The starting point is the lowest child of the rightmost column, so fields continue where the
    // last ones ended. In an empty target the first goes at y 4; with a height of 20 the second
    // starts at 4 + 20 + 4 = 28.
    QWidget* ref = nullptr;
    for (QWidget* c : hijos)
        if (!ref || c->x() > ref->x() || (c->x() == ref->x() && c->y() > ref->y()))
            ref = c;
    int x = ref ? ref->x() : PosicionColumna(0, 0);
    int y = ref ? ref->y() + ref->height() + 4 : 4;
    for (;;) {
        // Moves on to the next column when the field would pass the limit. With h 20 and a limit
        // of 100, y 76 still fits (76 + 24 = 100) but y 80 does not. The first half demands that
        // the field fit in a fresh column starting at y 4; without it a field taller than the
        // limit would change columns forever.
        if (h + 8 < limite && y + h + 4 > limite) {
            x = PosicionColumna(x / 129, x);
            y = 4;
            continue;
        }
        QWidget* choque = nullptr;
        // The field's rectangle is widened by 123 to the left, which leaves room for its caption,
        // 120 wide.
        for (QWidget* c : hijos) {
            // Rectangles meet when they overlap or touch.
            if (c->x() <= x + w && x - 123 <= c->x() + c->width() && c->y() <= y + h &&
                y <= c->y() + c->height()) {
                choque = c;
                break;
            }
        }
        if (!choque)
            break;
        // Drops below the obstacle with a gap of 4, so that one can no longer touch. `y` grows
        // with each collision, and the loop then checks the column limit again before accepting
        // the place.
        y = choque->y() + choque->height() + 4;
    }
    Lugar l{x, y, x + w + 6, y + h + 4};
    // Children already there count too, so the extent covers the whole target and not just the new
    // field.
    for (QWidget* c : hijos) {
        l.derecha = qMax(l.derecha, c->x() + c->width() + 6);
        l.abajo = qMax(l.abajo, c->y() + c->height() + 4);
    }
    return l;
}

} // namespace

namespace {

// Grid mode: the first framework grid of the target shows the data source; without one a grid
// is made filling the target.
void CrearRejilla(TDataSource* source, QWidget* container, TDicInterno* dic) {
    QWidget* target = GetInsWinCtl(container, nullptr, dic ? dic->NombreGrupo : QString());
    // Looks at direct children only: a grid nested in some inner panel is not taken for this one.
    TQelDBGrid* grid = target->findChild<TQelDBGrid*>(QString(), Qt::FindDirectChildrenOnly);
    if (!grid) {
        grid = new TQelDBGrid(target);
        grid->setObjectName(NombreUnico(grid));
        grid->setProperty("Align", int(alClient));
        // An existing layout is kept and the grid joins it; a second layout on the same widget
        // would be refused by Qt.
        if (!target->layout()) {
            auto* layout = new QVBoxLayout(target);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        target->layout()->addWidget(grid);
        grid->SetOptions(grid->Options() | dgAlwaysShowEditor);
        grid->show();
    }
    grid->SetDataSource(source);
}

} // namespace

// Fields are handled in dataset order, and that order decides their places, since ColocarCampo
// looks at what is already there. Both extras are zeroed before the checks that can raise, and
// stay zero in grid mode.
void CrearCamposFromDataset(TDataSource* source, QWidget* container, bool modoRejilla, int,
                            int limiteColumna, int& anchoExtra, int& altoExtra, bool) {
    anchoExtra = 0;
    altoExtra = 0;
    TDataSet* ds = source ? source->DataSet() : nullptr;
    if (!ds || !ds->Active())
        throw Exception(QStringLiteral("Solo se puede crear los campos de introducida desde un "
                                       "dataset abierto (QelvoUtilsWin.CrearCamposFromDataset)"));
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    // Only a TIBCustomDataSet brings a dictionary. With other datasets there are no groups or
    // widths, so each field gets the default size and the page GetInsWinCtl picks without a group.
    TDicInterno* dic = ib ? ib->DicInterno() : nullptr;
    if (modoRejilla) {
        CrearRejilla(source, container, dic);
        return;
    }
    QObject* dueno = DuenoDe(container);
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* field = ds->Fields()[i];
        if (!field->Visible())
            continue;
        TCampo* campo = dic ? dic->FindCampo(field->FieldName()) : nullptr;
        QWidget* target = GetInsWinCtl(container, field, campo ? campo->NombreGrupo : QString());
        if (field->DataType() == ftMemo) {
            // A memo bound to its field, filling its container.
            auto* memo = new TQelDBMemo(target);
            memo->setObjectName(field->FieldName());
            memo->SetDataSource(source);
            memo->SetDataField(field->FieldName());
            // Needs the memo's parent, which its constructor has set. No extra size is reported
            // for a memo or picture, as it takes the size of its container.
            AlinearACliente(memo);
            memo->show();
            continue;
        }
        if (field->DataType() == ftGraphic) {
            // A picture bound to its field, filling its container as a memo does.
            auto* imagen = new TQelDBImage(target);
            imagen->setObjectName(field->FieldName());
            imagen->SetDataSource(source);
            imagen->SetDataField(field->FieldName());
            AlinearACliente(imagen);
            imagen->show();
            continue;
        }
        int w = 120, h = 20;
        // The size follows the first font up the parent chain that has a point size; Qt answers -1
        // for a font set in pixels, and such a level is passed over. A font of 8 points gives 120
        // x 20, one of 10 points 150 x 22.
        for (QWidget* c = container; c; c = c->parentWidget()) {
            if (c->font().pointSize() > 0) {
                w = 15 * c->font().pointSize();
                h = c->font().pointSize() + 12;
                break;
            }
        }
        // A positive width in the dictionary replaces the one derived from the font; the height
        // stays.
        if (campo && campo->Anchura > 0)
            w = campo->Anchura;
        const Lugar l = ColocarCampo(target, w, h, limiteColumna);
        auto* edit = new TQelDBEdit;
        Q_UNUSED(dueno);
        edit->SetDataSource(source);
        edit->SetDataField(field->FieldName());
        edit->setGeometry(l.x, l.y, w, h);
        edit->setFixedHeight(h);
        edit->SetReadOnlyColor(QApplication::palette().color(QPalette::Button));
        // The targets are not resized here, so each shortfall is measured against the present size
        // and the largest is kept. A target 200 wide whose fields reach 256 gives an `anchoExtra`
        // of 56.
        if (target->width() < l.derecha)
            anchoExtra = qMax(anchoExtra, l.derecha - target->width());
        if (target->height() < l.abajo)
            altoExtra = qMax(altoExtra, l.abajo - target->height());
        edit->setParent(target);
        // setParent leaves a widget hidden, so it is shown afterwards. From here on isHidden is
        // false even if the form itself is not on screen yet, and the next ColocarCampo counts
        // this edit as an obstacle.
        edit->show();
        auto* label = new TQelLabel(target);
        label->resize(120, label->height());
        QFont f = label->font();
        f.setPointSize(8);
        label->setFont(f);
        label->SetQelDBEdit(edit);
        label->SetDBEditCaption(QStringLiteral("FieldName"));
        label->show();
    }
}

namespace {

// The string escapes of a desktop entry's value: backslash, line break, tab, carriage return.
QString EscaparValorDesktop(QString v) {
    // The backslash has to go first: done later, it would double the backslashes that the other
    // replacements put in.
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    v.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    v.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return v;
}

} // namespace

// Desktop entries: an argument of Exec with a reserved character goes in double quotes, inside
// which ", `, $ and \ take a backslash; "%" is written "%%" everywhere (field codes); and the
// string escapes of every value apply on top, so each backslash is doubled once more.
QString CitarArgumentoDesktop(const QString& argumento) {
    // A percent sign is not in the set, so it alone does not bring quotes: 50% becomes 50%%. An
    // empty argument is quoted, or it would vanish from the command line.
    static const QString reservados = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool citar = argumento.isEmpty();
    for (QChar c : argumento)
        citar = citar || reservados.contains(c);
    QString s = argumento;
    s.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!citar)
        return s;
    // Two layers of escaping: a$b first becomes a\$b, and EscaparValorDesktop then makes it a\\$b
    // between the quotes. A single backslash ends up as four.
    QString out;
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return QLatin1Char('"') + EscaparValorDesktop(out) + QLatin1Char('"');
}

QString CrearAccesoDirectoEn(const QString& carpeta, const QString& nombre, const QString& destino,
                             const QStringList& argumentos) {
    QString fichero = nombre;
    // Only the file name loses its slashes, which would otherwise be read as folders; the entry's
    // Name keeps them. A name of A/B gives the file A_B.desktop.
    fichero.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString ruta = QDir(carpeta).filePath(fichero + QStringLiteral(".desktop"));
    QString exec = CitarArgumentoDesktop(destino);
    for (const QString& a : argumentos)
        exec += QLatin1Char(' ') + CitarArgumentoDesktop(a);
    const auto valor = EscaparValorDesktop;
    QString texto = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=") +
                    valor(nombre) + QStringLiteral("\nExec=") + exec + QStringLiteral("\nPath=") +
                    valor(QFileInfo(destino).absolutePath()) + QStringLiteral("\nTerminal=false\n");
    QDir().mkpath(carpeta);
    // A failed Open is not raised on the spot: Commit runs in either case, and its answer decides
    // whether the error goes out.
    TAtomicFile f(ruta);
    if (f.Open())
        f.Device()->write(texto.toUtf8());
    if (!f.Commit())
        throw Exception(QStringLiteral("No se puede crear el fichero ") + ruta +
                        QStringLiteral(": ") + f.ErrorString());
    // Adds the owner's execute bit to the permissions the file already has, instead of replacing
    // them.
    QFile::setPermissions(ruta, QFile::permissions(ruta) | QFile::ExeOwner);
    return ruta;
}

QString CrearAccesoDirecto(const QString& nombre, const QString& destino,
                           const QStringList& argumentos) {
    return CrearAccesoDirectoEn(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                                nombre, destino, argumentos);
}

// ---- menus -----------------------------------------------------------------------------------

namespace {

// The merge group of a top-level item: its "GroupIndex" or its menu's, else 0.
int GrupoDe(const QAction* a) {
    // The item's own property wins over its menu's. FindCreateMenu sets it on the item, while a
    // menu built elsewhere may carry it on the QMenu.
    QVariant g = a->property("GroupIndex");
    if (!g.isValid() && a->menu())
        g = a->menu()->property("GroupIndex");
    return g.isValid() ? g.toInt() : 0;
}

// Takes out one ampersand only: &Archivo becomes Archivo, but A && B becomes A & B, which is how
// such an item must be written in a path.
QString SinPrimerAmpersand(QString caption) {
    const int i = caption.indexOf(QLatin1Char('&'));
    if (i >= 0)
        caption.remove(i, 1);
    return caption;
}

// The widget that holds the sub-items of `item` (a menu bar, a menu, or an item's menu, made
// when `crear` and missing).
QWidget* NivelDe(QObject* item, bool crear) {
    if (auto* a = qobject_cast<QAction*>(item)) {
        if (!a->menu() && crear) {
            // QAction::setMenu does not take ownership, so the new menu is given the action's
            // parent widget to delete it.
            auto* padre = qobject_cast<QWidget*>(a->parent());
            auto* m = new QMenu(a->text(), padre);
            a->setMenu(m);
        }
        return a->menu();
    }
    return qobject_cast<QWidget*>(item);
}

// The copy is a snapshot: later changes to the source's text, visibility or enabled state do not
// reach it. `dueno` owns the copies and menus of every depth, so they last as long as it does.
QAction* CopiarItem(QAction* origen, QWidget* dueno) {
    auto* copia = new QAction(origen->text(), dueno);
    copia->setObjectName(origen->objectName());
    copia->setSeparator(origen->isSeparator());
    copia->setVisible(origen->isVisible());
    copia->setEnabled(origen->isEnabled());
    copia->setShortcut(origen->shortcut());
    copia->setIcon(origen->icon());
    // The guarded pointer turns null when the source is deleted, and the copy then does nothing
    // when triggered.
    QPointer<QAction> fuente(origen);
    QObject::connect(copia, &QAction::triggered, copia, [fuente] {
        if (fuente)
            fuente->trigger();
    });
    if (QMenu* sub = origen->menu()) {
        auto* menu = new QMenu(copia->text(), dueno);
        for (QAction* a : sub->actions())
            menu->addAction(CopiarItem(a, dueno));
        copia->setMenu(menu);
    }
    return copia;
}

} // namespace

// Walks one level per part of the path. With "/" as delimiter, Archivo/Exportar finds or makes
// Archivo at the root, then Exportar in its menu, and answers Exportar. A path without parts
// answers null.
QAction* FindCreateMenu(QObject* root, const QString& path, QChar delimitador) {
    if (!root || delimitador.isNull())
        throw Exception(QStringLiteral(
            "FindCreateMenu error: parámeter \"root\" es nulo o delimitador vacío."));
    const bool raizEsMenu = qobject_cast<QMenuBar*>(root) || qobject_cast<QMenu*>(root);
    QObject* actual = root;
    QAction* item = nullptr;
    QString resto = path;
    QString token;
    while (GetTokenS(resto, token, QString(delimitador), QChar())) {
        // The menu of an item is made only when another part follows, so the last item of the path
        // stays without one unless it had it already.
        QWidget* nivel = NivelDe(actual, true);
        // Reached when the root is neither an action nor a widget; the answer is then null.
        if (!nivel)
            break;
        item = nullptr;
        for (QAction* a : nivel->actions())
            if (SinPrimerAmpersand(a->text()) == token) {
                item = a;
                break;
            }
        if (!item) {
            item = new QAction(token, nivel);
            // Only the first level below a menu or menu bar gets a group, because FusionarMenu
            // compares top-level items alone.
            if (raizEsMenu && actual == root)
                item->setProperty("GroupIndex", 3);
            nivel->addAction(item);
        }
        actual = item;
    }
    return item;
}

void FusionarMenu(QWidget* destino, QWidget* origen, int grupo) {
    if (!destino || !origen)
        return;
    // With destination groups 0, 3, 9 and `grupo` 3, the copies go before the 9. Null stands for
    // the end, as insertAction appends when it has no item to go before.
    QAction* antes = nullptr;
    for (QAction* a : destino->actions())
        if (GrupoDe(a) > grupo) {
            antes = a;
            break;
        }
    // Turns true at the first item of the group, and the first item of another group after it ends
    // the copy. Source groups 0, 3, 3, 5, 3 thus give two copies, not three.
    bool enRacha = false;
    for (QAction* a : origen->actions()) {
        if (GrupoDe(a) != grupo) {
            if (enRacha)
                break;
            continue;
        }
        enRacha = true;
        // Inserting each copy before the same item keeps the order of the source.
        destino->insertAction(antes, CopiarItem(a, destino));
    }
}

// ---- clipboard -------------------------------------------------------------------------------

bool PegarDelPortapapeles(QObject* destino) {
    const QMimeData* datos = QGuiApplication::clipboard()->mimeData();
    if (!destino || !datos || !datos->hasImage())
        return false;
    // A picture another program put there as a file's bytes is decoded within the budget of
    // every picture; one put there by this program is a picture already.
    QImage imagen;
    bool leida = false;
    // The first format present decides, in this order. If its bytes cannot be decoded, `leida` is
    // still set, so the picture is not fetched through imageData and the paste answers false.
    for (const char* tipo : {"image/png", "image/bmp", "image/jpeg"})
        if (datos->hasFormat(QLatin1String(tipo))) {
            imagen = LeerImagen(datos->data(QLatin1String(tipo))).Imagen;
            leida = true;
            break;
        }
    if (!leida)
        imagen = qvariant_cast<QImage>(datos->imageData());
    if (imagen.isNull())
        return false;
    if (auto* label = qobject_cast<QLabel*>(destino)) {
        label->setPixmap(QPixmap::fromImage(imagen));
        return true;
    }
    // Looks among the properties declared by the class: a dynamic property named "Picture" does
    // not count.
    const QMetaObject* mo = destino->metaObject();
    const int i = mo->indexOfProperty("Picture");
    if (i < 0 || !mo->property(i).isWritable())
        return false;
    const QMetaType tipo = mo->property(i).metaType();
    if (tipo == QMetaType::fromType<QImage>())
        return destino->setProperty("Picture", imagen);
    if (tipo == QMetaType::fromType<QPixmap>())
        return destino->setProperty("Picture", QPixmap::fromImage(imagen));
    return false;
}

// ---- sizes -----------------------------------------------------------------------------------

namespace {

// Hidden on purpose (a window not shown yet counts as visible).
bool Oculto(const QWidget* w) {
    // isHidden alone is also true for a child that was never shown. Qt sets the second attribute
    // when show or hide is called, so both together mean that someone hid it.
    return w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

TAlign AlineacionDe(const QWidget* control) {
    const QVariant v = control ? control->property("Align") : QVariant();
    // A property that is no number converts to 0, which is alNone, and a number outside the enum
    // falls back to alNone below.
    const int a = v.isValid() ? v.toInt() : int(alNone);
    return a >= alNone && a <= alCustom ? TAlign(a) : alNone;
}

// Works from the leaves up: each child is measured by the same function, the results are combined
// by alignment, and then the control's own size and minimums are applied.
QSize TamanoContenido(QWidget* control, bool ignorarPropio) {
    int ancho = 0, alto = 0;
    // Pages other than the current one are hidden by the stack, yet the tab widget must have room
    // for them, so they are still measured.
    if (!control || (Oculto(control) && !EsHojaDe(control)))
        return {0, 0};
    const TAlign propia = AlineacionDe(control);
    auto* pc = qobject_cast<QTabWidget*>(control);
    if (propia != alNone) {
        QList<QWidget*> hijos;
        // Pages have to be asked from the tab widget, because its direct children are the stack
        // and the bar.
        if (pc) {
            for (int i = 0; i < pc->count(); ++i)
                hijos << pc->widget(i);
        } else if (!qobject_cast<QAbstractItemView*>(control)) {
            hijos = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        }
        int clienteW = 0, clienteH = 0, ladoW = 0, ladoH = 0, bandaW = 0, bandaH = 0, libreW = 0,
            libreH = 0;
        for (QWidget* hijo : hijos) {
            const bool hoja = EsHojaDe(hijo);
            if (hijo->isWindow() || (Oculto(hijo) && !hoja))
                continue;
            const QSize t = TamanoContenido(hijo, false);
            switch (hoja ? alClient : AlineacionDe(hijo)) {
            case alClient:
                clienteW = qMax(clienteW, t.width());
                clienteH = qMax(clienteH, t.height());
                break;
            // Sides stand next to each other, so their present widths add up while the tallest
            // need counts. Bands at top and bottom do the same with the axes swapped.
            case alLeft:
            case alRight:
                ladoW += hijo->width();
                ladoH = qMax(ladoH, t.height());
                break;
            case alTop:
            case alBottom:
                bandaW = qMax(bandaW, t.width());
                bandaH += hijo->height();
                break;
            default:
                libreW = qMax(libreW, hijo->x() + t.width());
                libreH = qMax(libreH, hijo->y() + t.height());
            }
        }
        // With sides of 50, a client of 200, a band of 220 and a free child reaching 240, the
        // width is max(50 + 200, 220, 240) = 250. Band heights are added to the taller of client
        // and sides.
        ancho = qMax(qMax(ladoW + clienteW, bandaW), libreW);
        alto = qMax(bandaH + qMax(clienteH, ladoH), libreH);
        if (pc && pc->count() > 0) {
            QWidget* primera = pc->widget(0);
            // The frame can be taken as tab widget minus page only when the first page has a width
            // but no height; otherwise a flat allowance is added. An extent of zero gets no
            // addition, so empty pages ask for nothing.
            if (primera->width() <= 0 || primera->height() > 0) {
                if (alto > 0)
                    alto += 30; // the tabs
            } else {
                // A first page without height: the tab widget's frame around the pages.
                if (ancho > 0)
                    ancho = pc->width() + ancho - primera->width();
                if (alto > 0)
                    alto = pc->height() + alto - primera->height();
            }
        }
    }
    auto* edit = qobject_cast<TQelDBEdit*>(control);
    // The button's width is added on top of the edit's own width and of its minimum width.
    const int boton = edit ? edit->ButtonWidth() : 0;
    // An alNone control keeps both its own sizes. A band keeps its height but takes the width its
    // children need, a side the reverse, and a client control takes both from its children.
    if (!ignorarPropio) {
        if (propia == alNone || propia == alTop || propia == alBottom)
            alto = control->height();
        if (propia == alNone || propia == alLeft || propia == alRight)
            ancho = control->width() + boton;
    }
    // The minimums act as a floor even when `ignorarPropio` is set.
    if (control->minimumWidth() > ancho)
        ancho = control->minimumWidth() + boton;
    if (control->minimumHeight() > alto)
        alto = control->minimumHeight();
    return {ancho, alto};
}

// ---- pictures --------------------------------------------------------------------------------

namespace {

// Indexed by the number of the TClaseGrafico value, so the entries must stay in the order of that
// enum.
const char* kFormatos[] = {"", "BMP", "PNG", "ICO", "JPG"};

} // namespace

TClaseGrafico ClaseGraficoDeArchivo(const QString& fichero) {
    // A known extension settles the class without opening the file, so the file need not exist and
    // its content is not compared with its name.
    const QString ext = QFileInfo(fichero).suffix().toUpper();
    if (ext == QLatin1String("BMP"))
        return cgBitmap;
    if (ext == QLatin1String("PNG"))
        return cgPNG;
    if (ext == QLatin1String("ICO"))
        return cgIcono;
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        return cgJPEG;
    QFile f(fichero);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se puede abrir el fichero ") + fichero +
                          QStringLiteral(": ") + f.errorString());
    return ClaseGraficoDeStream(f);
}

TClaseGrafico ClaseGraficoDeStream(QIODevice& stream) {
    QByteArray cabecera;
    // A sequential device cannot seek back, so its bytes are only peeked at. Others are read from
    // the start, wherever they stood before.
    if (stream.isSequential()) {
        cabecera = stream.peek(8);
    } else {
        stream.seek(0);
        cabecera = stream.read(8);
        stream.seek(0);
    }
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    if (cabecera.startsWith("BM"))
        return cgBitmap;
    if (cabecera == png)
        return cgPNG;
    if (cabecera.startsWith("\xFF\xD8"))
        return cgJPEG;
    // Icons end up here as well, since no test above recognises them; cgIcono comes only from the
    // extension. A header shorter than eight bytes cannot equal the PNG signature but may still
    // match the two shorter ones.
    return cgNinguna;
}

std::unique_ptr<TGrafico> CrearGrafico(TClaseGrafico clase) {
    if (clase == cgNinguna)
        return nullptr;
    return std::make_unique<TGrafico>(clase);
}

const char* TGrafico::Formato() const {
    return kFormatos[int(clase_)];
}

bool TGrafico::Cargar(QIODevice& stream) {
    // Decodes into a local result first, so a failed read leaves the picture held so far in place.
    TImagenLeida leida = LeerImagen(stream, Formato());
    if (!leida.Ok())
        return false;
    imagen_ = std::move(leida.Imagen);
    return true;
}

// The format comes from the class and not from the stream's name. False when Qt has no writer for
// it or the picture cannot be written.
bool TGrafico::Guardar(QIODevice& stream) const {
    QImageWriter escritor(&stream, Formato());
    return escritor.write(imagen_);
}
