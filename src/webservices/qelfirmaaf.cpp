/*
 * Signs by running an external command-line program on a temporary file. Init turns the parameter
 * lines into settings: ApplyStandard stores the names it knows in fields or in the certificate,
 * and FinishOption keeps other words to be passed on unchanged. GetArguments builds the argument
 * list from these settings, with ConfigText adding the signature policy, and raises when something
 * required is missing. Sign writes the text to the file, names that file as both input and output,
 * runs the program and reads the file back. Before Sign has run, GetArguments and CommandLine
 * depend on the parameters for both paths.
 */
#include "webservices/qelfirmaaf.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qelcert.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <array>

namespace {

// The position of a word is the numeric value of its TQelAFOp, and both conversions below rely on
// that, so the order has to follow the enumeration. Position 0 is the empty word for no operation.
constexpr std::array<const char*, 9> kOpWords = {
    "",       "sign",      "cosign",       "countersign", "listaliases",
    "verify", "batchsign", "createdigest", "checkdigest"};

// The words of a parameter line: blanks, "=", tabs and line breaks separate; double quotes
// group (a doubled quote inside stands for one).
QStringList Words(const QString& line) {
    // For -format "a b" -x=1 the words are -format, a b, -x and 1. Quotes may also open in the
    // middle of a word: a"b c"d is the single word ab cd.
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Looks one character ahead: inside quotes, "a""b" gives a"b, and the second quote
                // is skipped so that it does not close the group.
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    word += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Marks a word as begun even if nothing follows, so that "" yields an empty word
            // instead of vanishing.
            inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('=') || c == QLatin1Char('\t') ||
                   c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Emits the last word, which no separator has ended. A quote left open also ends here, with
    // everything up to the end of the line in its word.
    if (inWord)
        words << word;
    return words;
}

// Writes an argument the way Words reads it: a b becomes "a b", an inner quote is doubled and an
// empty argument becomes "". It serves the text of CommandLine; Sign gives QProcess the unquoted
// list.
QString Quoted(const QString& s) {
    if (!s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('"')) && !s.isEmpty())
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return '"' + q + '"';
}

// The value of <name>...</name> in the program's output: up to the closing tag, or to the end.
QString OutputValue(const QString& out, const QString& name) {
    const QString open = '<' + name + '>';
    const int at = out.indexOf(open);
    if (at < 0)
        return {};
    // For <result>true</result> the opening tag is found at 0, from is 8 and end is 12, which
    // leaves the four characters of true. A missing opening tag has already returned an empty
    // string.
    const int from = at + open.size();
    const int end = out.indexOf("</" + name + '>', from);
    return end < 0 ? out.mid(from) : out.mid(from, end - from);
}

} // namespace

TQelAFOp StrToAFOp(const QString& text) {
    const QString lower = text.toLower();
    // Starts at 1 so that an empty text does not match the empty word at position 0; unknown words
    // end as afopNone too.
    for (size_t i = 1; i < kOpWords.size(); ++i)
        if (lower == QLatin1String(kOpWords[i]))
            return TQelAFOp(i);
    return afopNone;
}

QString AFOpToStr(TQelAFOp op) {
    const auto i = size_t(op);
    return i < kOpWords.size() ? QString::fromLatin1(kOpWords[i]) : QString();
}

TQelFirmaAF::TQelFirmaAF(QObject* owner) : TQelFirma(owner) {
    // Both checks run before any parameter is read, so an instance cannot be created without an
    // existing program path. Sign asks for the path again when it starts the program and so uses
    // the value set by then.
    const QString path = AccesoAutoFirma();
    if (path.isEmpty())
        throw Exception(QStringLiteral(
            "Tiene que instalar el programa \"AutoFirma\" de la página "
            "\"https://firmaelectronica.gob.es/Home/Descargas.html\" y configurarlo en la opciones "
            "del programa."));
    if (!QFileInfo::exists(path))
        throw Exception("El acceso al programa \"" + path +
                        "\" no existe. Revise por favor las opciones del programa.");
    SetDep(sdAutoFirma);
}

TQelFirmaAF::TQelFirmaAF(const QString& codigo, const QString& nombre, const QString& descripcion,
                         const QString& tipo, const QString& params, const TQelCert* cert,
                         QObject* owner)
    : TQelFirmaAF(owner) {
    // Called here and not in the base constructor, because only now does the change handler reach
    // the Init of this class.
    Setup(codigo, nombre, descripcion, tipo, params, cert);
}

