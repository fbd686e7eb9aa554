/*
 * Turns the program's configuration into live objects and back: it parses and writes the list of
 * company databases, converts option values between their stored and file forms, and completes the
 * tree after a load. Text is cut in two levels, first into entries by the list and then into parts
 * by each entry, and writing joins them in the opposite order. New contents are built aside before
 * they replace the old, so a text that fails to parse leaves the list as it was. The root's
 * LoadXML runs the inherited load first, because its later steps read the sections which that load
 * fills.
 */
#include "startup/qelappopt.h"

#include "base/qelsystem.h"
#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirma.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <limits>

namespace {

QChar OtherQuote(QChar quote) {
    return quote == QLatin1Char('"') ? QLatin1Char('\'') : QLatin1Char('"');
}

// The parts of `text` cut at `sep` (quotes honoured), at most `maxParts`; an empty separator
// gives the whole text as one part.
QStringList CutParts(const QString& text, const QString& sep, QChar quote, int maxParts) {
    QStringList parts;
    if (sep.isEmpty()) {
        // An empty text gives no parts at all, not one empty part; callers rely on value() to read
        // the absent ones as empty.
        if (!text.isEmpty())
            parts << text;
        return parts;
    }
    QString rest = text;
    QString token;
    // The count is tested before the next token is taken, so with a limit of 3 the text a|b|c|d
    // gives a, b and c, and d stays unread in `rest`.
    while (parts.size() < maxParts && GetTokenS(rest, token, sep, quote))
        parts << token;
    return parts;
}

// Key and company from a database's file name: qelins.gdb gives INS; other names give none.
QString KeyOfDatabase(const QString& database) {
    // lastIndexOf gives -1 for a character that is absent, so a name without any path makes `cut`
    // -1 and mid(0) keeps it whole. In c:\Database\qelins.gdb the last backslash is at 11, mid(12)
    // is qelins.gdb, and the steps below reduce it to INS.
    const qsizetype cut =
        std::max({database.lastIndexOf(QLatin1Char('/')), database.lastIndexOf(QLatin1Char('\\')),
                  database.lastIndexOf(QLatin1Char(':'))});
    QString name = database.mid(cut + 1).toUpper();
    if (!name.startsWith(QLatin1String("QEL")))
        return QString();
    name = name.mid(3);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

// Identifiers of TTraceLevel, the value names the option file layer converts.
constexpr std::array<const char*, 7> kLevelIds = {"tlIgnore",  "tlAll",   "tlTrace", "tlInfo",
                                                  "tlWarning", "tlError", "tlNone"};

bool IsCertParams(const QString& propName) {
    return propName == QLatin1String("AutCertParams") ||
           propName == QLatin1String("FirmaCertParams");
}

// Any line end becomes CR LF.
QString CrLfLines(const QString& text) {
    QString s = text;
    // CR LF has to shrink to LF first: if lone CRs were replaced before it, each CR LF would
    // become two line ends. After both steps only LF is left, which the last one expands.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return s;
}

// Refills an existing record in place, so a pointer handed out earlier by GetAutCert or
// GetFirmaCert sees the new values too.
void FillCert(TQelCert& cert, const QString& alias, const QString& fileName,
              const QString& password, bool sealed, const QString& params) {
    cert.Clear();
    cert.SetAliasName(alias);
    cert.SetFileName(fileName);
    cert.SetPassword(password);
    cert.SetSealed(sealed);
    cert.Params().SetText(params);
}

} // namespace

// ---- TQelInstalacion ---------------------------------------------------------------------------

TQelInstalacion::TQelInstalacion(TQelInstalaciones* collection) : collection_(collection) {
    // Only the separator is taken from the collection; the quote starts as the double quote and
    // switches only when that separator equals it. Without a collection the separator stays "|".
    if (collection)
        SetFieldSep(collection->FieldSep());
}

void TQelInstalacion::Assign(const TQelInstalacion& source) {
    clave_ = source.clave_;
    baseDeDatos_ = source.baseDeDatos_;
    empresa_ = source.empresa_;
}

void TQelInstalacion::SetFieldSep(const QString& value) {
    fieldSep_ = value;
    // Separator and quote must differ, or a cut could not be told from the start of a quoted part.
    if (value == QString(quote_))
        quote_ = OtherQuote(quote_);
}

void TQelInstalacion::SetAsString(const QString& value) {
    // The cut comes before any assignment, so an error raised by it leaves the three fields
    // untouched.
    const QStringList parts = CutParts(value, fieldSep_, quote_, 3);
    if (parts.size() == 1) {
        const QString key = KeyOfDatabase(parts.at(0));
        clave_ = key;
        baseDeDatos_ = parts.at(0);
        empresa_ = key;
        return;
    }
    // value() returns an empty text for a missing part: INS|c:\qelins.gdb leaves the company
    // empty, and an empty input clears all three fields.
    clave_ = parts.value(0);
    baseDeDatos_ = parts.value(1);
    empresa_ = parts.value(2);
}

QString TQelInstalacion::GetAsString() const {
    // With no separator, joined parts could not be cut apart again, so just the database is
    // written; reading it back derives key and company from the file name.
    if (fieldSep_.isEmpty())
        return baseDeDatos_;
    return AddItemSep(ConcatSep(clave_, baseDeDatos_, fieldSep_, quote_), empresa_, fieldSep_,
                      quote_);
}

// ---- TQelInstalaciones -------------------------------------------------------------------------

TQelInstalaciones::TQelInstalaciones() = default;
TQelInstalaciones::~TQelInstalaciones() = default;

void TQelInstalaciones::Assign(const TQelInstalaciones& source) {
    // Assigning a list to itself would replace its entries by copies and destroy those that
    // callers may still point to.
    if (&source == this)
        return;
    std::vector<std::unique_ptr<TQelInstalacion>> copies;
    copies.reserve(source.items_.size());
    for (const auto& item : source.items_) {
        // The copy is made for this list, so it takes this list's field separator and not the
        // source's.
        auto copy = std::make_unique<TQelInstalacion>(this);
        copy->Assign(*item);
        copies.push_back(std::move(copy));
    }
    // The old entries end up in `copies` and are destroyed on return; pointers to them from Add,
    // GetItem or Find are invalid afterwards.
    items_.swap(copies);
}

void TQelInstalaciones::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

TQelInstalacion* TQelInstalaciones::GetItem(int index) const {
    CheckIndex(index);
    return items_[size_t(index)].get();
}

void TQelInstalaciones::SetItem(int index, const TQelInstalacion& value) {
    CheckIndex(index);
    // The existing object is overwritten, not exchanged, so pointers to this entry stay valid.
    items_[size_t(index)]->Assign(value);
}

TQelInstalacion* TQelInstalaciones::Add() {
    // The list owns the entry. The vector holds pointers, so the returned address survives later
    // additions, until the entry is deleted or the list is cleared or replaced.
    items_.push_back(std::make_unique<TQelInstalacion>(this));
    return items_.back().get();
}

void TQelInstalaciones::Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
}

