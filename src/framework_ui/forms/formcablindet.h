#pragma once
// TFormCabLinDet: the generic document window. Its datasets sit on levels: level 0 (the header,
// "Cab") opens with the form, and each lower level is re-read 300 ms after the level above moves
// to another row, with parameters taken from the levels above, the open-parameter text and the
// data module's values. The datasets come from the form's own definition (Cab, Lin, Det and any
// others), from the rows of Z_FORM_TABLA named by the open text ("FORM=..."), or from one table
// or statement ("NOMBRE_TABLA=..." / "SQL=..."). Their pages (a grid or edit fields) are built
// in the header, lines or detail zone. In list mode one grid over the main dataset replaces the
// three zones until the user picks a row.
//
// The form installs its own handlers on every dataset (after delete, after insert, before post,
// after scroll, after open, after cancel, new-record initialisation) and runs the handlers the
// dataset had before first.

#include "framework_ui/forms/formchild.h"

#include "platform/db/dataset.h"
#include "platform/rtl/variant.h"

#include <QPointer>
#include <QSet>
#include <memory>
#include <vector>

class QSplitter;
class QTabWidget;
class QTimer;
class TDataSource;
class TDicInterno;
class TIBCustomDataSet;
class TQelComando;
class TQelDataSource;
class TQelIBDataSet;
class TStringList;

// The handlers a dataset had before the form installed its own.
class TDSetSavedEvents {
public:
    TDataSetNotifyEvent AfterDelete, AfterInsert, BeforePost, AfterScroll, AfterOpen, InicRegistro,
        AfterCancel;
    QPointer<TDataSet> DataSet;
};

class TFormCabLinDet : public TFormChild {
    Q_OBJECT
    Q_PROPERTY(bool AutoRefreshDatasets READ AutoRefreshDatasets WRITE SetAutoRefreshDatasets)
    Q_PROPERTY(bool AutoConfirmar MEMBER autoConfirmar_)
public:
    Q_INVOKABLE explicit TFormCabLinDet(QObject* owner = nullptr);
    ~TFormCabLinDet() override;

    // ---- levels and datasets ----
    void FormCreate() override;
    void Loaded() override;
    void PonerCode(const QString& code) override;
    void SetCode(const QString& code) override;
    TDataSet* GetCab() override;
    void DespuesDeCrear() override;
    void DoControlExit(QObject* sender) override;
    QString GetTitulo() override;
    void DoAbrirDatasets() override;
    void DoAbrirDataset(TDataSet* dataSet) override;
    void Aceptar() override;
    void Cancelar() override;
    // The focused control's data source; else that of the header level (level 0).
    TDataSource* GetDataSourceActivo() override;
    void ProcesarTecla(QWidget* control, int key, Qt::KeyboardModifiers shift, bool& procesarAtajos,
                       bool& procesarAtajosBD, bool& anularTecla, bool& procesada) override;

