/*
 * Takes a signature from its stored definition to a signed message. LoadFirma reads the row and
 * GenQelFirma builds the back end; the parameter lines land in params_, whose change handler calls
 * the virtual Init so that the back end's settings follow the list. SignXml then picks the bytes
 * to sign out of the message, hands them to the virtual Sign and, when a target node is named,
 * parses the message a second time to place the result there. Its own failures go through DoError,
 * which raises or, in silent mode, only records the text. The path of the external program is kept
 * apart from the instances, in one object guarded by a mutex.
 */
#include "webservices/qelfirma.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "dbutils/connection/dbtransguard.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/detail/libxml.h"
#include "platform/xml/xmldoc.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmaaf.h"
#include "webservices/qelfirmack.h"
#include "webservices/qelsentencias.h"

#include <QMutex>
#include <libxml/xmlsave.h>

using qel::detail::EnsureLibxml;
using qel::detail::XmlDocOwner;

namespace {

// Set from the main thread, read by whichever thread signs.
struct AccesoAutoFirmaState {
    QMutex mutex;
    QString path;
};

AccesoAutoFirmaState& State() {
    // A function-local static is built on first use, and only once even if several threads arrive
    // together.
    static AccesoAutoFirmaState state;
    return state;
}

// The first name of a node path and the rest ("|" between names, double quotes protect).
QString CutPathName(QString& path) {
    QString name;
    GetTokenS(path, name, QStringLiteral("|"), QChar('"'));
    return name;
}

// Resolves the path below node, one name for each level of recursion. The loop does not stop at a
// match, so among sibling elements of the same name the last one decides the result.
XmlNode LocalFindSubNode(XmlNode node, QString path) {
    Trace(tlAll, "LocalFindSubNode(" + node.Name() + "," + path + ")...");
    const QString name = CutPathName(path);
    XmlNode result;
    for (const XmlNode& child : node.ChildElements())
        if (SameNodeName(child.Name(), name))
            result = path.isEmpty() ? child : LocalFindSubNode(child, path);
    Trace(tlAll, result ? QStringLiteral("...LocalFindSubNode: Found")
                        : QStringLiteral("...LocalFindSubNode: NOT found"));
    return result;
}

// Matches the first name against the given node itself and leaves the others to LocalFindSubNode:
// for Envelope|Body the root has to be Envelope, and Body is then sought among its child elements.
// A null node or an empty path gives a null node, which SignXml reports as not found.
XmlNode LocalFindNode(XmlNode node, QString path) {
    if (!node || path.isEmpty()) {
        Trace(tlAll, QStringLiteral("LocalFindNode: parámetros erróneos"));
        return {};
    }
    Trace(tlAll, "LocalFindNode(" + node.Name() + "," + path + ")...");
    const QString name = CutPathName(path);
    XmlNode result;
    if (SameNodeName(node.Name(), name))
        result = path.isEmpty() ? node : LocalFindSubNode(node, path);
    Trace(tlAll, result ? QStringLiteral("...LocalFindNode: Found")
                        : QStringLiteral("...LocalFindNode: NOT found"));
    return result;
}

// The node on its own, indented, without declaration. Every namespace in scope at the node is
// declared on the copy, so that prefixes used in attribute values (xsi:type) keep their meaning
// and the copy canonicalises as the node did in place.
QByteArray CutOut(const XmlDocument& doc, XmlNode node) {
    EnsureLibxml();
    auto* source = static_cast<xmlNode*>(node.Handle());
    auto* sourceDoc = static_cast<xmlDoc*>(doc.Handle());
    XmlDocOwner copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* root = xmlDocCopyNode(source, copy.get(), 1);
    if (!copy || !root)
        throw Exception(QStringLiteral("SignXml: sin memoria para copiar el nodo"));
    // From here the copied subtree belongs to the new document and is freed together with it.
    xmlDocSetRootElement(copy.get(), root);
    // xmlGetNsList returns a null-terminated array, or null when no namespace is in scope. Only
    // the array has to be freed here; its entries still belong to the source document, so xmlNewNs
    // creates separate ones on the copy.
    if (xmlNs** inScope = xmlGetNsList(sourceDoc, source)) {
        for (xmlNs** ns = inScope; *ns; ++ns) {
            // A prefix that the copy already declares is skipped, since one element cannot declare
            // it twice. The default namespace has a null prefix, and xmlStrEqual takes two nulls
            // as equal, so it is covered too.
            bool declared = false;
            for (xmlNs* own = root->nsDef; own; own = own->next)
                if (xmlStrEqual(own->prefix, (*ns)->prefix))
                    declared = true;
            if (!declared)
                xmlNewNs(root, (*ns)->href, (*ns)->prefix);
        }
        xmlFree(inScope);
    }
    xmlBuffer* buffer = xmlBufferCreate();
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> owner(buffer, &xmlBufferFree);
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    if (!save)
        throw Exception(QStringLiteral("SignXml: sin memoria para copiar el nodo"));
    xmlSaveTree(save, root);
    // Closing flushes pending output into the buffer and frees the context, so the content must
    // not be read before this.
    xmlSaveClose(save);
    // QByteArray copies the bytes, so they outlive the buffer that owner frees on return.
    return QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                      xmlBufferLength(buffer));
}

} // namespace