void TQelInstalaciones::Clear() {
    items_.clear();
}

// Compares with letter case and searches in list order, so the first of two equal keys wins; an
// empty key finds the first entry that has none.
TQelInstalacion* TQelInstalaciones::Find(const QString& key) const {
    for (const auto& item : items_)
        if (item->Clave() == key)
            return item.get();
    return nullptr;
}

void TQelInstalaciones::SetEntrySep(const QString& value) {
    entrySep_ = value;
    if (value == QString(quote_))
        quote_ = OtherQuote(quote_);
}

void TQelInstalaciones::SetFieldSep(const QString& value) {
    fieldSep_ = value;
    if (value == QString(quote_))
        quote_ = OtherQuote(quote_);
}

void TQelInstalaciones::SetAsString(const QString& value) {
    const QStringList entries = CutParts(value, entrySep_, quote_, std::numeric_limits<int>::max());
    std::vector<std::unique_ptr<TQelInstalacion>> parsed;
    for (const QString& entry : entries) {
        if (entry.isEmpty())
            continue;
        // Each entry is cut with the field separator the list has now, so separators must be set
        // before the text. With the defaults, INS|c:\qelins.gdb;;d:\qelabc.gdb gives two entries:
        // INS, and ABC named after its file.
        auto item = std::make_unique<TQelInstalacion>(this);
        item->SetAsString(entry);
        parsed.push_back(std::move(item));
    }
    items_.swap(parsed);
}

