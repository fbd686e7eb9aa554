#pragma once
// TFormChild: the MDI child window every browse, selection and document form derives from. It
// brings the child menu and tool bar, whose commands run the main data module's shared actions
// by name, a status bar (active field, test-mode mark, progress text), the optional accept and
// cancel buttons, and the extra menu items that the data dictionary defines per dataset: each
// runs its statement against the dataset's connection and shows what it returned.

#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/forms/formbase.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTimer;
class TDataSet;
class TField;
class TQelDataSource;
class TDSetsRefresco;

// One extra menu item bound to a dataset command. The dataset is followed: once it is destroyed
// the item runs nothing.
class TMenuAdicional : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<QString(TDataSet* dataSet, const QString& comando)>;
    // Raises "TMenuAdicional.Create error interno: uno de los parámetros es vacío o nulo." when
    // an argument is missing.
    TMenuAdicional(QAction* item, THandler handler, const QString& comando, TDataSet* dataSet);
    QAction* Item() const { return item_; }
    TDataSet* DataSet() const;
    const QString& Comando() const { return comando_; }
    // The handler's answer; empty when the dataset is gone or there is no handler.
    QString Ejecutar();

private:
    QPointer<QAction> item_;
    THandler handler_;
    QString comando_;
    QPointer<QObject> dataSet_;
};

class TFormChild : public TFormBase {
    Q_OBJECT
public:
    explicit TFormChild(QObject* owner = nullptr);
    ~TFormChild() override;

    void FormCreate() override;
    void AfterConstruction() override;
    void DoAbrirDataset(TDataSet* dataSet) override;
    void PonerTitulo() override;
    // A form closed while a record is being typed asks whether to save it (PreguntarGuardar);
    // a form that goes away (closed to be freed) removes its refresh registration rows.
    void DoClose(TCloseAction& action) override;
    // The records being typed in the form: those with nothing typed are given up; for the others
    // the user is asked "¿Quiere guardar los cambios?": yes leaves them to be saved, no gives
    // them up. Nothing happens without a record being typed.
    void PreguntarGuardar();

    // Runs `comando` as a statement on the dataset's database and transaction: parameters from
    // the dataset's fields of the same name (null without one), then one line per non-null
    // output column "<label>: <value>"; "Listo" when nothing came back. Commits nothing.
    virtual QString DoMenusAdicionales(TDataSet* dataSet, const QString& comando);
    // Shows `texto` in the progress panel of the status bar at once.
    virtual void PonerTextoEstado(const QString& texto);

    // Refresh through other connections (modules/refresco.cpp). AddDSetRefresco registers a
    // Firebird dataset for its table (`tabla`, else the dataset's own) in Z_CONEXION_REFRESCO
    // under this connection and the form's name; BorrarRefrescos removes the form's rows and
    // forgets the register; RefrescarDataSet takes "TABLA;conditions" and arms the timer when
    // a condition is new. A form named with more than 60 characters registers nothing.
    virtual void AddDSetRefresco(TDataSet* dataSet, const QString& tabla);
    virtual void BorrarRefrescos();
    virtual void RefrescarDataSet(const QString& texto);
    // The refresh timer's tick: commits (retaining) the register's transactions and re-reads the
    // rows; waits one second while a registered dataset is being edited.
    void TimRefrescoTimer();
    TDSetsRefresco* Refrescos();

    // The category tree beside a grid (TQelDBTreeView over the grid's dataset) as the dataset's
    // dictionary defines it; none when it defines none. See forms/panelfiltro.h.
    virtual QWidget* CrearArbolCategorias(QWidget* grid);
    // The filter panel above a grid: the rows of the related table of the dictionary's filter
    // field; choosing one filters the grid. See forms/panelfiltro.h.
    virtual void CrearPanelFiltro(QWidget* grid);

    // Components of the form.
    TPanel* PanelBase() const { return panelBase_; }
    TPanel* PanelTop() const { return panelTop_; }
    TPanel* PanelLeft() const { return panelLeft_; }
    TPanel* PanelCenter() const { return panelCenter_; }
    TPanel* PanelRight() const { return panelRight_; }
    TPanel* PanelBottom() const { return panelBottom_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    QLabel* PanelEstado(int index) const;
    QToolBar* ToolBarChild() const { return toolBar_; }
    QMenuBar* ChildMenu() const { return childMenu_; }
    // A menu item (or menu's item) of the child menu by component name; null when none.
    QAction* Item(const QString& name) const;
    // Binds a handler to an item of the child menu ("Calcular1", "Confirmar1", ...); an item of
    // the "Registro" menu without one is hidden when the form is created.
    QAction* AsignarHandler(const QString& item, std::function<void()> handler);
    QPushButton* BtnAceptar() const { return btnAceptar_; }
    QPushButton* BtnCancelar() const { return btnCancelar_; }
    QTimer* TimRefresco() const { return timRefresco_; }
    const std::vector<std::unique_ptr<TMenuAdicional>>& MenusAdicionales() const {
        return menusAdicionales_;
    }

    // The handler of an extra menu item: asks, runs, shows a non-empty result.
    void MenuAdicionalClick(QAction* sender);
    // Inverts the category-tree setting and stores it for the current user.
    void Arboldecategorias1Click();
    // Archivo > Cerrar: after PreguntarGuardar, the form's accept, which closes it whatever view
    // it shows.
    void Cerrar1Click();
    // The tree widths kept in the form's placement storage ("<name>.Width").
    void XMLPropStorageRestoreProperties() override;
    void XMLPropStorageSavingProperties() override;

protected:
    // The hook for the form's layout storage: the key "<App>\Formularios\<form>".
    QString ClaveRegistroForm() const;
    bool ConstruyendoPanelFiltro() const { return construyendoPanelFiltro_; }
    // True while Archivo > Cerrar runs the accept: views that Aceptar switches between give way.
    bool Cerrando() const { return cerrando_; }

private:
    // Holds the building flag while it filters.
    friend void AplicarFiltroDesdeFila(QWidget* form, TQelDataSource* dataSource, TField* field,
                                       TDataSet* filterTable);
    void CrearComponentes();
    void MenusDelDiccionario();
    QAction* NuevaAccion(QMenu* menu, const char* name, const QString& caption,
                         const QString& shortcut, const char* accion);

    TPanel* panelBase_ = nullptr;
    TPanel* panelTop_ = nullptr;
    TPanel* panelLeft_ = nullptr;
    TPanel* panelCenter_ = nullptr;
    TPanel* panelRight_ = nullptr;
    TPanel* panelBottom_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* paneles_[3] = {nullptr, nullptr, nullptr};
    QToolBar* toolBar_ = nullptr;
    QMenuBar* childMenu_ = nullptr;
    QPushButton* btnAceptar_ = nullptr;
    QPushButton* btnCancelar_ = nullptr;
    QTimer* timRefresco_ = nullptr;
    bool construyendoPanelFiltro_ = false;
    bool cerrando_ = false;
    std::vector<std::unique_ptr<TMenuAdicional>> menusAdicionales_;
    TDSetsRefresco* refrescos_ = nullptr;
    bool destruyendo_ = false;
};