void TQelFirmaAF::Clear() {
    // The base empties the list and the certificate first, so no old parameter line is left that
    // could fill the fields reset below. The operation goes back to signing, which then holds
    // until a parameter names another.
    TQelFirma::Clear();
    op_ = afopSign;
    gui_ = certGui_ = passwordStdin_ = false;
    input_.clear();
    output_.clear();
    algorithm_.clear();
    format_.clear();
    config_.clear();
    policyId_.clear();
    policyDigest_.clear();
    policyDigestMethod_.clear();
    raw_.clear();
}

// Expects the name in upper case and without a leading dash, as Init prepares it. True means that
// the name is known, even when its value is a placeholder and nothing is stored; false leaves the
// words to be passed on raw.
bool TQelFirmaAF::ApplyStandard(const QString& name, const QString& value) {
    TQelCert* cert = Cert();
    if (name == "OP")
        op_ = StrToAFOp(value);
    else if (name == "GUI")
        gui_ = true;
    else if (name == "CERTGUI")
        certGui_ = true;
    else if (name == "PASSWORDSTDIN")
        passwordStdin_ = !QStringList{"N", "NO", "0", "FALSE"}.contains(value.trimmed().toUpper());
    else if (name == "I") {
        // The placeholder is not a path, so input_ stays as it was; Sign sets the real file. The
        // same holds for %out% below.
        if (value != "%in%")
            input_ = value;
    } else if (name == "O") {
        if (value != "%out%")
            output_ = value;
    } else if (name == "ALGORITHM")
        algorithm_ = value;
    else if (name == "FORMAT")
        format_ = value;
    else if (name == "CONFIG")
        config_ = value;
    else if (name == "SIG_POLICY_ID")
        policyId_ = value.trimmed();
    else if (name == "SIG_POLICY_DIGEST")
        policyDigest_ = value.trimmed();
    else if (name == "SIG_POLICY_DIGEST_METHOD")
        policyDigestMethod_ = value.trimmed();
    else if (name == "STORE") {
        // Splits at the first colon only, so a file name may contain colons itself: S:C:/a.p12
        // gives the store word S and the file C:/a.p12.
        const int colon = value.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            cert->SetStore(StrToCertStore(value.left(colon)));
            cert->SetFileName(value.mid(colon + 1));
        } else {
            cert->SetStore(StrToCertStore(value));
        }
    } else if (name == "PASSWORD")
        cert->SetPassword(value);
    else if (name == "ALIAS") {
        // A placeholder keeps the alias that the certificate already has.
        if (value != "%alias%")
            cert->SetAliasName(value);
    } else if (name == "FILTER") {
        if (value != "%filter%" && value != "%filtro%")
            cert->Params().SetValues(QStringLiteral("FILTER"), value);
    } else if (name != "XML")
        return false;
    // XML also arrives here without storing anything: GetArguments adds -xml itself, and passing
    // the word on would repeat it.
    Trace(tlAll, name + ": parámetro estandar");
    return true;
}

// Takes one finished option: name for the comparison, word as it was written with its dash, and
// value, which may be empty. A bare value comes with empty name and word and, being no known name,
// is passed on alone.
void TQelFirmaAF::FinishOption(const QString& name, const QString& word, const QString& value) {
    if (ApplyStandard(name, value))
        return;
    // The trace hides values of secret names, as do the other traces of parameters in Init.
    Trace(tlAll, "...añadir al parámetro crudo: >" + word + "< y >" + MaskSecretValue(name, value) +
                     "<...");
    if (!word.isEmpty())
        raw_ << word;
    if (!value.isEmpty())
        raw_ << value;
}