// ---- TQelFirma
// -------------------------------------------------------------------------------------

TQelFirma::TQelFirma(QObject* owner) : QObject(owner), cert_(std::make_unique<TQelCert>()) {
    // The call to Init is virtual, but while this constructor runs it reaches the empty base
    // version. Parameters passed to a back end would therefore go unread if this class set them
    // before the derived constructor started.
    params_.OnChange = [this](TObject*) { Init(); };
    Clear();
}

TQelFirma::TQelFirma(const QString& codigo, const QString& nombre, const QString& descripcion,
                     const QString& tipo, const QString& params, const TQelCert* cert,
                     QObject* owner)
    : TQelFirma(owner) {
    Setup(codigo, nombre, descripcion, tipo, params, cert);
}

TQelFirma::~TQelFirma() {
    // Detaches the handler so that no change of the list during destruction can call Init when the
    // derived part is already gone.
    params_.OnChange = nullptr;
}

void TQelFirma::Setup(const QString& codigo, const QString& nombre, const QString& descripcion,
                      const QString& tipo, const QString& params, const TQelCert* cert) {
    codigo_ = codigo;
    nombre_ = nombre;
    descripcion_ = descripcion;
    tipo_ = tipo;
    // A null cert leaves the present certificate as it is. The certificate comes before SetParams
    // because that call leads to Init, where a back end may write parameters into it, as
    // TQelFirmaAF does with STORE, PASSWORD and ALIAS; assigning it afterwards would overwrite
    // them.
    if (cert)
        cert_->Assign(cert);
    SetParams(params);
}

QString TQelFirma::Param(const QString& name) const {
    const int i = params_.IndexOfName(name);
    return i >= 0 ? params_.ValueFromIndex(i) : QString();
}

void TQelFirma::Assign(const QObject* source) {
    const auto* other = qobject_cast<const TQelFirma*>(source);
    if (!other)
        throw EConvertError(QStringLiteral("Cannot assign a %1 to a TQelFirma")
                                .arg(source ? source->metaObject()->className() : "nil"));
    // Clear below would empty the source as well if both were the same object.
    if (other == this)
        return;
    // Clear is virtual, so the settings of the back end are reset too, not just the fields copied
    // here.
    Clear();
    codigo_ = other->codigo_;
    nombre_ = other->nombre_;
    descripcion_ = other->descripcion_;
    tipo_ = other->tipo_;
    dep_ = other->dep_;
    cert_->Assign(other->cert_.get());
    silent_ = other->silent_;
    lastMsg_ = other->lastMsg_;
    // The update bracket makes the change handler, and so Init, see the complete list instead of
    // running after each line. As in Setup, the certificate is already in place by then.
    params_.BeginUpdate();
    for (int i = 0; i < other->params_.Count(); ++i)
        params_.Add(other->params_[i]);
    params_.EndUpdate();
}

