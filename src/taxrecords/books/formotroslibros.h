#pragma once
// The windows of the books that are not chained, one family on the document form:
//   TFormFacturaRecibida  received invoices (SII_FAC_COM) with their VAT breakdown (Lin,
//                         SII_FAC_COM_DGL) on the page "Desglose"
//   TFormImpSup           amounts over 6000 received in cash (SII_OPER_ANUAL, book 140_7_4 /
//                         240_6_1 of the model)
//   TFormCobros           collections of issued invoices (SII_FAC_VTA_COBRO)
//   TFormPagos            payments of received invoices (SII_FAC_COM_PAGO)
// Each lists the records of the environment's own record type ("D", "P" in test mode) or, with
// the ticked item "Datos consultados", of the consulted one ("DC" / "PC"); the open parameter
// TIPO_REG chooses it. The menu "Registro" imports a period from the sibling product
// ("Calcular"), refreshes a record from it ("Refrescar"), confirms or unconfirms, annuls (a
// received invoice also un-annuls) and opens the submission sheets that carry the record.
//
// Confirmar and Anular are class-level workers that need no window: one stored procedure in the
// caller's transaction, then the transaction is ended as long as it is still active: committed
// retaining its context when it was active on entry, committed otherwise (a transaction that
// the procedure call itself started and committed is left alone, the success stands). A failure
// rolls back the same way and raises again. They refuse a missing argument with "<class>.<method>
// error interno: falta pasar algún parámetro.".

#include "framework_ui/forms/formcablindet.h"

#include <QDateTime>
#include <QSet>
#include <functional>

class TDMPendrel;
class TDataSource;
class TField;
class TIBTransaction;
struct TLibroOtro;

// The key of a saved record is not typed over: the update keeps a record's key, so a new key
// would be neither stored nor followed by the record's lines. A record the tax service already
// holds (sent, or its annulment sent) is read-only in the window, header and lines: nothing
// would send the change again.
class TFormOtroLibro : public TFormCabLinDet {
    Q_OBJECT
public:
    ~TFormOtroLibro() override;

    // ---- document form ----
    void FormCreate() override;
    // Takes TIPO_REG out of the open parameters: the own record type shows own records, the
    // consulted one consulted records ("=" before the value is dropped); any other raises.
    void PonerCode(const QString& code) override;
    QString GetTitulo() override;
    QString NombreFormulario() override;
    void PonerParams(TDataSet* dataSet) override;
    void DoNewRecord(TDataSet* dataSet) override;
    void DoAfterScroll(TDataSet* dataSet) override;
    void AjustarPaneles() override;
    void DoAfterOpen(TDataSet* dataSet) override;
    void DoAfterDelete(TDataSet* dataSet) override;

    // ---- menu handlers ----
    void Calcular1Click();
    void RefrescarClick();
    void VerenviosClick();
    void Confirmar1Click();
    void MIAnularClick();
    void DatosconsultadosClick();

    bool DatosConsultados() const { return datosConsultados_; }
    // The record shown was sent: its header and lines take no keys.
    bool RegistroBloqueado() const { return bloqueado_; }
    // The main data module's record types and model ("D", "DC" and empty without one).
    QString TipoRegPropio() const;
    QString TipoRegConsulta() const;
    QString CodModelo() const;
    TDMPendrel* DMPendrel() const;

    // How the period of "Calcular" is asked (by default QelInputBox); the tests put their own.
    using TPedirValores = std::function<Variant(QObject* owner, const QString& caption,
                                                const QString& message, const Variant& campos)>;
    static void SetPedirValores(TPedirValores pedir);

protected:
    TFormOtroLibro(QObject* owner, const TLibroOtro& libro);
    // The book code the header's CodLibro and new rows take (empty: the book has none).
    virtual QString CodLibroCab() const { return QString(); }

private:
    void ConstruirPaginas();
    QString Texto(const char* campo) const;
    QString TextoFecha(const char* campo) const;
    void ConfirmarRegistro();
    void AnularRegistro(bool desanular);
    bool ServicioConBaja();
    // A received invoice's header totals follow its breakdown lines, as the issued invoice's
    // do: the database computes them when a line is saved or deleted; the header shows them.
    void PedirTotales();
    // Which fields of the record shown take the user's keys, in the header's edits and in the
    // list (see the class comment).
    bool CampoSoloLectura(const QString& campo) const;
    void AjustarSoloLectura();

    const TLibroOtro& libro_;
    bool datosConsultados_ = false;
    bool totalesPedidos_ = false;
    bool bloqueado_ = false;
    // The fields that are read-only whatever the record (the totals, the state the database
    // keeps), upper case.
    QSet<QString> soloLecturaFija_;
    // The header source's handlers before the form chained its own.
    std::function<void(TDataSource*)> estadoPrevio_;
    std::function<void(TDataSource*, TField*)> datosPrevio_;
};

class TFormFacturaRecibida : public TFormOtroLibro {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormFacturaRecibida(QObject* owner = nullptr);
    static void Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                          const QString& nroFactura);
    static void Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                       const QString& nroFactura, bool desanular);
};

class TFormImpSup : public TFormOtroLibro {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormImpSup(QObject* owner = nullptr);
    static void Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                          const QString& tipoTercero, const QString& codTercero, qint16 ano);
    static void Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                       const QString& tipoTercero, const QString& codTercero, qint16 ano);
    // The book of the model: "140_7_4" for "140", "240_6_1" for "240", else empty.
    static QString GetCodLibro(const QString& codModelo);
    static QString GetCodLibro(TDMPendrel* dm);
    // The open parameters of a record request for SII_OPER_ANUAL: the request's pairs (separated
    // by ";" or by line breaks; "==" asks for an exact match) without COD_LIBRO, the first
    // "TIPO_REG==" written "TIPO_REG="; empty when COD_LIBRO names no cash-amount book.
    static QString CodeDePeticion(const QString& params);

protected:
    QString CodLibroCab() const override;
};

class TFormCobros : public TFormOtroLibro {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormCobros(QObject* owner = nullptr);
    static void Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                          const QString& nroFactura, const QDateTime& fecha);
    static void Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                       const QString& nroFactura, const QDateTime& fecha);
};

class TFormPagos : public TFormOtroLibro {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormPagos(QObject* owner = nullptr);
    static void Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                          const QString& nroFactura, const QDateTime& fecha);
    static void Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                       const QString& nroFactura, const QDateTime& fecha);
};

// Registers the four windows' classes by name.
void RegistrarFormulariosOtrosLibros();
