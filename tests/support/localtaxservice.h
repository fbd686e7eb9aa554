// A local stand-in for the tax services, on the in-process HTTPS test server (127.0.0.1): it
// answers as the Verifactu (SOAP, /verifactu/...), TicketBAI (REST: Gipuzkoa's /tbai/alta and
// /tbai/baja, Araba's /tbai/facturas/ and /tbai/anulaciones/), Bizkaia's LROE over N3
// (/lroe/N3B4000M/aurkezpena) and SII (SOAP, /sii/...: invoices issued and received,
// collections, payments and cash amounts, and the withdrawals of invoices and cash amounts)
// services do, with replies that are valid against their official response schemas.
//
// SII withdrawals: a record the service holds is withdrawn and is held no longer (a new
// registration of it is taken again); the withdrawal of a record it holds withdrawn already is
// refused (3001) with the CSV of that withdrawal in the reply line, and that of a record it never
// held is refused (3002); these two codes are the stand-in's own.
//
// LROE: the request must carry the N3 headers (version 1.0, content type application/xml, the
// JSON data header whose NIF, model, chapter and year agree with the document's header), be
// application/octet-stream and one sound gzip member holding a document the official LROE
// schemas take (when they are present); a submission that fails there is refused as a whole
// (HTTP 200, "Incorrecto" and the code in the eus-bizkaia-n3-* reply headers, no body). Each
// TicketBAI document inside is checked as the TicketBAI services check theirs, and as Bizkaia
// checks its issuer and recipients, and answered in the gzip reply body with its own state and
// code. Every TicketBAI document must carry its territory's signature policy (identifier and
// hash). The codes are the treasury's published ones; those of the N3 entry's own checks and of
// the scripted refusal, which its list leaves out, are the stand-in's own (QEL_...).
//
// It keeps the records it accepted (by issuer, number, date and kind), so a record sent again
// is answered as a duplicate, as the real services do, naming the code (CSV) with which it took
// the record first. It is as strict as they are: a request
// to a path the service does not have is answered 404, one of another content type 415 (a SOAP
// 1.1 service takes text/xml), a document the official schema refuses gets the service's schema
// error (when the schemas are present: TaxFormatsDir()); a Verifactu record whose fingerprint is
// not the one of its fields is accepted with the service's error (2000); a TicketBAI document
// whose signature does not verify is refused (008).
//
// The chain (Verifactu, TicketBAI, the TicketBAI documents in LROE): each record must name a
// record of its issuer that the service received, one it holds or one it refused for its content
// (the issuer made that one, and the record it made next names it), and one that no record the
// service holds names already (TicketBAI: no other invoice in its chain, refused ones included).
// While the service knows no record of the issuer, the first it gets may name any; a Verifactu or
// LROE record that names none (the issuer's first) stands while the service holds none of the
// issuer. So a record
// refused for its content and sent again names the record before it, as it did the first time,
// and changes nothing for the records made after it. Verifactu accepts a record that breaks the
// chain with its error (2003; 2007 for a first record of an issuer it holds records of); LROE
// refuses it (B4_2000060 when it names no record the service knows, or none while the service
// holds records of the issuer; B4_2000061 when a record the service holds names the same one);
// TicketBAI refuses it (010). A record refused for its chain is not in the chain and may come
// again. What it answers is scripted per
// request: a queue of reply kinds, taken one per request (Aceptar once it is empty), and numbers
// that it always refuses:
//   Aceptar            every record accepted (or a duplicate)
//   AceptarConErrores  every new record accepted with an error
//   FalloSoap          a SOAP fault (HTTP 500; TicketBAI: HTTP 500 with a text)
//   PaginaHtml         an HTML error page of a proxy (HTTP 502)
//   PerderRespuesta    the records are accepted and kept, then the connection is closed
//                      without an answer: the reply is lost after the service took the records
#pragma once

