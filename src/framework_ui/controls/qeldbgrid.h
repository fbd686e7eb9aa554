#pragma once
// Module qeldbgrid: TQelDBGrid, the one data-aware grid of the framework.
//
// A QTableView over TQelDBGridModel (qeldbgridmodel.h): the rows of its data source's dataset
// read by number as the view scrolls, the dataset's cursor moved only when the user moves the
// current row. On top of that it keeps the framework's rules: keys whose effect the fields and
// datasets decide through named properties (Salto, GranTabla, OjearCampo, DelayPost,
// InsercionManual, OnSeleccionOk), lookups that the main window offers and opens, the post when
// the user leaves a field, row colours from columns of the row, column set-up from the data
// dictionary, selection of a record into a field of another dataset (CampoRel), copying the
// previous record's value, clipboard copy and export column lists, the quick-filter row, long
// texts in the text pop-up, search and column dialogs, sorting by a title click and scrolling
// together with a second grid.
//
// Editors: one per kind, created once per grid and named (qeldbgriddelegates.h).

#include "framework_ui/controls/qeldbgridmodel.h"

#include <QList>
#include <QPointer>
#include <QTableView>
#include <functional>

class QLineEdit;
class QPainter;
class QWidget;
class TQelDBGrid;
class TQelDBGridDelegate;
class TQelStringCellEditor;
class TQelButtonCellEditor;
class TQelPickListCellEditor;
class TQelCompositeCellEditor;
class TQelRxDBGridDateEditor;
class TQelFiltroRapido;

enum TQelSyncAction { qsaBoth, qsaVertical, qsaHorizontal };

// Options of the grid.
enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,
    dgTitles = 1u << 1,
    dgIndicator = 1u << 2,
    dgColumnResize = 1u << 3,
    dgColLines = 1u << 4,
    dgRowLines = 1u << 5,
    dgTabs = 1u << 6,
    dgRowSelect = 1u << 7,
    dgAlwaysShowEditor = 1u << 8,
    dgAlwaysShowSelection = 1u << 9,
    dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11,
    dgMultiselect = 1u << 12,
    dgAnyButtonCanSelect = 1u << 13,
    // Insertion disabled: the grid itself never adds a record (Down past the last row, Insert).
    dgDisableInsert = 1u << 14,
};
using TDBGridOptions = unsigned;

// Options of the grid's tools.
enum TRxDBGridOption : unsigned {
    rdgAllowColumnsForm = 1u << 0,
    rdgAllowDialogFind = 1u << 1,
    rdgAllowQuickFilter = 1u << 2,
    rdgFilter = 1u << 3, // the quick-filter row is shown
    rdgAllowSortTitle = 1u << 4,
};
using TRxDBGridOptions = unsigned;

// A short-cut of the grid's tools; the grid keeps them all disabled (the tools are reached
// through the program's actions).
struct TRxDBGridKeyStroke {
    QString Command; // "FindDialog", "ColumnsDialog", "FilterRow", "SortDialog"
    int ShortCut = 0;
    bool Enabled = true;
};

using TQelCellClickEvent = std::function<void(TQelDBGrid* sender, TQelColumn* column)>;
using TQelGetCellPropsEvent =
    std::function<void(TQelDBGrid* sender, TField* field, QColor& background)>;
using TQelGridNotifyEvent = std::function<void(TQelDBGrid* sender)>;

class TQelDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ GetDataSource WRITE SetDataSource)
    Q_PROPERTY(TField* CampoRel READ CampoRel WRITE SetCampoRel)
    Q_PROPERTY(QString NombreCampoRojo READ NombreCampoRojo WRITE SetNombreCampoRojo)
    Q_PROPERTY(QString NombreCampoAzul READ NombreCampoAzul WRITE SetNombreCampoAzul)
    Q_PROPERTY(QString NombreCampoColor READ NombreCampoColor WRITE SetNombreCampoColor)
    Q_PROPERTY(bool UsarCheckBox READ UsarCheckBox WRITE SetUsarCheckBox)
    Q_PROPERTY(bool AlwaysShowEditor READ AlwaysShowEditor WRITE SetAlwaysShowEditor)
    Q_PROPERTY(TQelDBGrid* SyncGrid READ SyncGrid WRITE SetSyncGrid)
    Q_PROPERTY(int SyncAction READ SyncAction WRITE SetSyncAction)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TQelDBGrid(QWidget* parent = nullptr);
    ~TQelDBGrid() override;
    using QAbstractItemView::edit;
    // Room for the titles and three rows at least.
    QSize minimumSizeHint() const override;

    // ---- binding ----
    TDataSource* GetDataSource() const;
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    TQelDBGridModel* Model() const { return model_; }
    TDataLink* DataLink() const;

    // ---- properties ----
    TField* CampoRel() const { return campoRel_.data(); }
    void SetCampoRel(TField* field) { campoRel_ = field; }
    const QString& NombreCampoRojo() const { return campoRojo_; }
    void SetNombreCampoRojo(const QString& name);
    const QString& NombreCampoAzul() const { return campoAzul_; }
    void SetNombreCampoAzul(const QString& name);
    const QString& NombreCampoColor() const { return campoColor_; }
    void SetNombreCampoColor(const QString& name);
    bool UsarCheckBox() const { return usarCheckBox_; }
    void SetUsarCheckBox(bool value) { usarCheckBox_ = value; }
    // What UsarCheckBox starts as in grids made from now on (false unless the application says
    // otherwise at start-up: one that shows every yes/no column as a check box sets it once
    // instead of on each of its grids).
    static bool UsarCheckBoxPorDefecto();
    static void SetUsarCheckBoxPorDefecto(bool value);
    bool AlwaysShowEditor() const { return alwaysShowEditor_; }
    void SetAlwaysShowEditor(bool value) { alwaysShowEditor_ = value; }
    TQelDBGrid* SyncGrid() const { return syncGrid_.data(); }
    void SetSyncGrid(TQelDBGrid* grid) { syncGrid_ = grid; }
    int SyncAction() const { return syncAction_; }
    void SetSyncAction(int value) { syncAction_ = TQelSyncAction(value); }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    TDBGridOptions Options() const { return options_; }
    void SetOptions(TDBGridOptions value);
    TRxDBGridOptions OptionsRx() const { return optionsRx_; }
    void SetOptionsRx(TRxDBGridOptions value);
    QList<TRxDBGridKeyStroke>& KeyStrokes() { return keyStrokes_; }

    // Events. Setting a right- or middle-button handler lets that button select a cell.
    TQelCellClickEvent OnCellClick;
    const TQelCellClickEvent& OnRBtnCellClick() const { return onRBtnCellClick_; }
    void SetOnRBtnCellClick(TQelCellClickEvent handler);
    const TQelCellClickEvent& OnMBtnCellClick() const { return onMBtnCellClick_; }
    void SetOnMBtnCellClick(TQelCellClickEvent handler);
    // Kept for the forms that set it; the grid never raises it.
    TQelGetCellPropsEvent OnGetSelectedProps;
    // May change the background of an unselected data cell.
    TQelGetCellPropsEvent OnGetCellProps;
    TQelGridNotifyEvent OnDblClick;

    // ---- columns and selection ----
    int ColumnCount() const { return model_->ColumnCount(); }
    TQelColumn* Column(int index) const { return model_->Column(index); }
    // The selected column (-1 none) and its field.
    int SelectedIndex() const;
    void SetSelectedIndex(int column);
    TQelColumn* SelectedColumn() const { return Column(SelectedIndex()); }
    TField* SelectedField() const;
    // Shows the column settings again (visibility, widths, captions, editors).
    void AplicarColumnas();

    // ---- multiple selection (dgMultiselect): rows by bookmark, in the order they were chosen ----
    const QList<QByteArray>& SelectedRows() const { return seleccionadas_; }
    void SetSelectedRows(const QList<QByteArray>& rows);
    bool FilaSeleccionada(const QByteArray& bookmark) const {
        return seleccionadas_.contains(bookmark);
    }
    // Adds the current row to the selection, or takes it out (Ctrl+click, Ctrl+Space).
    void AlternarSeleccionActual();

    // ---- the framework's operations ----
    virtual void ConfigurarColumnas();
    virtual TField* GetCampoOjear() const;
    virtual bool IniciarEdicion();
    virtual bool CaracterValido(QChar key) const;
    virtual void PostAlSalir(TField* field);
    virtual QList<TField*> GetCampos() const;
    virtual int GetNumCampos() const;
    virtual void SincronizarFiltro();
    virtual int Ojear(bool filtrar);

    void EditarTextoCelda();
    void CopiarAnterior();
    void Seleccionar();
    // Every row to the clipboard as text; an empty list means every visible field.
    void CopiarAlPortapapeles(const QList<int>& columnas);
    // The text CopiarAlPortapapeles puts on the clipboard (the cursor comes back afterwards).
    QString TextoPortapapeles(const QList<int>& columnas);
    void FiltrarRapido();
    void MostrarTodo();
    QList<int> GetColumnasExportar(int max) const;
    void GetColumnasExportar(int max, QList<int>& columnas) const {
        columnas = GetColumnasExportar(max);
    }

    // ---- the grid's tools ----
    void MostrarBuscar();
    void MostrarColumnas();
    // Puts the columns `orden` (indexes now) in that order in the places they hold between them,
    // each visible or not as `visibles` says.
    void OrdenarColumnas(const QList<int>& orden, const QList<bool>& visibles);
    // Searches `texto` in a column from the row after the current one (from the first row when
    // `desdeInicio`); found: the cursor goes there. Case is ignored; `parcial` matches a part
    // of the cell's text.
    bool Buscar(int columna, const QString& texto, bool parcial, bool desdeInicio);
    // Orders the rows by a column (through the framework's data source): ascending first, then
    // descending, then as the dataset gives them.
    void OrdenarPorColumna(int columna);
    // The quick-filter row's texts by column while it is shown.
    QLineEdit* EditorFiltro(int columna) const;

    // The key-down rules; true when the key was consumed (no further handling).
    virtual bool TeclaAbajo(int key, Qt::KeyboardModifiers mods);
    // Moves the current cell the way the user does: posts on leaving, moves the dataset's
    // cursor, then the view. Raises what posting raises.
    void IrACelda(int row, int column);

    // Read-only by order of the main window, space-bar lookup allowed (see the grid's rules).
    bool SoloLecturaPrincipal() const { return soloLecturaPrincipal_; }
    bool OjearConEspacio() const { return ojearConEspacio_; }
    // The editor of each kind.
    TQelStringCellEditor* StringEditor() const { return stringEditor_; }
    TQelButtonCellEditor* ButtonEditor() const { return buttonEditor_; }
    TQelPickListCellEditor* PickListEditor() const { return pickListEditor_; }
    TQelCompositeCellEditor* CompositeEditor() const { return compositeEditor_; }
    TQelRxDBGridDateEditor* DateEditor() const { return dateEditor_; }
    // How many scroll steps this grid passed on to its SyncGrid.
    int ScrollsPasados() const { return scrollsPasados_; }
    // The cell editor open now, if any.
    QWidget* EditorAbierto() const;
    // Writes the open editor's text into its field (no-op without one).
    void GuardarEditor();

    // ---- what the cell editors hand to the grid ----
    // A key the grid decides: the key rules, then the grid's own movement.
    void TeclaDesdeEditor(int key, Qt::KeyboardModifiers mods);
    // A typed character: may turn "." into ","; false drops it.
    bool CaracterEditor(QChar& ch);
    // The editor's text changed: the record goes into edit state; when the record refuses, the
    // editor shows the stored value again and the refusal is shown once.
    void EditorCambiado();
    // The button of a button or lookup editor.
    void BotonEditorPulsado();
    // The edit button of a column that is not a lookup.
    TQelCellClickEvent OnEditButtonClick;

