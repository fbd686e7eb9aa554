#pragma once
// TFormConsulta: the query and report window. It shows the result of one statement (a select or
// a selectable procedure) in a grid on level 1, with the statement's parameters as edits of a
// memory table on level 0, and prints or previews the result through a report template kept in
// VW_TPV_INFORME_FR.PLANTILLA. The report's datasets are the form's data sources, named "fr" +
// the data source's name ("frDSLinDatos"), and "frDBDataSet41" for the parameters.
//
// Code pairs: SQL, NOMBRE_TABLA, FORM, ID_COMANDO (the command), INFORME (report code),
// COD_FORM_ORIGEN, NIVEL, AUTO_PRELIMINAR, AUTO_IMPRIMIR, AUTO_CIERRE ("S"), IMPRESORA (printer
// of the automatic print); any other pair gives a parameter its value ("[value]" also makes it
// read-only). When every parameter has a value and an automatic option is set, the report runs
// by itself once the form has opened.
//
// GenFormConsulta opens it (the document forms' reports go through the query-form hook, which
// RegisterReportForms sets). TFormInfoInforme edits one report definition.

#include "framework_ui/forms/formcablindet.h"

#include <QPointer>

class QAction;
class TfrReport;
class TQelLRHelper;
class TQelMemoryTable;

class TFormConsulta : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormConsulta(QObject* owner = nullptr);
    ~TFormConsulta() override;

    void FormCreate() override;
    void SetCode(const QString& code) override;
    void DoComando(const TQelMessage& msg) override;
    QString GetTitulo() override;
    void DoAbrirDatasets() override;
    void DoAbrirDataset(TDataSet* dataSet) override;
    void IniciarSincronizacion(TDataSet* dataSet) override;
    TDataSet* CrearDataset(const QString& sql, const QString& nombreTabla, const QString& codigo,
                           bool soloLectura, int zona, int tipo, int nivel,
                           const QString& sqlInsert, const QString& sqlDelete,
                           const QString& sqlUpdate, const QString& sqlRefresh) override;
    void AplicarParametros(TDataSet* dataSet) override;
    void LimpiarListas() override;
    void EjecutarInforme(bool imprimir) override;

    // Reads the template of the report code (creating the definition when missing). Raises "No
    // se ha definido el nombre del informe para el formulario <name>" without a code.
    virtual void CargarPlantilla();
    // Stores a changed template, in a transaction of its own.
    virtual void GuardarPlantilla();
    // The parameter table of a data dataset whose statement has parameters.
    virtual void CrearParametros(TDataSet* dataSet);
    // Raises "El código del informe no puede superar 20 carácteres (<code>)" over 20 characters.
    virtual void SetCodInforme(const QString& codigo);
    // Creates the report definition (TPV_CREAR_INFORME); a new code becomes the form's.
    virtual void CrearInforme();

    void BtnAceptarClick();
    void CabAfterPost(TDataSet* dataSet);
    void Exportar1Click();
    void Ordenarasc1Click();
    void Diseo1Click();
    void MIInfoInformeClick();
    void frReport41GetValue(const QString& parName, Variant& parValue);

    TfrReport* Report() const { return report_; }
    TQelLRHelper* LRHelper() const { return helper_; }
    const QString& CodInforme() const { return codInforme_; }
    const QString& CodFormOrigen() const { return codFormOrigen_; }
    const QList<TQelMemoryTable*>& TablasParams() const { return tablasParams_; }
    void SetValores(const QList<Variant>& valores) { valores_ = valores; }
    // Takes a copy of the extra parameter fields.
    void SetDic(TDicInterno* dic);
    bool EnDiseno() const { return enDiseno_; }
    bool PlantillaCargada() const { return plantillaCargada_; }
    bool DisenoCambiado() const { return disenoCambiado_; }
    bool SinDiseno() const { return sinDiseno_; }

protected:
    void DoClose(TCloseAction& action) override;
    // Puts the focus in the first field of the header once the form is shown; the fields are
    // made by SetCode, which the openers run after showing the form, so the focus waits for the
    // events of the show.
    void DoShow() override;

private:
    void EnlazarDatasetsInforme();
    void CrearInformeEn(TIBTransaction* transaction);
    TfrReport* report_ = nullptr;
    TQelLRHelper* helper_ = nullptr;
    QList<TQelMemoryTable*> tablasParams_;
    QList<TDataSource*> dsParams_;
    QList<QPair<QString, QPointer<TDataSource>>> dsInforme_;
    QString codInforme_;
    QString codFormOrigen_;
    // The description of the table or procedure the report reads, once looked up.
    QString tituloTabla_;
    bool tituloTablaLeido_ = false;
    QList<Variant> valores_;
    std::unique_ptr<TDicInterno> dic_;
    bool enDiseno_ = false;
    bool plantillaCargada_ = false;
    bool disenoCambiado_ = false;
    bool sinDiseno_ = true;
};

// Opens the query and report form: `informe` a report code or empty, `params` a Code text (a
// bare table, view or procedure name becomes "NOMBRE_TABLA=<name>"), `valores` the parameters'
// values by position, `dependiente` the dependent opener, `dic` extra parameter fields or none.
// Raises "unitformconsulta.GenFormConsulta error interno: No se puede averiguar el datamodule."
// when the owner has no data module.
TFormConsulta* GenFormConsulta(QWidget* owner, const QString& informe, const QString& params,
                               const QList<Variant>& valores, bool dependiente, TDicInterno* dic);

// Registers the report forms, the report extension and the query-form hook of the document
// forms, and routes the report engine's file chooser through the user-interface service.
void RegisterReportForms();