    // Arms the 300 ms timer that re-reads the level below the dataset's.
    virtual void IniciarSincronizacion(TDataSet* dataSet);
    // A control inside `container`, at any depth, is bound to a data source with a dataset.
    virtual bool TieneDatos(QWidget* container);
    virtual void AjustarPaneles();
    // The next AjustarPaneles lays the panels out again.
    bool PanelesPendientes() const { return panelesPendientes_; }
    void SetPanelesPendientes() { panelesPendientes_ = true; }
    // Sizes the window to show the form at this size.
    void Redimensionar(int ancho, int alto);
    // The dataset's Level (Firebird datasets and memory tables), else -1.
    virtual int GetNivel(TDataSet* dataSet);
    // Opens the datasets of a level; how many there are.
    virtual int AbrirNivel(int nivel, bool aplicarParams);
    // The usable datasets of a level (every level with -1), in component order.
    virtual int GetDatasetsNivel(int nivel, QList<TDataSet*>& lista);
    // Whether a dataset of this level or a lower one has a row being typed (edit or insert).
    bool FilaEnEdicion(int desdeNivel);
    // Whether a selection window of this form is open on a field of this level or a lower one.
    bool SeleccionAbierta(int desdeNivel);
    // Builds one dataset with its data source; none when both texts are empty.
    virtual TDataSet* CrearDataset(const QString& sql, const QString& nombreTabla,
                                   const QString& codigo, bool soloLectura, int zona, int tipo,
                                   int nivel, const QString& sqlInsert, const QString& sqlDelete,
                                   const QString& sqlUpdate, const QString& sqlRefresh);
    // The datasets of a form definition (rows of Z_FORM_TABLA).
    virtual void CrearDatasets(const QString& codForm);
    // ---- parameters, events and reports ----
    virtual void PonerParams(TDataSet* dataSet);
    virtual void AplicarParametros(TDataSet* dataSet);
    virtual void DoInicRegistro(TDataSet* dataSet);
    virtual void LimpiarListas();
    virtual void SetModoLista(bool valor);
    virtual bool GetModoLista();
    virtual void CrearCampo(TDataSource* source, QTabWidget* pageControl, bool esRejilla,
                            int& anchoExtra, int& altoExtra);
    // Confirms (or unconfirms) the current record of a dataset (none: Cab) after asking.
    virtual void ConfirmarDocumento(const QString& texto, TDataSet* dataSet,
                                    const QString& campoTexto);
    // Run before the report is shown; may add parameter fields to `dic` and clear the flags.
    virtual void ParamsInforme(const QString& sql, const QStringList& nombres,
                               const QList<Variant>& valores, bool& automatico, bool& cerrar,
                               TDicInterno* dic);
    // Runs the form's report: printed, or previewed.
    virtual void EjecutarInforme(bool imprimir);
    virtual void DoAfterDelete(TDataSet* dataSet);
    virtual void DoAfterInsert(TDataSet* dataSet);
    virtual void DoAfterScroll(TDataSet* dataSet);
    virtual void DoAfterOpen(TDataSet* dataSet);
    virtual void DoNewRecord(TDataSet* dataSet);
    virtual void DoBeforePost(TDataSet* dataSet);
    // A cancelled record: the levels below follow the record the dataset is back on.
    virtual void DoAfterCancel(TDataSet* dataSet);

    void GuardarEventos(TDataSet* dataSet);
    // Runs the saved handler of a code ("AD", "AI", "BP", "AS", "AO", "IR", "AC"); true when one
    // ran.
    bool EjecutarEventoGuardado(TDataSet* dataSet, const QString& codigo);
    void DataSetScrolled(TDataSet* dataSet);
    bool AutoRefreshDatasets() const { return autoRefresh_; }
    void SetAutoRefreshDatasets(bool valor) { autoRefresh_ = valor; }
    bool AutoConfirmar() const { return autoConfirmar_; }
    void SetAutoConfirmar(bool v) { autoConfirmar_ = v; }

    // ---- list mode ----
    bool EntrarModoLista();
    void SalirModoLista(bool aceptar);
    void GridListaDblClick();
    void PCChange(QTabWidget* pageControl);
    void CabColorChange(const QString& colorName);
    bool ListaPermitida() const { return listaPermitida_; }
    void SetListaPermitida(bool v) { listaPermitida_ = v; }

