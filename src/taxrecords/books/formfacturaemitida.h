#pragma once
// TFormFacturaEmitida: the issued-invoice book's workers that turn an invoice into a chained
// record and annul it. They are class-level operations that need no window: they take the
// connection's data module (or the same things one by one, TContextoFacturaEmitida) and the
// caller's transaction, and run every step in that one transaction. They are defined in
// records/registrosencadenados.cpp, beside the record texts.
//
// Confirmar: SII_FAC_VTA_CONF numbers the record in the chain of the invoice's environment and
// gives the chain text; in Verifactu mode its fingerprint is stored as the record identifier
// before the record is built. The operation that SII_ENVIO_CONFIG names for "A00" and the book
// builds the record XML (signed when the operation has a signature definition, which TicketBAI
// requires); the signature value, the identifier (TicketBAI), the QR address and its image
// follow, and the second call of SII_FAC_VTA_CONF stores them in SII_TBAI_NROS. When the
// template reads its record through SII_TBAI_REGISTRO, the first call only numbers and the
// second writes the record's row and the invoice once each.
// Anular: the same with SII_FAC_VTA_ANULAR and "AN0", without identifier and QR.
//
// The window ("Facturas emitidas", books/formfacturaemitida.cpp) is the book's document form:
// the invoices of one record type (the own one, or the consulted one with "Datos consultados"),
// their breakdown, product and property lines, the record XML of the registration and of the
// annulment, and the "Registro" commands over the workers. In Verifactu mode confirming and
// annulling also send at once: the record and its sheet are committed before the sending, so a
// send that fails leaves the record confirmed and unsent.
//
// Transaction rule: a transaction that was inactive on entry is committed at the end; an active
// one is left open for the caller. Any failure rolls back (with retaining when the transaction
// was active on entry, so the caller's datasets stay open) and raises the same exception: number,
// identifier, XML, address and image are all stored or none.
//
// Numbering locks the environment's counter row until the transaction ends; a confirmation that
// finds it locked by another (a lock conflict of a no-wait transaction) waits and tries the
// numbering again, so two confirmations of one environment take their numbers one after the
// other.

#include "framework_ui/forms/formcablindet.h"

#include <QString>
#include <functional>

class QLabel;
class QPlainTextEdit;
class TDataSource;
class TDMPendrel;
class TEntornoPendrel;
class TIBTransaction;
class TModoPendrel;
class TQelCert;
class TQelDB;

// What the workers use of the data modules: the connection, its environment, the main data
// module's mode (Verifactu flag and model code) and the signing certificate.
struct TContextoFacturaEmitida {
    TQelDB* Db = nullptr;
    const TEntornoPendrel* Entorno = nullptr;
    const TModoPendrel* Modo = nullptr;
    const TQelCert* CertFirma = nullptr;

    // The data module's; empty (null members) without a data module.
    static TContextoFacturaEmitida De(TDMPendrel* dm);
};