QString TQelInstalaciones::GetAsString() const {
    QString result;
    for (const auto& item : items_)
        result = AddItemSep(result, item->GetAsString(), entrySep_, quote_);
    return result;
}

// ---- Sections ----------------------------------------------------------------------------------

TQelAppOptInstalacion::TQelAppOptInstalacion(QObject* owner) : TQelOption(owner) {}

void TQelAppOptInstalacion::SetInstalaciones(const QString& value) {
    lista_.SetAsString(value);
}

QString TQelAppOptInstalacion::GetInstalaciones() const {
    return lista_.GetAsString();
}

TQelAppOptCert::TQelAppOptCert(QObject* owner)
    : TQelOption(owner), autCert_(std::make_unique<TQelCert>()),
      firmaCert_(std::make_unique<TQelCert>()) {}

// Defined here because the header only declares TQelCert, and unique_ptr needs the complete type
// to delete it.
TQelAppOptCert::~TQelAppOptCert() = default;

void TQelAppOptCert::SetAutCertParams(const QString& value) {
    autCertParams_ = CrLfLines(value);
}

void TQelAppOptCert::SetFirmaCertParams(const QString& value) {
    firmaCertParams_ = CrLfLines(value);
}

// The file keeps the parameter lines in one attribute: line ends travel as "\n".
QString TQelAppOptCert::BeforeLoadProp(const QString& propName, const QString& value) {
    if (!IsCertParams(propName))
        return TQelOption::BeforeLoadProp(propName, value);
    QString lines = value;
    return lines.replace(QLatin1String("\\n"), QLatin1String("\r\n"));
}

QString TQelAppOptCert::BeforeSaveProp(const QString& propName, const QString& value) {
    if (!IsCertParams(propName))
        return TQelOption::BeforeSaveProp(propName, value);
    // Line ends are made uniform first, so that a lone LF or CR is also found by the replacement:
    // a, LF, b is written as a\nb on one line.
    QString text = CrLfLines(value);
    return text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
}

// The options are the source: a change made to the returned record is lost on the next call, and a
// changed option reaches the record only through another call.
TQelCert* TQelAppOptCert::GetAutCert() {
    FillCert(*autCert_, autCertAlias_, autCertNombreFichero_, autCertContrasena_, autCertConSello_,
             autCertParams_);
    return autCert_.get();
}

TQelCert* TQelAppOptCert::GetFirmaCert() {
    FillCert(*firmaCert_, firmaCertAlias_, firmaCertNombreFichero_, firmaCertContrasena_,
             firmaCertConSello_, firmaCertParams_);
    return firmaCert_.get();
}

void TQelAppOptDebug::SetEMailDirPorDefecto(const QString& value) {
    // The variable is set on a change only; since the option starts empty, setting an empty text
    // on a fresh object does not define it.
    if (value == eMailDirPorDefecto_)
        return;
    eMailDirPorDefecto_ = value;
    SetVar(QStringLiteral("EMAIL_DIR_POR_DEFECTO"), value);
}

QString TQelAppOptDebug::BeforeLoadProp(const QString& propName, const QString& value) {
    if (propName != QLatin1String("NivelDebug"))
        return TQelOption::BeforeLoadProp(propName, value);
    // The level serves as index, so kLevelIds must keep the order of TTraceLevel and hold an
    // identifier for each of its values.
    const QString id = QString::fromLatin1(kLevelIds[size_t(TraceLevelFromName(value))]);
    Trace(tlTrace, "TQelAppOptDebug.BeforeLoadProp(" + propName + ", " + value + "): " + id);
    return id;
}