void TQelFirmaAF::Init() {
    // Lines are shown without values of secret names.
    QStringList shown;
    for (int i = 0; i < Params().Count(); ++i)
        shown << Params().Names(i) + (Params()[i].contains('=') ? "=" : "") +
                     MaskSecretValue(Params().Names(i), Params().ValueFromIndex(i));
    Trace(tlAll, "TQelFirmaAF.Init(" + shown.join(',') + ")...");
    // Each change of the list makes Init read all lines again, so it has to start from empty
    // settings; otherwise raw_ would gain the same words once more on every run. Among the lines,
    // a later value of a field replaces an earlier one.
    gui_ = certGui_ = passwordStdin_ = false;
    input_.clear();
    output_.clear();
    algorithm_.clear();
    format_.clear();
    config_.clear();
    policyId_.clear();
    policyDigest_.clear();
    policyDigestMethod_.clear();
    raw_.clear();
    for (int i = 0; i < Params().Count(); ++i) {
        const QString line = Params()[i];
        const QString name = Params().Names(i).trimmed().toUpper();
        Trace(tlAll, "analizar >" + MaskSecretValue(name, line) + "<");
        // A line such as FORMAT=x is applied whole, which keeps blanks and quotes in its value. In
        // -format x -algorithm=y the part before the equals sign contains a blank, so the line is
        // split into words instead; -algorithm=y is split as well, because its name still carries
        // the dash.
        if (line.contains(QLatin1Char('=')) && !name.contains(QLatin1Char(' ')) &&
            ApplyStandard(name, Params().ValueFromIndex(i)))
            continue;
        Trace(tlAll, QStringLiteral("...parámetro NO estandar, analizar componentes..."));
        const QStringList words = Words(line);
        QString pendingName, pendingWord;
        bool pending = false;
        for (int w = 0; w < words.size(); ++w) {
            const QString& word = words[w];
            // The operation is recognised only as the first word of a line; the same word further
            // on is a value.
            if (w == 0 && StrToAFOp(word) != afopNone) {
                op_ = StrToAFOp(word);
            } else if (word.startsWith(QLatin1Char('-'))) {
                // A new dash word shows that the previous option had no value. In -gui -format
                // auto, -gui is finished with an empty value when -format arrives, and auto then
                // completes -format. A value therefore cannot begin with a dash unless its line is
                // applied whole.
                if (pending)
                    FinishOption(pendingName, pendingWord, QString());
                pending = true;
                pendingWord = word;
                pendingName = word.mid(1).toUpper();
            } else {
                FinishOption(pending ? pendingName : QString(), pending ? pendingWord : QString(),
                             word);
                pending = false;
            }
        }
        // The last option of a line may lack a value too. It is finished here, since pending
        // options do not carry over to the next line.
        if (pending)
            FinishOption(pendingName, pendingWord, QString());
    }
}

QStringList TQelFirmaAF::GetArguments() const {
    // An OP value that StrToAFOp does not know ends up here as well.
    if (op_ == afopNone)
        throw Exception(QStringLiteral("TQelFirmaAF: No se ha definido ninguna operación."));
    QStringList args{AFOpToStr(op_)};
    if (gui_)
        args << "-gui";
    if (certGui_)
        args << "-certgui";
    if (input_.isEmpty())
        throw Exception(
            QStringLiteral("TQelFirmaAF.GetParamsCrudo: Falta asignar el fichero de entrada."));
    args << "-i" << input_;
    if (output_.isEmpty())
        throw Exception(
            QStringLiteral("TQelFirmaAF.GetParamsCrudo: Falta asignar el fichero de salida."));
    args << "-o" << output_;
    if (!algorithm_.isEmpty())
        args << "-algorithm" << algorithm_;
    args << "-format" << (format_.isEmpty() ? QStringLiteral("auto") : format_);
    const QString config = ConfigText();
    if (!config.isEmpty())
        args << "-config" << config;
    const TQelCert* cert = Cert();
    const QString store = CertStoreToStr(cert->Store());
    // These two kinds of store live in a file, so the argument has the form store:file; the others
    // are named by the store word alone.
    if (cert->Store() == csFileP12 || cert->Store() == csFileP11) {
        if (cert->FileName().isEmpty())
            throw Exception("TQelFirmaAF.GetParamsCrudo: Para el tipo de almacén " + store +
                            " se require asignar un fichero con el certificado.");
        args << "-store" << store + ":" + cert->FileName();
    } else {
        args << "-store" << store;
    }
    if (!cert->Password().isEmpty()) {
        // With passwordStdin_ the password stays out of the argument list and only the switch is
        // given; Sign then writes the password to the standard input.
        if (passwordStdin_)
            args << "-passwordstdin";
        else
            args << "-password" << cert->Password();
    }
    if (!cert->AliasName().isEmpty())
        args << "-alias" << cert->AliasName();
    const QString filter = cert->Params().Values(QStringLiteral("FILTER"));
    if (!filter.isEmpty())
        args << "-filter" << filter;
    args << "-xml";
    // The words that Init did not recognise go last, in the order in which they were read.
    args << raw_;
    return args;
}

