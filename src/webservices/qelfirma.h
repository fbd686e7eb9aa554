#pragma once
// Signing of XML messages. A signature definition (TQelFirma) is a row of WS_FIRMA with its type
// in WS_FIRMA_TIPO: a certificate, named parameters and the back end that signs: the external
// signing program (TQelFirmaAF, qelfirmaaf.h) or the in-process signer (TQelFirmaCK,
// qelfirmack.h). LoadFirma reads a definition and builds the back end through GenQelFirma.
//
// SignXml is the entry of the web-service operation and of template output: it may cut out the
// node to sign (NODE_TO_SIGN), wrap it in a template (FIRMA_PLANTILLA), let the back end sign it
// and put the result into a node of the message given (NODE_INSERT, NODE_INSERT_FORMAT: empty
// for text, "B64" or "CDATA"). A node path is a list of element names separated by "|" (double
// quotes protect a "|"), the first one the root element; namespace prefixes are ignored. A node
// cut out for signing keeps the namespace declarations of its ancestors, so it means the same on
// its own. Parameters are read by name, the first line with the name counting: a definition
// loaded from the database has its type's lines first.
//
// Also here: the process-wide path of the external signing program's command-line tool, which
// the program options set.

#include "base/qelutils.h"
#include "platform/rtl/stringlist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class TIBTransaction;
class TQelCert;

class TQelFirma : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Codigo READ Codigo WRITE SetCodigo)
    Q_PROPERTY(QString Nombre READ Nombre WRITE SetNombre)
    Q_PROPERTY(QString Descripcion READ Descripcion WRITE SetDescripcion)
    Q_PROPERTY(QString Tipo READ Tipo WRITE SetTipo)
    Q_PROPERTY(int Dep READ DepValue)
    Q_PROPERTY(TQelCert* Cert READ Cert CONSTANT)
    Q_PROPERTY(bool Silent READ Silent WRITE SetSilent)
    Q_PROPERTY(QString LastMsg READ LastMsg)
    Q_PROPERTY(TStringList* Params READ ParamsList CONSTANT)

public:
    Q_INVOKABLE explicit TQelFirma(QObject* owner = nullptr);
    TQelFirma(const QString& codigo, const QString& nombre, const QString& descripcion,
              const QString& tipo, const QString& params, const TQelCert* cert,
              QObject* owner = nullptr);
    ~TQelFirma() override;

    const QString& Codigo() const { return codigo_; }
    void SetCodigo(const QString& value) { codigo_ = value; }
    const QString& Nombre() const { return nombre_; }
    void SetNombre(const QString& value) { nombre_ = value; }
    const QString& Descripcion() const { return descripcion_; }
    void SetDescripcion(const QString& value) { descripcion_ = value; }
    const QString& Tipo() const { return tipo_; }
    void SetTipo(const QString& value) { tipo_ = value; }
    TQelDep Dep() const { return dep_; }
    TQelCert* Cert() const { return cert_.get(); }
    bool Silent() const { return silent_; }
    void SetSilent(bool value) { silent_ = value; }
    const QString& LastMsg() const { return lastMsg_; }
    TStringList& Params() { return params_; }
    const TStringList& Params() const { return params_; }
    // The value of the first line named `name`; empty when none.
    QString Param(const QString& name) const;

    // Copies every field, the certificate and the parameter lines of another definition. Any
    // other source raises EConvertError.
    virtual void Assign(const QObject* source);
    // Signs `text` (UTF-8 bytes); the back ends override it. The base raises.
    virtual bool Sign(const QByteArray& text, QByteArray& signedText);
    virtual void Clear();
    // Reads the parameters into the back end's settings; runs on every change of Params.
    virtual void Init() {}
    // Adds the name=value items of `params` (line feed, comma or semicolon between items, double
    // and single quotes, "=") to Params; the list is not cleared first.
    void SetParams(const QString& params);

    // Signs the message `xml` as the parameters say; `result` is the signed text or the message
    // with the signing result inserted. False (with LastMsg) when signing failed in Silent mode.
    bool SignXml(const QString& xml, QString& result);

    // LastMsg := message; raises it unless Silent.
    void DoError(const QString& message);

protected:
    void SetDep(TQelDep dep) { dep_ = dep; }
    // The fields of the second constructor; back ends call it from their own constructors, once
    // their Init is in place.
    void Setup(const QString& codigo, const QString& nombre, const QString& descripcion,
               const QString& tipo, const QString& params, const TQelCert* cert);

private:
    int DepValue() const { return int(dep_); }
    TStringList* ParamsList() { return &params_; }

    QString codigo_;
    QString nombre_;
    QString descripcion_;
    QString tipo_;
    TQelDep dep_ = sdNone;
    std::unique_ptr<TQelCert> cert_;
    bool silent_ = false;
    QString lastMsg_;
    TStringList params_;
};

// Reads the definition `codigo` (WS_FIRMA with its type) in the transaction (started and
// committed here when it was not active) and builds its back end with its certificate. Null for
// an empty code or a missing or unconnected transaction or database. Raises
// "LoadFirma(<code>): firma no existe." and "LoadFirma(<code>): dependencia \"<x>\" desconocida".
std::unique_ptr<TQelFirma> LoadFirma(TIBTransaction* transaction, const QString& codigo);
// The back end `dep` with the parameters and a copy of the certificate. Raises
// "GenQelFirma: Se tiene que llamar con sdAutoFirma o sdChilkat" for sdNone.
std::unique_ptr<TQelFirma> GenQelFirma(TQelDep dep, const QString& params, const TQelCert* cert);

// Makes `path` the tool that the signing layer runs. Never fails.
void SetAccesoAutoFirma(const QString& path);
// The path last set; empty at start.
QString AccesoAutoFirma();
