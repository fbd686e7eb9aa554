/*
 * Loads a catalogue of commands and the per-form menu definitions from the database, then lays
 * them over a form's real menus and buttons. A command travels as text: it is parsed over a
 * catalogue entry and written back as what differs from that entry. For a form, the definitions
 * found under its name and class chain are copied, merged, resolved into a tree and stored under
 * the form's object name; the tree then gives shortcuts to existing controls and creates missing
 * entries. A click goes back through that stored menu to OnComando. Commands must be loaded before
 * menu rows, and a menu resolved before it is applied. Separate code merges a child's menu bar
 * into the main one and undoes it through marks left on the actions.
 */
#include "framework_ui/menus/qelappmenus.h"

#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>

namespace {

// Carries the item as a raw pointer; the TQelFormMenu owns the item, so the value is good no
// longer than that menu.
const char* const kItemProperty = "qelFormMenuItem";
// Set on a child's entry while it stands in the main bar; MezclarMenus removes exactly the entries
// with this mark.
const char* const kMergedProperty = "qelMenuMezclado";
// Set on a main bar entry that the merge itself hid, so that undoing does not reveal entries that
// were hidden before.
const char* const kHiddenByMergeProperty = "qelOcultoPorMezcla";
// An item of a replaced main menu shown at the end of the child's menu that replaces it, and the
// separator put before such items.
const char* const kLentProperty = "qelPrestadoPorMezcla";

// Example: a"b becomes "a""b".
QString Entrecomillado(QString s) {
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Values that would not parse back unchanged are written quoted, inner quotes doubled.
QString Citar(const QString& value) {
    // An empty value stays unquoted; this test also keeps front() and back() from being called on
    // an empty string.
    bool needs = value.isEmpty() ? false
                                 : (value.front().isSpace() || value.front().unicode() < 32 ||
                                    value.back().isSpace() || value.back().unicode() < 32);
    // The separators and quote characters given to the parser in PartirTexto must all be listed
    // here: a value a;b has to go out as "a;b" or it would come back as two items.
    for (QChar c : value) {
        if (c == u';' || c == u'=' || c == u'"' || c == u'\'') {
            needs = true;
            break;
        }
    }
    return needs ? Entrecomillado(value) : value;
}

// Quotes name and value apart, splitting at the first "=". X=a;b becomes X="a;b", and A=b=c
// becomes A="b=c", so the first "=" outside quotes is still the one that separates them.
QString LineaCitada(const QString& linea) {
    int eq = linea.indexOf(QLatin1Char('='));
    if (eq < 0)
        return Citar(linea);
    // "NAME=" with nothing after it would read back as "NAME".
    if (eq == linea.size() - 1)
        return Entrecomillado(linea);
    return Citar(linea.left(eq)) + QLatin1Char('=') + Citar(linea.mid(eq + 1));
}

// Whether a part written first reads back as itself: the reader takes a text whose first ":" is
// its second character as a "G:"/"T:" prefix, and after a prefix a first item without "=" as
// the table name.
bool CabezaSegura(const QString& part, bool trasPrefijo) {
    // Example: after "T:", a first item ABC would be read as NOMBRE_TABLA=ABC instead of as an
    // extra line.
    if (trasPrefijo)
        return ExtractWordN(part, 1, ";", false).contains(QLatin1Char('='));
    // Example: a first item A:b would be taken for a prefix "A:", which the constructor rejects
    // with an exception.
    return part.indexOf(QLatin1Char(':')) != 1;
}

// Splits at ";" with both quote characters honoured. Citar and LineaCitada write for this reader,
// so a change of separator or quotes here has to be made there too.
QStringList PartirTexto(const QString& texto) {
    TStringList list;
    StringToList(texto, &list, true, true, ";", "\"'", QLatin1Char('='), false);
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list[i];
    return out;
}

// "X" and "X=" both give an empty value. The command constructor therefore passes the whole item,
// not the two halves, to AddParametro.
void Partir(const QString& item, QString& name, QString& value) {
    int eq = item.indexOf(QLatin1Char('='));
    name = eq < 0 ? item : item.left(eq);
    value = eq < 0 ? QString() : item.mid(eq + 1);
}

// Removes each "&", so entries that differ just in their mnemonic, such as "&File" and "File",
// compare equal.
QString SinAmpersand(QString s) {
    return s.remove(QLatin1Char('&'));
}

// The merge group of a menu bar entry: its "GroupIndex" property or its menu's, else 0.
int Grupo(const QAction* a) {
    QVariant g = a->property("GroupIndex");
    if (!g.isValid() && a->menu())
        g = a->menu()->property("GroupIndex");
    return g.isValid() ? g.toInt() : 0;
}

} // namespace

// ---- TQelComando -----------------------------------------------------------------------------

TQelComando::TQelComando(TQelAppMenus* appMenus) : appMenus_(appMenus) {}

// Reads the text in layers, each overriding the one before: the catalogue command named by
// ID_COMANDO, then the prefix, then the explicit items in their order. An unsupported prefix
// raises an exception; an item with an unrecognised name is kept as an extra line.
TQelComando::TQelComando(TQelAppMenus* appMenus, const QString& texto) : appMenus_(appMenus) {
    QString resto = texto;
    QString prefijo;
    // Example: "t:CLIENTES;SQL=x" gives prefijo "T:" and the rest "NOMBRE_TABLA=CLIENTES;SQL=x",
    // hence kind 2 for that table. With "T:FORM=F" the first item already has "=", so nothing is
    // put before it.
    if (resto.indexOf(QLatin1Char(':')) == 1) {
        prefijo = resto.left(2).toUpper();
        if (prefijo != QLatin1String("T:") && prefijo != QLatin1String("G:"))
            throw Exception(QStringLiteral("Indicador ") + prefijo +
                            QStringLiteral(" no soportado"));
        resto = resto.mid(2);
        if (!ExtractWordN(resto, 1, ";", false).contains(QLatin1Char('=')))
            resto = QStringLiteral("NOMBRE_TABLA=") + resto;
    }
    const QStringList items = PartirTexto(resto);
    for (const QString& item : items) {
        QString name, value;
        Partir(item, name, value);
        // The base is sought in a pass of its own because Assign overwrites all the fields:
        // wherever ID_COMANDO stands in the text, the other items must be applied after it. The
        // first ID_COMANDO decides; an id that is not a number or is not in the catalogue leaves
        // the command without a base.
        if (name.compare(QLatin1String("ID_COMANDO"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            int id = value.trimmed().toInt(&ok);
            if (ok && appMenus_) {
                if (TQelComando* base = appMenus_->FindComando(id))
                    Assign(*base);
            }
            break;
        }
    }
    // Comes after the base, whose kind it replaces, and before the items, so that an explicit
    // FORM_TIPO still has the last word.
    if (prefijo == QLatin1String("G:"))
        SetFormTipo(1);
    else if (prefijo == QLatin1String("T:"))
        SetFormTipo(2);
    for (const QString& item : items) {
        QString name, value;
        Partir(item, name, value);
        // Already used above; without this skip it would end up among the extra lines.
        if (name.compare(QLatin1String("ID_COMANDO"), Qt::CaseInsensitive) == 0)
            continue;
        // These names are compared with case, unlike ID_COMANDO: "form=F" is stored as an extra
        // line and does not set the form.
        if (name == QLatin1String("APP"))
            SetApp(value);
        else if (name == QLatin1String("FORM"))
            SetForm(value);
        else if (name == QLatin1String("COMP"))
            SetComp(value);
        else if (name == QLatin1String("FORM_TIPO")) {
            // A value that is not a number or lies outside 0 to 255 is ignored, and the kind from
            // the prefix or the base stays.
            bool ok = false;
            int v = value.trimmed().toInt(&ok);
            if (ok && v >= 0 && v <= 255)
                SetFormTipo(v);
        } else if (name == QLatin1String("NOMBRE_TABLA"))
            SetNombreTabla(value);
        else if (name == QLatin1String("SQL"))
            SetSql(value);
        else if (name == QLatin1String("SOLO_LECTURA"))
            SetSoloLectura(value == QLatin1String("S"));
        else if (name == QLatin1String("MOSTRAR_TODO"))
            SetMostrarTodo(value == QLatin1String("S"));
        else
            AddParametro(item);
    }
}

TQelComando::~TQelComando() = default;

// Leaves appMenus_ in place, so the command can still look up a base later. An id of -1 means no
// catalogue entry, as ComoTexto looks for a base from 0 upwards.
void TQelComando::Clear() {
    id_ = -1;
    app_.clear();
    form_.clear();
    comp_.clear();
    parametros_.clear();
    formTipo_ = 0;
    nombreTabla_.clear();
    sql_.clear();
    soloLectura_ = mostrarTodo_ = false;
    Cambiado();
}

// Copies the id as well. A copy of a catalogue command thus keeps that command as its base, and
// ComoTexto writes just the later differences.
void TQelComando::Assign(const TQelComando& o) {
    if (&o == this)
        return;
    appMenus_ = o.appMenus_;
    id_ = o.id_;
    app_ = o.app_;
    form_ = o.form_;
    comp_ = o.comp_;
    parametros_ = o.parametros_;
    formTipo_ = o.formTipo_;
    nombreTabla_ = o.nombreTabla_;
    sql_ = o.sql_;
    soloLectura_ = o.soloLectura_;
    mostrarTodo_ = o.mostrarTodo_;
    Cambiado();
}

// Defines a setter that calls Cambiado on a real change alone. ComoTexto hands out texto_ as long
// as it is not empty, so a new field that appears in the text needs to go through Cambiado too.
#define QEL_SETTER(Name, field, Type)                                                              \
    void TQelComando::Set##Name(Type v) {                                                          \
        if (field != v) {                                                                          \
            field = v;                                                                             \
            Cambiado();                                                                            \
        }                                                                                          \
    }
QEL_SETTER(Id, id_, int)
QEL_SETTER(App, app_, const QString&)
QEL_SETTER(Form, form_, const QString&)
QEL_SETTER(Comp, comp_, const QString&)
QEL_SETTER(FormTipo, formTipo_, int)
QEL_SETTER(NombreTabla, nombreTabla_, const QString&)
QEL_SETTER(Sql, sql_, const QString&)
QEL_SETTER(SoloLectura, soloLectura_, bool)
QEL_SETTER(MostrarTodo, mostrarTodo_, bool)
#undef QEL_SETTER

void TQelComando::AddParametro(const QString& linea) {
    // Repeated lines are kept, also when the base brought the same one. Their order matters, since
    // ComoTexto writes them in it.
    parametros_ << linea;
    Cambiado();
}

void TQelComando::SetParametros(const QStringList& lineas) {
    parametros_ = lineas;
    Cambiado();
}

QString TQelComando::GetTexto() {
    return ComoTexto(false);
}
QString TQelComando::GetTextoConPrefijo() {
    return ComoTexto(true);
}

// Writes the command so that the constructor can read it back. A command of the catalogue is just
// its id; another one with a base is the id plus its differences; one without a base is written in
// full. One text is cached, for one of the two prefix variants, so asking for them in turn
// rebuilds it, as does an empty result.
QString TQelComando::ComoTexto(bool conPrefijo) {
    if (!texto_.isEmpty() && textoConPrefijo_ == conPrefijo)
        return texto_;
    // Null for a command with no menus object, with a negative id or with an id the catalogue
    // lacks; everything that is set is then written out.
    TQelComando* base = (appMenus_ && id_ >= 0) ? appMenus_->FindComando(id_) : nullptr;
    QString t;
    // Example: catalogue command 12 gives "ID_COMANDO=12" in both variants, without a prefix,
    // because the reader takes the kind from the base.
    if (base == this) {
        t = QStringLiteral("ID_COMANDO=") + QString::number(id_);
    } else {
        QStringList parts;
        QStringList lineas; // the extra line behind each part; empty for a field's own part
        auto add = [&](const QString& part, const QString& linea = QString()) {
            parts << part;
            lineas << linea;
        };
        // Adds a text field unless it is empty or equals the base's value, which the reader copies
        // from the base anyway.
        auto texto = [&](const char* name, const QString& v, const QString& vb) {
            if (!v.isEmpty() && (!base || v != vb))
                add(QLatin1String(name) + QLatin1Char('=') + Citar(v));
        };
        // Goes first, which also gives the text a head that needs no rearranging: it contains "="
        // and has no ":" as second character.
        if (base)
            add(QStringLiteral("ID_COMANDO=") + QString::number(id_));
        texto("APP", app_, base ? base->app_ : QString());
        texto("FORM", form_, base ? base->form_ : QString());
        texto("COMP", comp_, base ? base->comp_ : QString());
        // Example: kind 2 over a base of kind 1 gives the prefix "T:" when prefixes are wanted,
        // else the item FORM_TIPO=2. Kind 5 gives FORM_TIPO=5 in both variants.
        const bool tipoDistinto = formTipo_ != 0 && (!base || formTipo_ != base->formTipo_);
        // Only kinds 1 and 2 have a prefix; any other kind keeps its item.
        const bool prefijo = tipoDistinto && conPrefijo && (formTipo_ == 1 || formTipo_ == 2);
        const QString tipo = QStringLiteral("FORM_TIPO=") + QString::number(formTipo_);
        if (tipoDistinto && !prefijo)
            add(tipo);
        texto("NOMBRE_TABLA", nombreTabla_, base ? base->nombreTabla_ : QString());
        if (soloLectura_ && (!base || !base->soloLectura_))
            add(QStringLiteral("SOLO_LECTURA=S"));
        if (mostrarTodo_ && (!base || !base->mostrarTodo_))
            add(QStringLiteral("MOSTRAR_TODO=S"));
        // Lines the base already has, compared without case, are left out, since the reader starts
        // with the base's lines and would otherwise hold them twice.
        for (const QString& linea : parametros_) {
            if (base && base->parametros_.contains(linea, Qt::CaseInsensitive))
                continue;
            add(LineaCitada(linea), linea);
        }
        texto("SQL", sql_, base ? base->sql_ : QString());
        // An extra line that would not read back first gives its place to a field's part (the
        // extra lines keep their order); without one, the kind goes first after a prefix, and
        // otherwise an empty first item (which the reader skips) keeps the line from the front.
        bool itemVacio = false;
        // Examples: with A:b as the one extra line, a command that has SQL=x gives "SQL=x;A:b";
        // without another field it gives ";A:b", where the colon is no longer the second
        // character. With prefix "T:" and the one line ABC the result is "T:FORM_TIPO=2;ABC".
        if (!parts.isEmpty() && !CabezaSegura(parts.front(), prefijo)) {
            qsizetype j = 1;
            while (j < parts.size() && !(lineas[j].isEmpty() && CabezaSegura(parts[j], prefijo)))
                ++j;
            if (j < parts.size())
                parts.move(j, 0);
            else if (prefijo)
                parts.prepend(tipo);
            else
                itemVacio = true;
        }
        t = parts.join(QLatin1Char(';'));
        if (itemVacio)
            t.prepend(QLatin1Char(';'));
        if (prefijo)
            t = (formTipo_ == 1 ? QStringLiteral("G:") : QStringLiteral("T:")) + t;
    }
    // Both members are set together: the test at the top trusts texto_ just for the variant
    // recorded beside it.
    texto_ = t;
    textoConPrefijo_ = conPrefijo;
    return t;
}

// ---- TQelFormMenuItem ------------------------------------------------------------------------

TQelFormMenuItem* TQelFormMenuItem::GetHijo(int index) const {
    if (index < 0 || index >= hijos.size())
        throw Exception(QStringLiteral("GetHijos index fuera del rango (%1)").arg(index));
    return hijos[index];
}

QObject* TQelFormMenuItem::GetControl(int index) const {
    // A valid index can still return null: controls holds guarded pointers, which empty themselves
    // when the control is destroyed.
    if (index < 0 || index >= controls.size())
        throw Exception(QStringLiteral("GetControls index fuera del rango (%1)").arg(index));
    return controls[index].data();
}

void TQelFormMenuItem::AddHijo(TQelFormMenuItem* hijo) {
    // Inserts before the first child with a higher orden, so equals keep the order in which they
    // arrive: adding a second 20 to 10, 20, 30 puts it between 20 and 30.
    auto it = std::find_if(hijos.begin(), hijos.end(),
                           [&](TQelFormMenuItem* h) { return h->orden > hijo->orden; });
    hijos.insert(it, hijo);
}

// Does not copy hijos: those pointers lead to items of the source menu. The children of a copy
// come from TQelFormMenu::Resolve.
void TQelFormMenuItem::Assign(const TQelFormMenuItem& o) {
    appMenus = o.appMenus;
    codigo = o.codigo;
    tipo = o.tipo;
    perteneceA = o.perteneceA;
    raiz = o.raiz;
    orden = o.orden;
    etiqueta = o.etiqueta;
    // A source without a shortcut leaves the target's own shortcut, and where it came from,
    // untouched.
    if (o.shortCut != 0) {
        shortCut = o.shortCut;
        atajoPropio = o.atajoPropio;
    }
    idComando = o.idComando;
    comando = o.comando;
    esFijo = o.esFijo;
    visible = o.visible;
    controls = o.controls;
}

// ---- TQelFormMenu ----------------------------------------------------------------------------

TQelFormMenuItem* TQelFormMenu::GetItem(int index) const {
    // Returns null outside the range, whereas GetHijo and GetControl raise an exception.
    return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

// Upper-cases just the argument, so codigo has to be stored in upper case for an item to be found.
TQelFormMenuItem* TQelFormMenu::FindItem(const QString& codigo) const {
    const QString c = codigo.toUpper();
    for (const auto& item : items_)
        if (item->codigo == c)
            return item.get();
    return nullptr;
}

// Items live on the heap, so pointers to them in hijos and in the shortcut index survive growth of
// items_. The new item has no code yet; the caller fills it in.
TQelFormMenuItem* TQelFormMenu::Add() {
    items_.push_back(std::make_unique<TQelFormMenuItem>());
    items_.back()->appMenus = appMenus_;
    indiceAtajos_.reset();
    return items_.back().get();
}

void TQelFormMenu::SetItemByCode(const QString& codigo, const TQelFormMenuItem& item) {
    // This comparison respects case although FindItem does not, so a lower-case code passes here
    // when the item carries the same one.
    if (codigo != item.codigo)
        throw Exception(QStringLiteral("Error interno en SetItemByCode: No coincide el código "
                                       "dado (%1) con el código del elemento (%2)")
                            .arg(codigo, item.codigo));
    TQelFormMenuItem* target = FindItem(codigo);
    if (!target)
        target = Add();
    target->Assign(item);
}

// Destroys the present items, so pointers to them held elsewhere become invalid. The new ones have
// no children until Resolve is called.
void TQelFormMenu::Assign(const TQelFormMenu& other) {
    if (&other == this)
        return;
    appMenus_ = other.appMenus_;
    items_.clear();
    for (const auto& item : other.items_)
        Add()->Assign(*item);
    // Needed when the other menu is empty: Add, which also drops the index, then never runs, and
    // the index would keep pointers to destroyed items.
    indiceAtajos_.reset();
}

// Adds just the codes that are missing, so the definition merged first wins. AplicarMenus relies
// on this by going from the form's name to its class and then to the ancestors.
void TQelFormMenu::Merge(const TQelFormMenu& other) {
    for (const auto& item : other.items_)
        if (!FindItem(item->codigo))
            Add()->Assign(*item);
    indiceAtajos_.reset();
}

namespace {
// Settles visibility from the leaves upwards. An item stays visible if it is fixed, has a command
// or has a visible child; a submenu whose entries all disappear therefore disappears too. Below an
// invisible item nothing is examined.
bool Asentar(TQelFormMenuItem* item, int nivel) {
    // Levels 0 to 20 are accepted; the limit ends a recursion that would otherwise go on until the
    // stack runs out.
    if (nivel > 20)
        throw Exception(QStringLiteral("Posiblemente hay un búcle en la definición de los menús"));
    if (!item->visible)
        return false;
    bool hijoVisible = false;
    // The call stands to the left of || on purpose: the other way round, the children after the
    // first visible one would be skipped and keep their unsettled flag.
    for (TQelFormMenuItem* h : item->hijos)
        hijoVisible = Asentar(h, nivel + 1) || hijoVisible;
    item->visible = hijoVisible || item->esFijo || item->comando;
    return item->visible;
}
} // namespace

// Rebuilds the tree from perteneceA. Clearing hijos first allows a second run without doubled
// children, but visibility is just ever lowered here, so hidden items do not come back.
void TQelFormMenu::Resolve() {
    for (auto& item : items_)
        item->hijos.clear();
    for (auto& item : items_) {
        if (item->perteneceA.isEmpty())
            continue;
        // An item whose parent code is not found hangs nowhere. It is no root either, as its
        // perteneceA is not empty, so AplicarMenus does not reach it.
        if (TQelFormMenuItem* padre = FindItem(item->perteneceA)) {
            padre->AddHijo(item.get());
            // Reads the parent's flag as it stands at this moment. A grandchild handled before its
            // parent may keep its own flag, but the walks in Asentar and TAplicador stop at the
            // invisible parent above it.
            if (!padre->visible)
                item->visible = false;
        }
    }
    for (auto& item : items_)
        if (item->perteneceA.isEmpty())
            Asentar(item.get(), 0);
}

// Finds a visible control for a key combination. `kind` is compared with atajoPropio as a number:
// 0 asks for items where it is false, such as those whose shortcut came from a database row, and 1
// for the rest.
QObject* TQelFormMenu::FindShortCut(int shortCut, int kind) {
    if (!indiceAtajos_) {
        // Built at the first search after a reset, from the items that have both a shortcut and a
        // control at that time.
        indiceAtajos_ = std::make_unique<QList<TQelFormMenuItem*>>();
        for (auto& item : items_)
            if (item->shortCut != 0 && !item->controls.isEmpty())
                indiceAtajos_->append(item.get());
    }
    QObject* result = nullptr;
    for (TQelFormMenuItem* item : *indiceAtajos_) {
        if (item->shortCut != shortCut || int(item->atajoPropio) != kind)
            continue;
        // The break leaves just this inner loop. Within an item the first visible control counts;
        // among several matching items the last one with a visible control is returned.
        for (const auto& c : item->controls) {
            if (c && EsVisible(c)) {
                result = c;
                break;
            }
        }
    }
    return result;
}

// ---- TQelAppMenus ----------------------------------------------------------------------------

TQelAppMenus::TQelAppMenus(TQelDB* db, const QString&, QObject* parent) : QObject(parent) {
    // Without a database the catalogue starts empty and can be filled through AddComando and
    // FormMenuParaCodigo.
    if (!db)
        return;
    TQelQueryLease q(*db, TQelQueryKind::ReadOnly);
    // The join limits the commands to those of the application of the current connection, plus
    // those that name no application.
    q->SetSQLText(QStringLiteral(
        "select a.ID, a.COD_APLICACION, a.COD_FORM, a.COD_FORM_COMPONENT, a.COMANDO_CRUDO, "
        "a.NOMBRE_TABLA, a.SQL, a.SOLO_LECTURA, a.MOSTRAR_TODO, b.ES_INFORME, b.ES_CABLINDET "
        "from Z_COMANDO a join Z_CONEXION c on ((a.COD_APLICACION = c.COD_APLICACION) or "
        "(a.COD_APLICACION is null)) and c.ID_CONEXION = CURRENT_CONNECTION left join "
        "Z_FORM_TIPO b on a.COD_FORM_TIPO = b.CODIGO order by a.ID"));
    q->Open();
    auto s = [&](const char* name) { return q->FieldByName(QLatin1String(name))->AsString(); };
    for (; !q->Eof(); q->Next()) {
        auto c = std::make_unique<TQelComando>(this);
        c->SetId(q->FieldByName(QStringLiteral("ID"))->AsInteger());
        c->SetApp(s("COD_APLICACION"));
        c->SetForm(s("COD_FORM"));
        c->SetComp(s("COD_FORM_COMPONENT"));
        c->SetParametros(PartirTexto(s("COMANDO_CRUDO")));
        // Kinds 1 and 2 are the ones the prefixes "G:" and "T:" stand for. The first column wins
        // when both say "S".
        if (s("ES_INFORME") == QLatin1String("S"))
            c->SetFormTipo(1);
        else if (s("ES_CABLINDET") == QLatin1String("S"))
            c->SetFormTipo(2);
        c->SetNombreTabla(s("NOMBRE_TABLA"));
        c->SetSql(s("SQL"));
        c->SetSoloLectura(s("SOLO_LECTURA") == QLatin1String("S"));
        c->SetMostrarTodo(s("MOSTRAR_TODO") == QLatin1String("S"));
        comandos_.push_back(std::move(c));
    }
    q->Close();
    // Runs after the commands are in comandos_, because each menu row resolves its command with
    // FindComando.
    q->SetSQLText(QStringLiteral("select * from Z_GET_MENUS(null)"));
    q->Open();
    QString anterior;
    TQelFormMenu* menu = nullptr;
    bool primero = true;
    for (; !q->Eof(); q->Next()) {
        const QString codForm = s("S_COD_FORM").toUpper();
        // Starts a menu when the form code changes. `primero` covers a first row with an empty
        // code, which would equal the still empty `anterior` and leave menu null. A code that
        // comes back after other rows continues its existing menu.
        if (primero || codForm != anterior) {
            primero = false;
            anterior = codForm;
            formClases_ << codForm + QLatin1Char('=') + s("S_NOMBRE_CLASE");
            menu = FindFormMenuByCode(codForm);
            if (!menu) {
                formMenus_.emplace_back(codForm, std::make_unique<TQelFormMenu>(this));
                menu = formMenus_.back().second.get();
            }
        }
        const QString codigo = s("S_COD_FORM_COMP").toUpper();
        // A second row with the same code overwrites the item, except that an empty shortcut
        // column leaves the earlier shortcut.
        TQelFormMenuItem* item = menu->FindItem(codigo);
        if (!item)
            item = menu->Add();
        item->codigo = codigo;
        item->tipo = s("S_COD_FORM_COMP_TIPO").toUpper();
        item->perteneceA = s("S_PERTENECE_A").toUpper();
        item->raiz = s("S_RAIZ").toUpper();
        item->orden = q->FieldByName(QStringLiteral("S_ORDEN"))->AsInteger();
        item->etiqueta = s("S_ETIQUETA");
        TField* idc = q->FieldByName(QStringLiteral("S_ID_COMANDO"));
        // A null column must become -1, since 0 could be the id of a command.
        item->idComando = idc->IsNull() ? -1 : idc->AsInteger();
        item->comando = FindComando(item->idComando);
        item->esFijo = s("S_ES_FIJO") == QLatin1String("S");
        item->visible = s("S_VISIBLE") == QLatin1String("S");
        const QString atajo = s("S_SHORTCUT");
        if (!atajo.isEmpty()) {
            item->shortCut = TextToShortCut(atajo);
            item->atajoPropio = false;
        }
    }
}

TQelAppMenus::~TQelAppMenus() = default;

void TQelAppMenus::AddComando(std::unique_ptr<TQelComando> comando) {
    comandos_.push_back(std::move(comando));
}

// Finds or creates the definition for a code; `clase` is recorded just when the menu is created.
TQelFormMenu* TQelAppMenus::FormMenuParaCodigo(const QString& codigo, const QString& clase) {
    const QString c = codigo.toUpper();
    if (TQelFormMenu* m = FindFormMenuByCode(c))
        return m;
    formClases_ << c + QLatin1Char('=') + clase;
    formMenus_.emplace_back(c, std::make_unique<TQelFormMenu>(this));
    return formMenus_.back().second.get();
}

namespace {
// The menu stored under `key` (compared in upper case), null when there is none.
TQelFormMenu* MenuDe(const std::vector<std::pair<QString, std::unique_ptr<TQelFormMenu>>>& menus,
                     const QString& key) {
    const QString c = key.toUpper();
    for (const auto& [name, menu] : menus)
        if (name == c)
            return menu.get();
    return nullptr;
}
} // namespace

// Searches the raw definitions, keyed by form code. MenuPorNombre searches the resolved copies
// that AplicarMenus stores by object name.
TQelFormMenu* TQelAppMenus::FindFormMenuByCode(const QString& codigo) const {
    return MenuDe(formMenus_, codigo);
}

TQelFormMenu* TQelAppMenus::MenuPorNombre(const QString& nombre) const {
    return MenuDe(formMenusPorNombre_, nombre);
}

TQelFormMenu* TQelAppMenus::FindFormMenuByName(const QString& nombre) const {
    return MenuPorNombre(nombre);
}

// Does not replace an entry: MenuDe returns the first match, so a second menu under the same name
// would not be found.
void TQelAppMenus::AddMenuPorNombre(const QString& nombre, std::unique_ptr<TQelFormMenu> menu) {
    formMenusPorNombre_.emplace_back(nombre.toUpper(), std::move(menu));
}

// Returns the first match, so a command added later under a used id stays hidden behind the
// earlier one. The catalogue keeps ownership.
TQelComando* TQelAppMenus::FindComando(int id) const {
    for (const auto& c : comandos_)
        if (c->Id() == id)
            return c.get();
    return nullptr;
}

void TQelAppMenus::EjecutarComando(QObject* sender) {
    auto* action = qobject_cast<QAction*>(sender);
    if (!action) {
        Trace(tlTrace, QStringLiteral("Tipo del objeto: ") +
                           QString::fromLatin1(sender ? ClassNameOf(sender) : "nil"));
        return;
    }
    // The item is looked up again by the object names of form and action. Renaming either one
    // after AplicarMenus makes the lookup fail, and the click then does nothing.
    QWidget* form = GetFormDe(action);
    if (!form || form->objectName().isEmpty() || action->objectName().isEmpty())
        return;
    TQelFormMenu* menu = FindFormMenuByName(form->objectName());
    TQelFormMenuItem* item = menu ? menu->FindItem(action->objectName()) : nullptr;
    if (item && item->comando && OnComando)
        OnComando(action, item->comando->GetTexto());
}

// ---- AplicarMenus ----------------------------------------------------------------------------

QStringList CadenaFormulario(const QObject* form) {
    QStringList chain;
    if (!form)
        return chain;
    // Example: a form Foo_1 of class TFoo, derived from TQelFormBase, gives Foo_1, [TFoo],
    // [TQelFormBase]; the walk ends at QWidget. The most specific code comes first, as Merge
    // needs.
    chain << form->objectName();
    for (const QMetaObject* mo = form->metaObject(); mo; mo = mo->superClass()) {
        const QString name = QString::fromLatin1(mo->className());
        if (name.startsWith(QLatin1Char('Q')))
            break; // Qt's own classes are not framework classes
        chain << QLatin1Char('[') + name + QLatin1Char(']');
    }
    return chain;
}

namespace {

// Holds plain pointers for one run of AplicarMenus. It walks the resolved items beside the form's
// real entries and matches or creates them level by level.
struct TAplicador {
    TQelAppMenus* menus;
    QWidget* form;

    // Gives the item's shortcut to the control and records the control in the item. With
    // AplicarAtajos off nothing is recorded, and FindShortCut has nothing to find.
    void AplicarAtajo(TQelFormMenuItem* item, QObject* comp) {
        if (!menus->AplicarAtajos)
            return;
        if (item->shortCut == 0) {
            // An item without a shortcut takes over the one its action already has; of a sequence
            // of several combinations just the first is kept.
            if (auto* a = qobject_cast<QAction*>(comp); a && !a->shortcut().isEmpty())
                item->shortCut = a->shortcut()[0].toCombined();
        }
        if (item->shortCut == 0)
            return;
        if (auto* a = qobject_cast<QAction*>(comp)) {
            a->setShortcut(QKeySequence(QKeyCombination::fromCombined(item->shortCut)));
            // With this context Qt fires the shortcut only while a widget holding the action has
            // the focus.
            a->setShortcutContext(Qt::WidgetShortcut);
        } else if (auto* b = qobject_cast<QAbstractButton*>(comp)) {
            // A button gets no Qt shortcut, just the key in its caption; FindShortCut can find it
            // through the controls list.
            b->setText(b->text() + QStringLiteral(" (") + ShortCutToText(item->shortCut) +
                       QLatin1Char(')'));
        }
        item->controls << QPointer<QObject>(comp);
    }

    static QList<QAction*> Entradas(QObject* padre) {
        if (auto* w = qobject_cast<QWidget*>(padre))
            return w->actions();
        if (auto* a = qobject_cast<QAction*>(padre))
            return a->menu() ? a->menu()->actions() : QList<QAction*>();
        return {};
    }

    // Searches depth first through the submenus. `codigo` must be in upper case already, as just
    // the entry's name is converted.
    static QAction* BuscarPorNombre(QObject* padre, const QString& codigo) {
        for (QAction* a : Entradas(padre)) {
            if (a->objectName().toUpper() == codigo)
                return a;
            if (QAction* r = BuscarPorNombre(a, codigo))
                return r;
        }
        return nullptr;
    }

    // Creates the entry for an item inside a widget or below an action; null for another kind of
    // parent. The form is the parent of the new menus and actions, so they go when it does.
    QObject* Crear(QObject* padre, TQelFormMenuItem* item) {
        // Invisible children do not count, otherwise an entry could open an empty menu.
        bool conHijos = std::any_of(item->hijos.begin(), item->hijos.end(),
                                    [](TQelFormMenuItem* h) { return h->visible; });
        QAction* action = nullptr;
        QWidget* contenedor = qobject_cast<QWidget*>(padre);
        if (auto* a = qobject_cast<QAction*>(padre)) {
            // An entry that so far was a plain action becomes a submenu when its first child is
            // created.
            if (!a->menu()) {
                auto* m = new QMenu(form);
                m->setObjectName(a->objectName() + QStringLiteral("_menu"));
                a->setMenu(m);
            }
            contenedor = a->menu();
        }
        if (!contenedor)
            return nullptr;
        if (conHijos) {
            auto* m = new QMenu(item->etiqueta, form);
            m->setObjectName(item->codigo);
            action = m->menuAction();
        } else {
            action = new QAction(item->etiqueta, form);
        }
        action->setObjectName(item->codigo);
        action->setProperty(kItemProperty, QVariant::fromValue<void*>(item));
        TQelAppMenus* model = menus;
        // The action is the context object, so the connection ends with it. The model is captured
        // as a plain pointer and has to outlive the clicks.
        QObject::connect(action, &QAction::triggered, action,
                         [model, action]() { model->EjecutarComando(action); });
        QAction* antes = nullptr;
        if (qobject_cast<QMenuBar*>(contenedor)) {
            // A menu of the bar takes its row's order as merge group and goes before the first
            // menu of a higher group: the rows place it among the form's own menus.
            action->setProperty("GroupIndex", item->orden);
            // Example: with groups 0, 10 and 20 in the bar, a row of order 15 goes before 20. With
            // no higher group `antes` stays null and the entry is appended, as it is in containers
            // other than a menu bar.
            for (QAction* a : contenedor->actions())
                if (Grupo(a) > item->orden) {
                    antes = a;
                    break;
                }
        }
        contenedor->insertAction(antes, action);
        return action;
    }

    // Matches an item with a real entry and then goes down into its children: a fixed item by name
    // first, then by label, and as a last resort a new entry.
    void Entradas(QObject* padre, TQelFormMenuItem* item) {
        if (!item->visible)
            return;
        QObject* entrada = nullptr;
        if (item->esFijo)
            entrada = BuscarPorNombre(padre, item->codigo);
        if (!entrada) {
            // The label match lets a row extend a menu the form already has. It also finds entries
            // created by an earlier run on the same form, which are therefore not created twice.
            for (QAction* a : Entradas(padre))
                if (SinAmpersand(a->text()) == SinAmpersand(item->etiqueta)) {
                    entrada = a;
                    break;
                }
        }
        if (!entrada && !item->esFijo)
            entrada = Crear(padre, item);
        // Reached by a fixed item the form does not have: it is never created, and its whole
        // subtree is left out.
        if (!entrada)
            return;
        AplicarAtajo(item, entrada);
        for (TQelFormMenuItem* h : item->hijos)
            Entradas(entrada, h);
    }
};

} // namespace

// Returns the form's resolved menu, or null when the form has no object name or no definition
// fits. The form must have its final name and its controls before the call.
TQelFormMenu* AplicarMenus(TQelAppMenus* menus, QWidget* form) {
    if (!menus || !form || form->objectName().isEmpty())
        return nullptr;
    TQelFormMenu* def = menus->MenuPorNombre(form->objectName());
    if (def) {
        // A stored menu is used again without looking at the definitions, so later changes to
        // those do not show. Controls from the earlier run are dropped so that they are not
        // recorded beside the new ones.
        for (int i = 0; i < def->Count(); ++i)
            def->GetItem(i)->controls.clear();
    } else {
        std::unique_ptr<TQelFormMenu> nuevo;
        for (const QString& codigo : CadenaFormulario(form)) {
            if (codigo.isEmpty())
                continue;
            TQelFormMenu* m = menus->FindFormMenuByCode(codigo);
            if (!m)
                continue;
            if (!nuevo) {
                nuevo = std::make_unique<TQelFormMenu>(menus);
                // Works on copies: resolving visibility and recording controls must not alter the
                // definition, which other forms may share.
                nuevo->Assign(*m);
            } else {
                nuevo->Merge(*m);
            }
        }
        if (!nuevo)
            return nullptr;
        nuevo->Resolve();
        // Taken before the move. Moving the unique_ptr leaves the menu at its address, so def and
        // the child pointers remain valid.
        def = nuevo.get();
        menus->AddMenuPorNombre(form->objectName(), std::move(nuevo));
    }
    // The form's own menus and buttons, by upper-case name.
    QList<QObject*> componentes;
    for (QObject* o : form->findChildren<QObject*>()) {
        if (qobject_cast<QMenuBar*>(o) || qobject_cast<QMenu*>(o) ||
            qobject_cast<QAbstractButton*>(o))
            componentes << o;
    }
    TAplicador ap{menus, form};
    for (int i = 0; i < def->Count(); ++i) {
        TQelFormMenuItem* item = def->GetItem(i);
        // Just fixed roots start a walk, because a root stands for a component the form itself
        // must provide; the items below are reached through hijos.
        if (!item->perteneceA.isEmpty() || !item->visible || !item->esFijo)
            continue;
        for (QObject* comp : componentes) {
            if (comp->objectName().toUpper() != item->codigo)
                continue;
            ap.AplicarAtajo(item, comp);
            // A button takes part with its shortcut alone; menu bars and menus also receive the
            // item's children.
            if (qobject_cast<QMenuBar*>(comp) || qobject_cast<QMenu*>(comp))
                for (TQelFormMenuItem* h : item->hijos)
                    ap.Entradas(comp, h);
        }
    }
    return def;
}

// ---- Merging menu bars -----------------------------------------------------------------------

void MezclarMenus(QMenuBar* principal, QMenuBar* hijo) {
    // Undoes the previous merge before making a new one, so calls need no pairing; a null `hijo`
    // just restores the main bar.
    if (!principal)
        return;
    for (QAction* a : principal->actions()) {
        if (a->property(kMergedProperty).toBool()) {
            principal->removeAction(a);
            a->setProperty(kMergedProperty, false);
            // Lent actions are merely taken out of the child's menu, as they belong to the main
            // window's menu. The separator was created by that child menu for the merge, so it is
            // deleted.
            if (QMenu* menu = a->menu())
                for (QAction* x : menu->actions())
                    if (x->property(kLentProperty).toBool()) {
                        menu->removeAction(x);
                        x->setProperty(kLentProperty, false);
                        if (x->isSeparator() && x->parent() == menu)
                            delete x;
                    }
        } else if (a->property(kHiddenByMergeProperty).toBool()) {
            a->setVisible(true);
            a->setProperty(kHiddenByMergeProperty, false);
        }
    }
    if (!hijo)
        return;
    for (QAction* a : hijo->actions()) {
        const int g = Grupo(a);
        QAction* antes = nullptr;
        for (QAction* m : principal->actions()) {
            // Skips entries inserted in this same call. Otherwise a second child entry of the same
            // group would hide the first.
            if (m->property(kMergedProperty).toBool())
                continue;
            // Example: with groups 0, 5 and 9 in the main bar, a child entry of group 5 hides the
            // 5 and goes before the 9. A second child entry of group 5 finds nothing visible to
            // replace and lands after the first.
            if (Grupo(m) == g && m->isVisible()) {
                m->setVisible(false);
                m->setProperty(kHiddenByMergeProperty, true);
                // The replaced menu's own items (the main window's options and exit) stay
                // reachable at the end of the child's menu.
                if (a->menu() && m->menu()) {
                    bool separado = false;
                    for (QAction* x : m->menu()->actions()) {
                        if (!x->isVisible() || x->isSeparator())
                            continue;
                        // Added at the first item really lent, so a menu with nothing visible to
                        // lend leaves no stray separator.
                        if (!separado) {
                            QAction* sep = a->menu()->addSeparator();
                            sep->setProperty(kLentProperty, true);
                            separado = true;
                        }
                        // The same action now stands in both menus; addAction does not change its
                        // parent, so state and handlers stay shared.
                        a->menu()->addAction(x);
                        x->setProperty(kLentProperty, true);
                    }
                }
            }
            // Keeps the first entry of a higher group. Without one, insertAction receives null and
            // appends at the end.
            if (!antes && Grupo(m) > g)
                antes = m;
        }
        a->setProperty(kMergedProperty, true);
        principal->insertAction(antes, a);
    }
}

int TextToShortCut(const QString& text) {
    // A text Qt does not know gives an unknown key; one shortcut is one key combination.
    const QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Gives 0, the mark for no shortcut, also for an empty text and for a sequence such as
    // "Ctrl+K, Ctrl+C", whose count is 2.
    if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
        return 0;
    return seq[0].toCombined();
}

QString ShortCutToText(int shortCut) {
    // Meant for display: the native form can differ by platform and language, while TextToShortCut
    // reads the portable one.
    return shortCut == 0 ? QString()
                         : QKeySequence(QKeyCombination::fromCombined(shortCut))
                               .toString(QKeySequence::NativeText);
}