    // ---- components ----
    TQelIBDataSet* Cab() const { return cab_; }
    TQelIBDataSet* Lin() const { return lin_; }
    TQelIBDataSet* Det() const { return det_; }
    TQelDataSource* DSCab() const { return dsCab_; }
    TQelDataSource* DSLin() const { return dsLin_; }
    TQelDataSource* DSDet() const { return dsDet_; }
    TPanel* PanelCab() const { return panelCab_; }
    TPanel* PanelLin() const { return panelLin_; }
    TPanel* PanelDet() const { return panelDet_; }
    TPanel* PanelLista() const { return panelLista_; }
    QWidget* SplitterDet() const { return splitterDet_; }
    QTabWidget* PCCab() const { return pcCab_; }
    QTabWidget* PCLin() const { return pcLin_; }
    QTabWidget* PCDet() const { return pcDet_; }
    QTabWidget* PCLista() const { return pcLista_; }
    // The list grid (a TQelDBGrid); null when the grid class is not available.
    QWidget* GridLista() const { return gridLista_; }
    TQelComando* Comando() const { return comando_.get(); }
    int NivelMax() const { return nivelMax_; }
    // The synchronisation timer of a level (null before it was needed).
    QTimer* TimerSinc(int nivel) const;
    const QList<TDataSet*>& DataSetsCreados() const { return dataSets_; }
    const QList<TDataSource*>& DataSourcesCreados() const { return dataSources_; }

    // The detail panel's height in the placement storage ("PanelDet.Height").
    void XMLPropStorageSavingProperties() override;
    void XMLPropStorageRestoreProperties() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Installs the form's handlers on a dataset (the saved ones run first).
    void InstalarEventos(TDataSet* dataSet);
    bool Destruyendo() const { return destruyendo_; }

private:
    void CrearComponentesDoc();
    void TimSincTimer(QTimer* timer);
    // The usable datasets of a level and of every level below it, level by level.
    QList<TDataSet*> DatasetsDesdeNivel(int desdeNivel);
    Variant LeerVal(const QString& nombre, int nivelDS);
    Variant LeerValInforme(const QString& nombre);
    void EnfocarPrimerControl(QTabWidget* pc);
    TDSetSavedEvents* EventosDe(TDataSet* dataSet, bool crear);

    TQelIBDataSet* cab_ = nullptr;
    TQelIBDataSet* lin_ = nullptr;
    TQelIBDataSet* det_ = nullptr;
    TQelDataSource* dsCab_ = nullptr;
    TQelDataSource* dsLin_ = nullptr;
    TQelDataSource* dsDet_ = nullptr;
    TPanel* panelCab_ = nullptr;
    TPanel* panelLin_ = nullptr;
    TPanel* panelDet_ = nullptr;
    TPanel* panelLista_ = nullptr;
    QWidget* splitterDet_ = nullptr;
    QTabWidget* pcCab_ = nullptr;
    QTabWidget* pcLin_ = nullptr;
    QTabWidget* pcDet_ = nullptr;
    QTabWidget* pcLista_ = nullptr;
    QWidget* gridLinGeneral_ = nullptr;
    QWidget* gridDetGeneral_ = nullptr;
    QWidget* gridLista_ = nullptr;
    QSet<TDataSet*> ejecutados_;

    std::unique_ptr<TQelComando> comando_;
    QList<TDataSet*> dataSets_;
    QList<TDataSource*> dataSources_;
    QList<QTimer*> timersSinc_;
    std::vector<std::unique_ptr<TDSetSavedEvents>> eventosGuardados_;
    int nivelMax_ = 100;
    bool panelesPendientes_ = false;
    int altoForm_ = 0;
    int cabAncho_ = -1;
    int cabAlto_ = -1;
    bool listaInicial_ = true;
    bool listaPermitida_ = true;
    bool autoRefresh_ = true;
    bool autoConfirmar_ = false;
    bool destruyendo_ = false;
};

// The index of a zone name ("CAB" 0, "LIN" 1, "DET" 2, else -1) and of a page kind ("REJILLA" 0,
// "FORMULARIO" 1, else -1); names compare exactly.
int IndiceZona(const QString& zona);
int IndiceTipoForm(const QString& tipo);
// The text after its leading blanks and comments ("--" to the end of the line, "/* */"), which
// the engine skips too: its first word says what the statement is.
QString SinComentariosIniciales(const QString& texto);
// A statement that is read as rows: after its leading blanks and comments it begins with
// "SELECT" or "WITH" (a WITH query is a select too), in any case.
bool EsSelect(const QString& sql);
