#pragma once
// TFormEnvio ("Envíos"): the submission sheets of the connection's environment, newest first.
// The header (Cab, SII_ENVIO_CAB) with the six book check boxes that edit its LIBROS; one line
// list per book on the tabs of PCLin (Lin and LinFacVtaSinTBAI ... LinImpSup over SII_ENVIO);
// the housekeeping of a sheet (compute, mark reviewed, mark sent) and its sending, which runs the
// loop of sending/enviohoja (TEnvioHoja) with this window showing its progress.
//
// ConfirmarEnviarPosible and ConfirmarEnviar are class-level: the issued-invoice window calls
// them too, with itself as the window.
//
// TFormConfigEnvio ("Configuración envío"): the send configuration (SII_ENVIO_CONFIG) of the
// environment; only the service and operation codes are edited.

#include "framework_ui/forms/formcablindet.h"
#include "taxrecords/sending/enviohoja.h"

#include <array>
#include <functional>

class QCheckBox;
class TDMPendrel;
class TFormBase;
class TQelDataSource;

class TFormEnvio : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormEnvio(QObject* owner = nullptr);
    ~TFormEnvio() override;

    // ---- class-level sending ----
    static bool ConfirmarEnviarPosible(TFormBase* aForm, TIBTransaction* aTrans, int aID,
                                       bool aConfirmar, bool aEnviar);
    static int ConfirmarEnviar(TFormChild* aForm, TIBTransaction* aTrans, int aID, bool aConfirmar,
                               bool aEnviar, int& aNumConfirmados, int& aRegsEnvOK,
                               int& aRegsEnvErr, int& aRegsNoEnv, bool aCargar, bool aCommit);
    static QString ResumenEnvio(int total, bool enviar, int numConfirmados, int regsEnvOK,
                                int regsEnvErr, int regsNoEnv);

    // ---- document form ----
    void FormCreate() override;
    void PonerParams(TDataSet* dataSet) override;
    int AbrirNivel(int nivel, bool aplicarParams) override;
    void AjustarPaneles() override;
    void IniciarSincronizacion(TDataSet* dataSet) override;
    void DoAfterOpen(TDataSet* dataSet) override;
    void DoAfterScroll(TDataSet* dataSet) override;
    void DoNewRecord(TDataSet* dataSet) override;
    // Asks before closing while chained records of the environment are confirmed and unsent.
    void DoClose(TCloseAction& action) override;
    // The chained records of the environment that are confirmed and not sent (registrations
    // and annulments); the status bar shows them.
    int RegistrosSinEnviar();

    // ---- books ----
    void GetLibros(bool aToDataset);
    void MostrarPestanasLibros();
    void GuardarEstadoCab();
    void CBCabGeneralClick();

    // ---- menu handlers ----
    void Calcular1Click();
    void Confirmar1Click();
    void Enviar1Click();
    void CrearXMLClick();
    void ResultadosClick();
    void TratarresultadoClick();
    void MIMarcarRevisadoClick();
    void MIMarcarEnviadosClick();

    // ---- components ----
    QCheckBox* CBLibro(int libro) const { return cbLibros_[size_t(libro)]; }
    TQelIBDataSet* LinLibro(int libro) const { return lins_[size_t(libro)]; }
    QWidget* TSLibro(int libro) const { return tsLibros_[size_t(libro)]; }
    QWidget* GridLibro(int libro) const { return grids_[size_t(libro)]; }
    // The model code and Verifactu flag of the main data module ("240" and false without one).
    QString CodModelo() const;
    bool EsVerifactu() const;
    bool ModoPrueba() const;
    TDMPendrel* DMPendrel() const;

    // How the results window is opened (by default a dependent TFormEnvioResultado); the tests
    // put their own.
    using TAbrirResultados = std::function<void(TFormEnvio* form, int id)>;
    static void SetAbrirResultados(TAbrirResultados abrir);

private:
    void CabAfterPost();
    void ConstruirCabecera();
    void ConstruirLineas();
    int IdHoja() const;
    QString TextoCab(const char* campo) const;
    // The confirmation question: it names the sheet, how many records it lists and which of
    // their documents are not confirmed yet (those that confirming chains or marks for good).
    QString PreguntaConfirmar(bool enviar);
    void AbrirResultados(int id);
    void RefrescarCab();

    std::array<QCheckBox*, kNumLibrosEnvio> cbLibros_{};
    std::array<TQelIBDataSet*, kNumLibrosEnvio> lins_{};
    std::array<TQelDataSource*, kNumLibrosEnvio> dsLins_{};
    std::array<QWidget*, kNumLibrosEnvio> tsLibros_{};
    std::array<QWidget*, kNumLibrosEnvio> grids_{};
    // The header as it was when its lines were last read.
    QString libros_, soloConfirmados_, esConsulta_;
    double fechaDesde_ = 0, fechaHasta_ = 0;
    bool ocupadoLibros_ = false;
};

class TFormConfigEnvio : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormConfigEnvio(QObject* owner = nullptr);
    ~TFormConfigEnvio() override;

protected:
    void DoAfterOpen(TDataSet* dataSet) override;
};

// Registers the submission windows' classes by name.
void RegistrarFormulariosEnvio();