#include "support/testhttpserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class LocalTaxService {
public:
    enum class Respuesta { Aceptar, AceptarConErrores, FalloSoap, PaginaHtml, PerderRespuesta };

    // One record as the service read it from a request.
    struct Registro {
        QString Servicio; // "verifactu", "tbai", "lroe", "sii"
        QString Tipo;     // "Alta" or "Anulacion"
        QString Nif, Numero, Fecha;
        QString Huella;   // Verifactu: the record's fingerprint
        QString Anterior; // Verifactu: the previous record's fingerprint (empty for the first)
        // SII collections, payments and cash amounts: the invoice's date, the issuer's or
        // counterpart's name and its identifier other than a NIF. A cash amount's Numero is its
        // counterpart's identifier and its Fecha the year.
        QString FechaFactura, Nombre, Otro;
        // SII invoices from an issuer identified abroad: the country and kind of its IDOtro.
        QString OtroPais, OtroTipo;
        // Verifactu: the fingerprint the service computed from the record's fields, and whether
        // the record says it is the issuer's first. TicketBAI invoices: the chaining value the
        // record gives and the one the next record must give (its own signature's first 100
        // characters).
        QString Calculada;
        bool Primero = false;
        QString Encadenamiento, EncadenamientoSiguiente;
    };

    LocalTaxService();
    // On a given port (0: ephemeral), with or without TLS (the standalone service of the demo
    // listens on plain HTTP).
    LocalTaxService(quint16 port, bool tls);
    ~LocalTaxService();
    LocalTaxService(const LocalTaxService&) = delete;
    LocalTaxService& operator=(const LocalTaxService&) = delete;

    // "https://localhost:port/" + servicio ("verifactu", "tbai", "lroe", "sii").
    QString Url(const QString& servicio) const;
    void Encolar(Respuesta r, int veces = 1);
    // The records of this number are refused (error 1100 / TicketBAI 011), whatever the queue.
    void Rechazar(const QString& numero);
    // Seconds of TiempoEsperaEnvio in the Verifactu replies (0 by default).
    void SetEspera(int segundos);
    // Whether each document is checked against its schema and its signature verified (on by
    // default); a benchmark that times the program turns the checks off.
    void SetComprobarDocumentos(bool comprobar);

    // Every record received, in order, duplicates included.
    QList<Registro> Recibidos() const;
    // The records the service holds (accepted once), in the order they were first accepted.
    QList<Registro> Aceptados() const;
    // The records withdrawn, in order (Tipo "Anulacion"): SII's, and the received invoices
    // withdrawn from Bizkaia's LROE.
    QList<Registro> Bajas() const;
    // How many times a record of this number and kind was received.
    int VecesRecibido(const QString& numero, const QString& tipo = QStringLiteral("Alta")) const;
    // Verifactu and SII invoices and SII cash amounts (by the counterpart's NIF or other
    // identifier): the CSV of the submission in which the service took the record of this number
    // and kind, which it names again when the record comes as a duplicate; empty when it holds
    // none.
    QString CsvRegistro(const QString& numero, const QString& tipo = QStringLiteral("Alta")) const;
    // SII: the CSV of the submission that withdrew the record of this number, which the service
    // names when the withdrawal comes again; empty when it holds no withdrawal of it.
    QString CsvBaja(const QString& numero) const;
    // The requests and the reply bodies as sent, in order.
    QList<TestRequest> Requests() const;
    QList<QByteArray> Respuestas() const;

    // The document element of a SOAP body (from its start tag to its end tag), for validation.
    static QByteArray CuerpoSoap(const QByteArray& sobre);
    // The folder of the official schemas; and whether it is there.
    static QString TaxFormatsDir();
    static bool HayEsquemas();
    // The complaint of the official LROE schemas about a document, request or reply, of any
    // chapter the program sends (its document element tells which); empty when it is valid.
    // Chapters 2 and 2.1 are checked against the official types inside a document element built
    // as the treasury's description of the mass submission gives them, their root files not being
    // published with the types.
    static QString ErrorEsquemaLroe(const QByteArray& xml);
    // LROE chapter 1.1: whether the reply names each record by the document it came in
    // (Identificador/TicketBai, AnulacionTicketBai) instead of IDFactura; off by default.
    void SetLroeIdentificarPorDocumento(bool documento);
    // Every reply's body (before its compression) passes through `f` on its way out, as a
    // service that answers otherwise would give it; none by default.
    void SetReescribir(std::function<QByteArray(const QByteArray&)> f);

    // The most bytes that the requests' gzip bodies may hold inflated at once, all connections
    // together (kPresupuestoInflado by default): a request whose body would take the service
    // past it is answered 503, and comes again later.
    void SetPresupuestoInflado(qint64 bytes);
    // The most bytes held inflated at once so far, and those held now.
    qint64 InfladoMaximo() const;
    qint64 InfladoAhora() const;
    static constexpr qint64 kPresupuestoInflado = 256 * 1024 * 1024;

    // Bytes of inflated bodies shared by the connections (see SetPresupuestoInflado).
    class Presupuesto {
    public:
        // False, taking nothing, when `bytes` more would pass the limit.
        bool Tomar(qint64 bytes);
        void Devolver(qint64 bytes);
        void SetLimite(qint64 bytes);
        qint64 Maximo() const;
        qint64 Usado() const;

    private:
        mutable QMutex mutex_;
        qint64 limite_ = kPresupuestoInflado;
        qint64 usado_ = 0;
        qint64 maximo_ = 0;
    };

    // What the N3 data header says of a submission.
    struct DatosN3 {
        QString Nif, Nombre, Modelo, Apartado, Ejercicio;
    };

