#pragma once
// Menus and commands from the database. Each company connection loads the commands of Z_COMANDO
// and the menu rows of Z_GET_MENUS into one TQelAppMenus; AplicarMenus finds the rows that apply
// to a form (by its name, then by its class chain "[TFormChild]" ...), attaches them to the
// form's menus and buttons, creates the missing QActions and QMenus and applies the shortcuts.
//
// Shortcuts: an int of QKeyCombination (0 none). Actions show their shortcut but only fire it
// as Qt::WidgetShortcut (inside their own menu); the form's key handling dispatches shortcuts
// through FindShortCut, so Qt never sees two active actions with one shortcut.

#include "platform/rtl/stringlist.h"
#include "platform/rtl/tobject.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QMenuBar;
class QWidget;
class TQelAppMenus;
class TQelDB;

// A command: a text of name=value items separated by ";", with an optional "T:" / "G:" prefix.
class TQelComando : public TObject {
    QEL_TOBJECT(TQelComando, TObject)
public:
    explicit TQelComando(TQelAppMenus* appMenus = nullptr);
    // Raises "Indicador <prefix> no soportado" for a prefix other than "T:" and "G:".
    TQelComando(TQelAppMenus* appMenus, const QString& texto);
    ~TQelComando() override;

    void Clear();
    void Assign(const TQelComando& other);

    TQelAppMenus* AppMenus() const { return appMenus_; }
    int Id() const { return id_; }
    void SetId(int v);
    const QString& App() const { return app_; }
    void SetApp(const QString& v);
    const QString& Form() const { return form_; }
    void SetForm(const QString& v);
    const QString& Comp() const { return comp_; }
    void SetComp(const QString& v);
    int FormTipo() const { return formTipo_; }
    void SetFormTipo(int v);
    const QString& NombreTabla() const { return nombreTabla_; }
    void SetNombreTabla(const QString& v);
    const QString& Sql() const { return sql_; }
    void SetSql(const QString& v);
    bool SoloLectura() const { return soloLectura_; }
    void SetSoloLectura(bool v);
    bool MostrarTodo() const { return mostrarTodo_; }
    void SetMostrarTodo(bool v);
    // Extra parameter lines (name=value); change them through AddParametro to keep Texto right.
    const QStringList& Parametros() const { return parametros_; }
    void AddParametro(const QString& linea);
    void SetParametros(const QStringList& lineas);

    // The command text with "FORM_TIPO=" for the kind; with the "G:"/"T:" prefix (kinds 1 and
    // 2; other kinds keep "FORM_TIPO="). Either reads back through the constructor as the same
    // command: an extra line that would read as a prefix or as the table name is not written
    // first.
    QString GetTexto();
    QString GetTextoConPrefijo();

private:
    QString ComoTexto(bool conPrefijo);
    void Cambiado() { texto_.clear(); }

    TQelAppMenus* appMenus_ = nullptr;
    int id_ = -1;
    QString app_, form_, comp_;
    QStringList parametros_;
    int formTipo_ = 0;
    QString nombreTabla_, sql_;
    bool soloLectura_ = false;
    bool mostrarTodo_ = false;
    QString texto_;
    bool textoConPrefijo_ = false;
};

class TQelFormMenuItem {
public:
    TQelAppMenus* appMenus = nullptr;
    QString codigo;     // upper case
    QString tipo;       // upper case
    QString perteneceA; // upper case; empty for a root
    QString raiz;       // upper case
    int orden = 0;
    QString etiqueta;
    int shortCut = 0;
    bool atajoPropio = true;
    int idComando = -1;
    TQelComando* comando = nullptr;
    bool esFijo = false;
    bool visible = false;
    QList<TQelFormMenuItem*> hijos;    // sorted by orden, not owned
    QList<QPointer<QObject>> controls; // components carrying the item's shortcut