class TFormFacturaEmitida : public TFormCabLinDet {
    Q_OBJECT
public:
    // Confirms the invoice (tipoReg, nroFactura) into a chained record; `idEnvio` is the
    // submission sheet on whose behalf it is made, -1 for none.
    static void Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                          const QString& nroFactura, int idEnvio);
    static void Confirmar(const TContextoFacturaEmitida& contexto, TIBTransaction* transaccion,
                          const QString& tipoReg, const QString& nroFactura, int idEnvio);

    // Annuls the invoice (or undoes its annulment with `desanular`); `resultado1` and
    // `resultado2` get the first two outputs of the annulling procedure (empty when null).
    static void Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                       const QString& nroFactura, bool desanular, bool abono, bool cargar,
                       QString& resultado1, QString& resultado2, int idEnvio);
    static void Anular(const TContextoFacturaEmitida& contexto, TIBTransaction* transaccion,
                       const QString& tipoReg, const QString& nroFactura, bool desanular,
                       bool abono, bool cargar, QString& resultado1, QString& resultado2,
                       int idEnvio);

    // The book of issued invoices of a model: "140_1_1" / "240_1_1" for the chained book,
    // "140_1_2" / "240_1_2" otherwise; empty for any other model.
    static QString GetCodLibro(const QString& codModelo, bool encadenado);
    // The same for the main data module's model code of `dm`.
    static QString GetCodLibro(TDMPendrel* dm, bool encadenado);

    // ---- the window ----
    Q_INVOKABLE explicit TFormFacturaEmitida(QObject* owner = nullptr);
    ~TFormFacturaEmitida() override;

    void FormCreate() override;
    // Takes TIPO_REG (own or consulted record type; "==" allowed) out of the parameters.
    void PonerCode(const QString& code) override;
    void PonerParams(TDataSet* dataSet) override;
    QString GetTitulo() override;
    QString NombreFormulario() override;
    void AjustarPaneles() override;
    void ParamsInforme(const QString& sql, const QStringList& nombres,
                       const QList<Variant>& valores, bool& automatico, bool& cerrar,
                       TDicInterno* dic) override;
    void DoAfterScroll(TDataSet* dataSet) override;
    void DoAfterOpen(TDataSet* dataSet) override;
    void DoAfterInsert(TDataSet* dataSet) override;
    void DoNewRecord(TDataSet* dataSet) override;
    void DoAfterDelete(TDataSet* dataSet) override;

    void CabAfterScroll();
    void CabInicRegistro();

    // ---- "Registro" menu ----
    void Calcular1Click();
    void RefrescarClick();
    void Confirmar1Click();
    // Sends (again) the invoice's unsent records: on the sheet that holds them, where a send
    // failed, or else on a new sheet of its own.
    void MIEnviarClick();
    void MIAnularClick() { AnularCargar(false); }
    void MIAnularCargarClick() { AnularCargar(true); }
    void AnularCargar(bool cargar);
    void DestbaiClick();
    void MIMarcarrevisadaClick();
    void DatosconsultadosClick();
    void VerenviosClick();
    void MIVerTBAIsClick();
    void GuardarimagenqrClick();

    bool DatosConsultados() const { return datosConsultados_; }
    // The record types of the main data module's mode ("P"/"PC" in test mode).
    QString TipoRegPropio() const;
    QString TipoRegConsulta() const;
    bool EsVerifactu() const;
    TDMPendrel* DMPendrel() const;
    TQelIBDataSet* LinProducto() const { return linProducto_; }
    TQelIBDataSet* LinInmueble() const { return linInmueble_; }
    TQelIBDataSet* LinDestinatario() const { return linDestinatario_; }
    QPlainTextEdit* EditorTbai() const { return edTbai_; }
    QPlainTextEdit* EditorTbaiAnulacion() const { return edTbaiAnulacion_; }
    QLabel* ImgQR() const { return imgQr_; }
    // The header shows a confirmed invoice with its chained record: what that record says
    // cannot change, so the header's fields and the line lists are read-only.
    bool FacturaBloqueada() const { return bloqueada_; }

private:
    void Bloquear(bool bloqueada);
    // Which fields of the invoice shown take the user's keys, in the header and in the list:
    // none of a confirmed one, never its state, and its number only while it is new. The update
    // keeps an invoice's key: a number typed over a saved one would be shown but never stored,
    // and every later save of that invoice would find no row.
    bool CampoSoloLectura(const QString& campo) const;
    void AjustarSoloLectura();
    void PonerEtiquetas();
    // The drop-down lists of the header's few-valued code columns, from their code tables.
    void CargarListas();
    void ConstruirVentana();
    bool CabConDatos() const;
    QString TextoCab(const char* campo) const;
    void RefrescarCab();
    void RefrescarTrasError();
    // The header's totals follow its breakdown: the database computes them whenever a line is
    // saved or deleted, however the window saved it; the header shows them once the line's
    // save has finished (PedirTotales queues it).
    void PedirTotales();
    void RecalcularTotales();
    // Saves the header with "RECALCULAR" set, commits and reads it back.
    void PedirRecalculo();
    // A new sheet for the invoice's unsent records, committed; its identifier.
    int CrearHoja(const QString& tipoReg, const QString& nro);
    // The sheet of the invoice's unsent records, made and committed; then sent. Returns the
    // number of records handled (see TFormEnvio::ConfirmarEnviar) and the sheet in `id`.
    int CrearHojaYEnviar(const QString& tipoReg, const QString& nro, int& id);
    // The newest sheet with a line of the invoice that the service has not accepted; -1: none.
    int HojaPendiente(const QString& tipoReg, const QString& nro);
    // Confirmed, and its registration or its annulment not sent.
    bool PendienteDeEnvio() const;
    void AbrirResultados(int id);

    bool bloqueada_ = false;
    bool totalesPedidos_ = false;
    bool datosConsultados_ = false;
    TQelIBDataSet* linProducto_ = nullptr;
    TQelIBDataSet* linInmueble_ = nullptr;
    TQelIBDataSet* linDestinatario_ = nullptr;
    QWidget* tsTbai_ = nullptr;
    QWidget* tsTbaiAnulacion_ = nullptr;
    QPlainTextEdit* edTbai_ = nullptr;
    QPlainTextEdit* edTbaiAnulacion_ = nullptr;
    QLabel* imgQr_ = nullptr;
    // The header source's state handler before the form chained its own.
    std::function<void(TDataSource*)> estadoPrevio_;
};

// Registers the issued-invoice window, the environment form and the chained-record register by
// class name.
void RegistrarFormulariosVentas();