bool TQelFirma::Sign(const QByteArray&, QByteArray&) {
    throw Exception(QStringLiteral(
        "TQelFirma.Sign es una función virtual. Hay que crear una clase heredada de TQelFirma "
        "que implementa esta función."));
}

void TQelFirma::Clear() {
    codigo_.clear();
    nombre_.clear();
    descripcion_.clear();
    tipo_.clear();
    lastMsg_.clear();
    dep_ = sdNone;
    cert_->Clear();
    silent_ = false;
    params_.Clear();
}

void TQelFirma::SetParams(const QString& params) {
    StringToList(params, &params_, false, true, TQelCharSet("\n,;"), TQelCharSet("\"'"), QChar('='),
                 false);
}

// Callers have to return by themselves after this call, because in silent mode it comes back
// normally.
void TQelFirma::DoError(const QString& message) {
    lastMsg_ = message;
    if (!silent_)
        throw Exception(message);
}

bool TQelFirma::SignXml(const QString& xml, QString& result) {
    const QString nodeToSign = Param(QStringLiteral("NODE_TO_SIGN"));
    const QString plantilla = Param(QStringLiteral("FIRMA_PLANTILLA"));
    const QString nodeInsert = Param(QStringLiteral("NODE_INSERT"));
    const QString insertFormat = Param(QStringLiteral("NODE_INSERT_FORMAT"));

    QByteArray toSign;
    if (!nodeToSign.isEmpty()) {
        const XmlDocument doc = XmlDocument::FromString(xml);
        const XmlNode node = LocalFindNode(doc.Root(), nodeToSign);
        if (!node) {
            DoError("Nodo del parámetro NODE_TO_SIGN no encontrado: " + nodeToSign);
            return false;
        }
        toSign = CutOut(doc, node);
        if (!plantilla.isEmpty()) {
            QString wrapped = plantilla;
            // Only the first occurrence is replaced, in any letter case; 12 is the length of the
            // word NODE_TO_SIGN. With the template <a>NODE_TO_SIGN</a>, at is 3 and the cut-out
            // node lands between the tags. A template without the word is signed as it stands.
            const int at = wrapped.indexOf(QLatin1String("NODE_TO_SIGN"), 0, Qt::CaseInsensitive);
            if (at >= 0)
                wrapped.replace(at, 12, QString::fromUtf8(toSign));
            toSign = wrapped.toUtf8();
        }
    } else {
        toSign = xml.toUtf8();
    }

    QByteArray signedText;
    const bool ok = Sign(toSign, signedText);
    QString s = QString::fromUtf8(signedText);
    if (ok && !nodeInsert.isEmpty()) {
        // Upper case makes b64 and B64 the same. An unknown format is noticed only here, after the
        // back end has already signed.
        const QString format = insertFormat.toUpper();
        if (format == QLatin1String("B64")) {
            // Encodes the bytes as the back end returned them and not s, since a binary signature
            // would not survive decoding as UTF-8.
            s = QString::fromLatin1(signedText.toBase64());
        } else if (!format.isEmpty() && format != QLatin1String("CDATA")) {
            DoError("Formato para NODE_INSERT_FORMAT no soportado: " + insertFormat);
            return false;
        }
        // The result goes into the message as it was passed in, not into the cut-out node or the
        // filled template, so the message is parsed afresh.
        XmlDocument doc = XmlDocument::FromString(xml);
        XmlNode target = LocalFindNode(doc.Root(), nodeInsert);
        if (!target) {
            DoError("Nodo del parámetro NODE_INSERT no encontrado: " + nodeInsert);
            return false;
        }
        // The result replaces the former content of the target instead of being added to it.
        for (XmlNode child : target.Children())
            child.Remove();
        if (format == QLatin1String("CDATA"))
            target.AppendCData(s);
        else
            target.AppendText(s);
        s = QString::fromUtf8(doc.SaveToBytes({/*indent*/ true, /*declaration*/ true}));
    }
    // The earlier returns leave result untouched. When Sign returns false, result still takes
    // whatever the back end handed back, so callers have to go by the return value.
    result = s;
    return ok;
}

// ---- Loading
// -----------------------------------------------------------------------------------------