QString TQelFirmaAF::ConfigText() const {
    // Without a policy identifier the configured text is used unchanged, and the digest parameters
    // have no effect.
    if (policyId_.isEmpty())
        return config_;
    if (policyDigest_.isEmpty())
        throw Exception(QStringLiteral("TQelFirmaAF: falta el parámetro SIG_POLICY_DIGEST de la "
                                       "política de firma ") +
                        policyId_);
    QString method = policyDigestMethod_.isEmpty() ? QStringLiteral("sha256") : policyDigestMethod_;
    // A method with a colon is taken as a complete identifier and kept. Otherwise case and dashes
    // are dropped, so SHA-512 becomes sha512 and is appended to the xmlenc prefix; SHA-1 and
    // SHA-384 get their own branches because their standard identifiers lie in other namespaces.
    if (!method.contains(QLatin1Char(':'))) {
        const QString lower = method.toLower().remove(QLatin1Char('-'));
        if (lower == QLatin1String("sha1"))
            method = QStringLiteral("http://www.w3.org/2000/09/xmldsig#sha1");
        else if (lower == QLatin1String("sha384"))
            method = QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#sha384");
        else
            method = "http://www.w3.org/2001/04/xmlenc#" + lower;
    }
    // The result is a single argument with one setting per line, the configured text first. The
    // policy identifier is repeated as the qualifier.
    QStringList lines;
    if (!config_.isEmpty())
        lines << config_;
    lines << "policyIdentifier=" + policyId_ << "policyIdentifierHash=" + policyDigest_
          << "policyIdentifierHashAlgorithm=" + method << "policyQualifier=" + policyId_;
    return lines.join(QLatin1Char('\n'));
}

QString TQelFirmaAF::CommandLine(bool maskPassword) const {
    const QStringList args = GetArguments();
    QString line;
    for (int i = 0; i < args.size(); ++i) {
        // The secret is the argument right after -password, so GetArguments has to keep the two
        // adjacent. The first argument is the operation and has no predecessor to compare.
        const bool secret = maskPassword && i > 0 && args[i - 1] == QLatin1String("-password");
        line = AddItemStr(line, secret ? QStringLiteral("****") : Quoted(args[i]),
                          QStringLiteral(" "));
    }
    return line;
}

bool TQelFirmaAF::Sign(const QByteArray& text, QByteArray& signedText) {
    Trace(tlTrace, "TQelFirmaAF.Sign(" + TruncateStr(QString::fromUtf8(text), 20, "...") + ")...");
    signedText.clear();
    // The certificate is checked before anything is written.
    if (Cert()->IsEmpty()) {
        DoError(QStringLiteral("Error al firmar: Tiene que escoger el certificado a usar en las "
                               "opciones del programa."));
        return false;
    }
    // Private to the user (0600) and removed when this function ends, however it ends.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/qelfirma-XXXXXX.xml"));
    // The conditions run in order and stop at the first failure. A partial write counts as a
    // failure, so the program is never started on truncated text.
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        DoError("Error al firmar: no se puede escribir el fichero temporal " + file.fileName());
        return false;
    }
    // Closing releases the handle for the program, while the file and its name last until file is
    // destroyed.
    file.close();
    // One file serves as input and output, replacing any paths from the parameters. This has to
    // come before GetArguments, which raises on an empty path, even in silent mode.
    input_ = output_ = file.fileName();
    const QStringList args = GetArguments();
    Trace(tlTrace, "Parámetros: " + CommandLine(true));

    QProcess process;
    // Keeps error output apart, so that only the standard output is searched for the result tags.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(AccesoAutoFirma(), args);
    bool ok = false;
    QString message;
    if (!process.waitForStarted(30000)) {
        message = process.errorString();
    } else {
        // The password, when the program reads it there, is the first line of its standard
        // input (written while waiting for the end); the pipe is closed after it.
        if (passwordStdin_ && !Cert()->Password().isEmpty())
            process.write(Cert()->Password().toUtf8() + '\n');
        process.closeWriteChannel();
        if (!process.waitForFinished(kTimeLimitSecs * 1000)) {
            // After the kill, waits up to five seconds for the process to end before the file is
            // read.
            process.kill();
            process.waitForFinished(5000);
            message =
                QStringLiteral("el programa no ha terminado en %1 segundos").arg(kTimeLimitSecs);
        } else {
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            // All three must hold: a normal end, exit code 0 and the word true in the result tag.
            // Otherwise the msg tag supplies the error text.
            ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                 OutputValue(out, QStringLiteral("result")).trimmed() == QLatin1String("true");
            if (!ok)
                message = OutputValue(out, QStringLiteral("msg"));
        }
    }
    // The program may have replaced the file (a new one under the same name).
    QFile back(file.fileName());
    // The file is read after a failure too, and may then still hold the unsigned text, so only the
    // return value tells whether signedText is a signature. If it cannot be opened, signedText
    // stays empty.
    if (back.open(QIODevice::ReadOnly))
        signedText = back.readAll();
    Trace(tlTrace, QStringLiteral("...TQelFirmaAF.Sign: ") + (ok ? "1" : "0"));
    if (!ok) {
        DoError("Error al firmar: " +
                (message.trimmed().isEmpty() ? QStringLiteral("Error desconocido") : message));
    }
    return ok;
}