    TQelFormMenuItem* GetHijo(int index) const;
    int HijosCount() const { return int(hijos.size()); }
    QObject* GetControl(int index) const;
    int ControlsCount() const { return int(controls.size()); }
    void AddHijo(TQelFormMenuItem* hijo);
    // Copies every field but hijos; the shortcut only when the source has one.
    void Assign(const TQelFormMenuItem& other);
};

class TQelFormMenu {
public:
    explicit TQelFormMenu(TQelAppMenus* appMenus) : appMenus_(appMenus) {}
    TQelAppMenus* AppMenus() const { return appMenus_; }
    int Count() const { return int(items_.size()); }
    TQelFormMenuItem* GetItem(int index) const;
    TQelFormMenuItem* FindItem(const QString& codigo) const;
    TQelFormMenuItem* Add();
    void SetItemByCode(const QString& codigo, const TQelFormMenuItem& item);
    void Assign(const TQelFormMenu& other);
    void Merge(const TQelFormMenu& other);
    // Builds the tree (hijos) and settles visibility; raises "Posiblemente hay un búcle en la
    // definición de los menús" for an item more than 20 levels below its root.
    void Resolve();
    // kind 1: shortcuts taken from the components, 0: from the database. The first visible
    // control of the last matching item; null when none.
    QObject* FindShortCut(int shortCut, int kind);

private:
    TQelAppMenus* appMenus_;
    std::vector<std::unique_ptr<TQelFormMenuItem>> items_;
    std::unique_ptr<QList<TQelFormMenuItem*>> indiceAtajos_;
};

class TQelAppMenus : public QObject {
    Q_OBJECT
public:
    using TComandoEvent = std::function<void(QObject* sender, const QString& texto)>;

    TQelAppMenus(TQelDB* db, const QString& texto, QObject* parent = nullptr);
    ~TQelAppMenus() override;

    // Runs the command of a database menu item through OnComando.
    void EjecutarComando(QObject* sender);
    TQelFormMenu* FindFormMenuByCode(const QString& codigo) const;
    TQelFormMenu* FindFormMenuByName(const QString& nombre) const;
    TQelComando* FindComando(int id) const;
    // The form code = class name lines, in the order met.
    const QStringList& FormClases() const { return formClases_; }

    TComandoEvent OnComando;
    bool AplicarAtajos = false;

    // Used by AplicarMenus.
    TQelFormMenu* MenuPorNombre(const QString& nombre) const;
    void AddMenuPorNombre(const QString& nombre, std::unique_ptr<TQelFormMenu> menu);
    // Adds a command (the model owns it); for models built in code.
    void AddComando(std::unique_ptr<TQelComando> comando);
    TQelFormMenu* FormMenuParaCodigo(const QString& codigo, const QString& clase);

private:
    std::vector<std::pair<QString, std::unique_ptr<TQelFormMenu>>> formMenus_;
    std::vector<std::pair<QString, std::unique_ptr<TQelFormMenu>>> formMenusPorNombre_;
    std::vector<std::unique_ptr<TQelComando>> comandos_;
    QStringList formClases_;
};

// The chain of codes a form's definitions are looked up by: its name, then "[" + class + "]" for
// its class and each framework ancestor.
QStringList CadenaFormulario(const QObject* form);
// Applies the model to a form; returns the form's definition or null.
TQelFormMenu* AplicarMenus(TQelAppMenus* menus, QWidget* form);

// Merges the top-level menus of a child's menu bar into the main menu bar by group index
// (QObject property "GroupIndex", 0 when absent): child menus replace the main menus of their
// group, and the visible items of a replaced menu follow the child menu's own after a separator
// (the main window's options and exit stay in "Archivo"). Menus merged before are taken out
// first; a null child only restores the main bar.
void MezclarMenus(QMenuBar* principal, QMenuBar* hijo);

// Shortcut text ("Ctrl+E") to the framework's shortcut value and back; 0 for a text that names
// no single key combination.
int TextToShortCut(const QString& text);
QString ShortCutToText(int shortCut);