QString TQelAppOptDebug::BeforeSaveProp(const QString& propName, const QString& value) {
    if (propName != QLatin1String("NivelDebug"))
        return TQelOption::BeforeSaveProp(propName, value);
    // A text that matches none of the identifiers is saved unchanged.
    QString name = value;
    for (size_t i = 0; i < kLevelIds.size(); ++i)
        if (value.compare(QLatin1String(kLevelIds[i]), Qt::CaseInsensitive) == 0)
            name = TraceLevelName(TTraceLevel(i), QStringLiteral("EN"));
    Trace(tlTrace, "TQelAppOptDebug.BeforeSaveProp(" + propName + ", " + value + "): " + name);
    return name;
}

QString TQelAppOptCarpeta::GetAutoFirma() {
    if (autoFirma_.isEmpty()) {
        // While nothing is found the field stays empty and the next read looks again. The path is
        // stored without calling SetAccesoAutoFirma; LoadXML hands it on.
        const QString candidate = DefaultSigningToolPath();
        if (!candidate.isEmpty() && QFileInfo::exists(candidate))
            autoFirma_ = candidate;
    }
    return autoFirma_;
}

void TQelAppOptCarpeta::SetAutoFirma(const QString& value) {
    if (value == autoFirma_)
        return;
    autoFirma_ = value;
    SetAccesoAutoFirma(value);
}

QString TQelAppOptCarpeta::GetExport() {
    // Once filled, the folder is kept as if it had been set, so the profile folder is not asked
    // for again.
    if (export_.isEmpty())
        export_ = UserProfileFolder();
    return export_;
}

// ---- Root --------------------------------------------------------------------------------------

void TQelAppOpt::LoadXML(const QString& fileName) {
    TQelOption::LoadXML(fileName);

    TQelAppOptBaseDeDatos* bd = BaseDeDatos();
    TQelAppOptCert* cert = Cert();
    // An old alias or file name is enough to start the move; a password or seal flag alone is not.
    if (bd && cert && (!bd->CertNombre().isEmpty() || !bd->CertNombreFichero().isEmpty())) {
        QString alias = bd->CertNombre();
        QString params;
        // The prefix is compared without regard to case, but the seven characters are cut from the
        // original text, so Filtro=Abc becomes FILTER=Abc.
        if (alias.toUpper().startsWith(QLatin1String("FILTRO="))) {
            params = QStringLiteral("FILTER=") + alias.mid(7);
            alias.clear();
        }
        // Both certificates are tested separately, so one already configured stays while the other
        // is filled. Seal flag and password are not part of the test and are overwritten with the
        // rest.
        if (cert->AutCertAlias().isEmpty() && cert->AutCertNombreFichero().isEmpty() &&
            cert->AutCertParams().isEmpty()) {
            cert->SetAutCertAlias(alias);
            cert->SetAutCertParams(params);
            cert->SetAutCertNombreFichero(bd->CertNombreFichero());
            cert->SetAutCertConSello(bd->CertConSello());
            cert->SetAutCertContrasena(bd->CertContrasena());
        }
        if (cert->FirmaCertAlias().isEmpty() && cert->FirmaCertNombreFichero().isEmpty() &&
            cert->FirmaCertParams().isEmpty()) {
            cert->SetFirmaCertAlias(alias);
            cert->SetFirmaCertParams(params);
            cert->SetFirmaCertNombreFichero(bd->CertNombreFichero());
            cert->SetFirmaCertConSello(bd->CertConSello());
            cert->SetFirmaCertContrasena(bd->CertContrasena());
        }
    }

    if (TQelAppOptCarpeta* carpeta = Carpeta()) {
        // Read through the getter so that a tool found in the default place, and not only a
        // configured one, reaches the signing layer.
        const QString tool = carpeta->GetAutoFirma();
        if (!tool.isEmpty())
            SetAccesoAutoFirma(tool);
    }
}
