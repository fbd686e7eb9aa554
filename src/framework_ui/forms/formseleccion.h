#pragma once
// The selection windows. TFormSel is the selection behaviour of a child form: it knows the
// field that receives the selection and, when it closes accepted, writes the chosen row (or
// rows, or the path of a row in a tree) into it. TFormSelTab is the selection and list window:
// a grid, an optional category tree and filter panel, and its own table when it is given no
// data source. The entry points are in forms/seleccion.h.

#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/seleccion.h"
#include "platform/db/datasource.h"
#include "platform/rtl/variant.h"

#include <QPointer>

class TDataSource;
class TQelDataSource;
class TQelDBGrid;
class TQelDBTreeView;
class TQelIBTable;
class QSplitter;

class TFormSel : public TFormChild {
    Q_OBJECT
public:
    explicit TFormSel(QObject* owner = nullptr);
    ~TFormSel() override;

    void FormCreate() override;
    // Return in a grid (not inserting) accepts the window, whatever its column.
    void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift, bool& procesarAtajos,
                       bool& procesarAtajosBD, bool& anularTecla, bool& procesada) override;

    // The field that receives the selection (nothing when it is the same one).
    void SetCampo(TField* field);
    TField* Campo() const { return campo_.data(); }
    TDataSet* DataSetCampo() const { return dataSetCampo_.data(); }
    const QString& NombreCampo() const { return nombreCampo_; }
    TQelDBGrid* GridSeleccion() const;
    void SetGridSeleccion(TQelDBGrid* grid);

    // Writes the selection into the target field (see the module comment).
    virtual void TransferirSeleccion();
    // The value of the current row: its path from the root with OjearMultiMultiSelDelim, else
    // the copied column's value.
    Variant ValorFila(TField* copiada);

protected:
    void DoClose(TCloseAction& action) override;
    // The column the selection copies: OjearCampo of the target field, else the first field.
    TField* CampoCopiado() const;
    // Raises when the current row may not be selected (its NO_F6 or S_NO_F6 holds "S").
    void ComprobarSeleccionable() const;

private:
    QPointer<TField> campo_;
    QPointer<TDataSet> dataSetCampo_;
    QString nombreCampo_;
    QPointer<TField> campoPostear_;
    QPointer<QObject> gridSel_; // a TQelDBGrid
};

class TFormSelTab : public TFormSel {
    Q_OBJECT
public:
    // With its own table IBTab behind DS.
    explicit TFormSelTab(QObject* owner = nullptr);
    // Over `dataSourceInit`, followed: its dataset's handlers are given back when the window
    // goes, unless the data source went first.
    TFormSelTab(QObject* owner, TDataSource* dataSourceInit);
    ~TFormSelTab() override;

    void FormCreate() override;
    bool CancelDataSets() override;
    TDataSource* GetDataSource() override;
    QString GetTitulo() override;
    void DoAbrirDatasets() override;

    // Opens the filter dialog on the description column once the window is visible (kept for
    // the first show while it is not).
    virtual void IniciarFiltro(bool filtrar);
    // Accepts the window (the grid's double click).
    void GridSelDblClick();
    bool FiltroPendiente() const { return filtrarAlMostrar_; }
    TDataSource* DataSourceInit() const { return dataSourceInit_.data(); }

    TQelDBTreeView* SelQelDBTV;
    QSplitter* SelSplitter;
    TQelDBGrid* GridSel;
    TQelDataSource* DS;
    TQelIBTable* IBTab;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Construir();
    void IBTabAfterOpen(TDataSet* dataSet);
    void DSStateChange(TDataSource* sender);
    void Restaurar();

    QPointer<TDataSource> dataSourceInit_;
    bool filtrarAlMostrar_ = false;
    QPointer<TDataSet> dataSetEnganchado_;
    std::function<void(TDataSet*)> afterOpenPrevio_;
    std::function<void(TDataSource*)> stateChangePrevio_;
    bool enganchado_ = false;
};

// Finds `texto` in the browse dataset of `field` (a path of OjearCampo texts when the field has
// OjearMultiMultiSelDelim and the dataset a tree definition); true when found, the cursor then
// on the row.
bool LocalizarValor(TField* field, TDataSet* dataSet, const QString& texto);