std::unique_ptr<TQelFirma> GenQelFirma(TQelDep dep, const QString& params, const TQelCert* cert) {
    switch (dep) {
    // The constructor of TQelFirmaAF raises when the program path is empty or does not exist, so
    // SetAccesoAutoFirma has to run before such a definition is built or loaded.
    case sdAutoFirma:
        return std::make_unique<TQelFirmaAF>(QString(), QString(), QString(), QString(), params,
                                             cert);
    case sdChilkat:
        return std::make_unique<TQelFirmaCK>(QString(), QString(), QString(), QString(), params,
                                             cert);
    default:
        throw Exception(
            QStringLiteral("GenQelFirma: Se tiene que llamar con sdAutoFirma o sdChilkat"));
    }
}

std::unique_ptr<TQelFirma> LoadFirma(TIBTransaction* transaction, const QString& codigo) {
    // These cases give null without an exception, while an unknown code raises, so callers have to
    // test the pointer as well.
    if (codigo.isEmpty() || !transaction || !transaction->DefaultDatabase() ||
        !transaction->DefaultDatabase()->Connected())
        return nullptr;
    TTransactionGuard guard(transaction, TACommit);
    std::unique_ptr<TQelFirma> firma;
    {
        TSentenciaPreparada preparada(
            transaction,
            QStringLiteral(
                "select a.NOMBRE, a.DESCRIPCION, a.TIPO, a.PARAMS as PARAMS_FIRMA, b.PARAMS as "
                "PARAMS_TIPO, b.COD_DEPENDENCIA, a.COD_CERT from WS_FIRMA a left join "
                "WS_FIRMA_TIPO b on b.CODIGO = a.TIPO where a.CODIGO = :CODIGO "));
        TIBSQL& sql = *preparada;
        sql.ParamByName(QStringLiteral("CODIGO")).SetAsString(codigo);
        sql.ExecQuery();
        if (sql.Eof())
            throw Exception("LoadFirma(" + codigo + "): firma no existe.");
        const QString depText = sql.FieldByName(QStringLiteral("COD_DEPENDENCIA")).AsString();
        const TQelDep dep = StrToQelDep(depText);
        if (dep == sdNone)
            throw Exception("LoadFirma(" + codigo + "): dependencia \"" + depText +
                            "\" desconocida");
        // The values are copied into strings while the row is open, because the query is closed
        // before LoadCert uses the same transaction.
        const QString nombre = sql.FieldByName(QStringLiteral("NOMBRE")).AsString();
        const QString descripcion = sql.FieldByName(QStringLiteral("DESCRIPCION")).AsString();
        const QString tipo = sql.FieldByName(QStringLiteral("TIPO")).AsString();
        const QString paramsFirma = sql.FieldByName(QStringLiteral("PARAMS_FIRMA")).AsString();
        const QString paramsTipo = sql.FieldByName(QStringLiteral("PARAMS_TIPO")).AsString();
        const QString codCert = sql.FieldByName(QStringLiteral("COD_CERT")).AsString();
        sql.Close();
        const std::unique_ptr<TQelCert> cert = LoadCert(transaction, codCert);
        // The parameters of the type go in first and those of the definition are appended below,
        // which runs Init again over the joined list. If the type has NODE_INSERT=A and the
        // definition NODE_INSERT=B, Param returns A.
        firma = GenQelFirma(dep, paramsTipo, cert.get());
        firma->SetCodigo(codigo);
        firma->SetNombre(nombre);
        firma->SetDescripcion(descripcion);
        firma->SetTipo(tipo);
        firma->SetParams(paramsFirma);
    }
    // The inner block has ended, so the prepared statement is destroyed before the guard finishes
    // the transaction.
    guard.Finish();
    return firma;
}

// ---- Path of the external signing program
// ---------------------------------------------------------

void SetAccesoAutoFirma(const QString& path) {
    AccesoAutoFirmaState& s = State();
    QMutexLocker lock(&s.mutex);
    s.path = path;
}

QString AccesoAutoFirma() {
    AccesoAutoFirmaState& s = State();
    // The returned copy is made before the lock is released, so the caller holds a string of its
    // own.
    QMutexLocker lock(&s.mutex);
    return s.path;
}