private:
    TestReply Responder(const TestRequest& r);
    TestReply Verifactu(const QList<Registro>& regs, const QString& nombre, const QString& nif,
                        Respuesta modo);
    // `errorEsquema`: the schema's complaint about the document, empty when it is valid;
    // `firmaErronea`: its signature does not verify.
    // `politicaErronea`: the signature names another territory's policy.
    TestReply TicketBai(const Registro& reg, Respuesta modo, const QString& errorEsquema,
                        bool firmaErronea, bool politicaErronea);
    // Bizkaia's LROE over N3: the headers, the gzip body, the LROE document and each TicketBAI
    // document inside it (schema, signature, Bizkaia's policy, chaining, duplicates).
    TestReply Lroe(const TestRequest& r, Respuesta modo);
    // LROE model 240, chapter 2, and model 140, chapter 2.1: the received invoices (and model
    // 240's withdrawals of them: of a record the service holds accepted, of one withdrawn
    // already refused with B4_2000006, of another with B4_2000004), the document checked before
    // (ErrorLroeDocumento), each answered in the reply body.
    TestReply LroeRecibidas(const QByteArray& xml, const DatosN3& datos, Respuesta modo);
    // The schema's complaint about an LROE document (without the schemas, the structure this
    // service knows); empty when it is sound.
    QString ErrorLroeDocumento(const QByteArray& xml) const;
    TestReply Sii(const QByteArray& body, Respuesta modo);
    TestReply SiiOtros(const QByteArray& body, Respuesta modo);
    // `raiz`: the document element, BajaLRFacturasEmitidas, ...Recibidas or BajaLRCobrosMetalico.
    TestReply SiiBaja(const QByteArray& body, const QString& raiz, Respuesta modo);

    mutable QMutex mutex_;
    QList<Respuesta> cola_;
    QSet<QString> rechazar_;
    QList<Registro> recibidos_;
    QList<Registro> aceptados_;
    QSet<QString> claves_;
    // SII and LROE's received invoices: the records withdrawn, by the key of their registration,
    // with the withdrawal's CSV (SII).
    QHash<QString, QByteArray> bajas_;
    QList<Registro> retirados_;
    // By record key: the CSV of the submission that registered it.
    QHash<QString, QByteArray> csvDe_;
    // TicketBAI, by issuer: the chaining value the next invoice must give.
    QHash<QString, QString> ultimo_;
    // Verifactu and LROE, by service and issuer ("verifactu|NIF", "lroe|NIF"): the chain as the
    // service knows it.
    struct Cadena {
        // The values the next record may name (a record's fingerprint, or an invoice's chaining
        // value for the next one) of the records the service holds and of those it refused for
        // their content.
        QSet<QString> Conocidos;
        // By value named, the key of the record the service holds that names it.
        QHash<QString, QString> Sucesor;
        // Whether the service holds a record of the issuer.
        bool Retiene = false;
    };
    enum class Eslabon { Bien, Desconocido, Repetido };
    // How the record of key `clave` that names `anterior` (empty: none, the issuer's first)
    // stands in `cadena`.
    static Eslabon Encadenado(const Cadena& cadena, const QString& anterior, const QString& clave);
    // The record of key `clave` and value `valor`, which names `anterior`: held (`retenido`) or
    // refused for its content.
    static void Anotar(Cadena& cadena, const QString& valor, const QString& anterior,
                       const QString& clave, bool retenido);
    QHash<QString, Cadena> cadenas_;
    // TicketBAI, by issuer: the chaining values its invoices in the chain give to the next one,
    // and by chaining value named, the invoice that named it.
    QSet<QString> tbaiRecibidas_;
    QHash<QString, QString> tbaiSucesor_;
    QList<QByteArray> respuestas_;
    int espera_ = 0;
    bool comprobar_ = true;
    bool identificarPorDocumento_ = false;
    std::function<QByteArray(const QByteArray&)> reescribir_;
    int peticion_ = 0;
    Presupuesto presupuesto_;
    std::unique_ptr<TestHttpServer> server_;
};