Q_SIGNALS:
    void SelectedRowsChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void updateGeometries() override;
    bool focusNextPrevChild(bool next) override;
    // The cells as the view draws them, then the grid lines (see LineasRejilla).
    void paintEvent(QPaintEvent* e) override;

private:
    friend class TQelDBGridDelegate;
    void ModeloActivo();
    void CursorMovido(int row);
    void NavegarBase(int key, Qt::KeyboardModifiers mods);
    // A dataset opened on a value (see TDataSet::HasEarlierRows) reads the rows before its first
    // one when the view goes up past it: the keys going up (see NavegarBase), and a step up of
    // the bar or the wheel at the top (SubirDesdeArriba: the rows in view stay in view).
    void SubirDesdeArriba();
    // Learns rows until the last one reaches the bottom of the area or the dataset ends.
    void LlenarVista();
    void ReglaSalto(Qt::KeyboardModifiers mods);
    int PrimeraColumnaVisible() const;
    int UltimaColumnaVisible() const;
    int ColumnaVecina(int from, int step) const;
    bool ColumnaVisible(int column) const;
    void AplicarEditores();
    void PasarScroll(Qt::Orientation orientation, int action);
    void PreguntarSoloLectura();
    void Entrar();
    void Salir(QWidget* destino);
    void GuardarFila();
    void TeclaPulsada(QKeyEvent* e);
    void AbrirEditorSiempre();
    // The open cell editor shows its field's stored value again, whatever was typed into it.
    void RestaurarEditor();
    void MostrarFiltroRapido();
    void CerrarFiltroRapido();
    void AplicarFiltroRapido();
    // The grid lines of the area `region` of the viewport, at the pixels the view puts them, as
    // filled one-pixel rectangles (the view's own pen is kept off: it draws every line pixel by
    // pixel).
    void LineasRejilla(QPainter& painter, const QRegion& region);

    TQelDBGridModel* model_;
    QPointer<TField> campoRel_;
    QString campoRojo_, campoAzul_, campoColor_;
    bool usarCheckBox_ = UsarCheckBoxPorDefecto();
    bool alwaysShowEditor_ = true;
    QPointer<TQelDBGrid> syncGrid_;
    TQelSyncAction syncAction_ = qsaBoth;
    bool readOnly_ = false;
    TDBGridOptions options_ = 0;
    // Every grid offers its column dialog, its search and its quick-filter row unless a form
    // turns them off (the record dialog does).
    TRxDBGridOptions optionsRx_ = rdgAllowColumnsForm | rdgAllowDialogFind | rdgAllowQuickFilter;
    QList<TRxDBGridKeyStroke> keyStrokes_;
    TQelCellClickEvent onRBtnCellClick_, onMBtnCellClick_;

    bool ojearConEspacio_ = false;
    bool soloLecturaPrincipal_ = false;
    bool preguntadoSoloLectura_ = false;
    bool editorSiempreAnadido_ = false;
    bool cambiosLayout_ = true;
    bool guardaFiltro_ = false;
    bool pasandoScroll_ = false;
    bool sincronizando_ = false;
    bool moviendo_ = false;
    bool leyendoArriba_ = false;
    bool llenarPendiente_ = false;
    bool destruyendo_ = false;
    int scrollsPasados_ = 0;
    bool guardando_ = false;
    bool colocandoFiltro_ = false;
    int columnaSel_ = -1;
    QPersistentModelIndex pulsada_;
    int ordenColumna_ = -1;
    int ordenEstado_ = 0; // 1 ascending, 2 descending

    TQelStringCellEditor* stringEditor_ = nullptr;
    TQelButtonCellEditor* buttonEditor_ = nullptr;
    TQelPickListCellEditor* pickListEditor_ = nullptr;
    TQelCompositeCellEditor* compositeEditor_ = nullptr;
    TQelRxDBGridDateEditor* dateEditor_ = nullptr;
    QList<TQelDBGridDelegate*> delegates_;
    TQelFiltroRapido* filtroRapido_ = nullptr;
    TFilterRecordEvent filtroPrevio_;
    bool filtradoPrevio_ = false;
    QList<QByteArray> seleccionadas_;
};
