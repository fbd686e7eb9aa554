#pragma once
// The external signing program (back end "AUTOFIRMA" of the signature types): the text to sign
// goes into a private temporary file (mode 0600), the program signs it in place and the file is
// read back and removed on every path. The program is AccesoAutoFirma(); tools/ has a stand-in
// with the same command-line contract.
//
// The parameters set the operation and the options of the command line, by name ("FORMAT=...")
// or as a literal fragment ("cosign -gui -zz 5"), applied line by line in order. The program
// gets an argument vector as GetParamsCrudo lists it (values are never split again at blanks or
// "="); ParamsCrudo is the same command line as one text, for the trace, with the password
// masked. The signature policy of a XAdES-EPES signature (SIG_POLICY_ID, its base64 digest
// SIG_POLICY_DIGEST and the digest's method SIG_POLICY_DIGEST_METHOD, sha256 when empty) goes
// into the configuration text (-config) as the lines policyIdentifier, policyIdentifierHash,
// policyIdentifierHashAlgorithm (a URI) and policyQualifier, after the lines of CONFIG. It has
// succeeded when it ended with exit code 0 within the time limit and printed
// <result>true</result>; otherwise its <msg> is the error.
//
// The password goes on the command line ("-password"), where any local user can read it while the
// program runs, unless the parameter PASSWORDSTDIN (a line "PASSWORDSTDIN=S" or the option
// "-passwordstdin") says the program reads it from its standard input: then the command line
// says "-passwordstdin" and the password is the first line written to that pipe.

#include "webservices/qelfirma.h"

#include <QStringList>

enum TQelAFOp {
    afopNone,
    afopSign,
    afopCosign,
    afopCounterSign,
    afopListAliases,
    afopVerify,
    afopBatchSign,
    afopCreateDigest,
    afopCheckDigest
};

class TQelFirmaAF : public TQelFirma {
    Q_OBJECT
    Q_PROPERTY(int Op READ OpValue)
    Q_PROPERTY(bool Gui READ Gui WRITE SetGui)
    Q_PROPERTY(bool CertGui READ CertGui WRITE SetCertGui)
    Q_PROPERTY(QString Input READ Input WRITE SetInput)
    Q_PROPERTY(QString Output READ Output WRITE SetOutput)
    Q_PROPERTY(QString Algorithm READ Algorithm WRITE SetAlgorithm)
    Q_PROPERTY(QString Format READ Format WRITE SetFormat)
    Q_PROPERTY(QString Config READ Config WRITE SetConfig)
    Q_PROPERTY(QString ParamsCrudo READ GetParamsCrudo WRITE SetParamsCrudo)
    Q_PROPERTY(bool PasswordStdin READ PasswordStdin WRITE SetPasswordStdin)

public:
    // Raise the install message when AccesoAutoFirma() is empty and "El acceso al programa ..."
    // when no file exists there.
    Q_INVOKABLE explicit TQelFirmaAF(QObject* owner = nullptr);
    TQelFirmaAF(const QString& codigo, const QString& nombre, const QString& descripcion,
                const QString& tipo, const QString& params, const TQelCert* cert,
                QObject* owner = nullptr);

    TQelAFOp Op() const { return op_; }
    void SetOp(TQelAFOp value) { op_ = value; }
    bool Gui() const { return gui_; }
    void SetGui(bool value) { gui_ = value; }
    bool CertGui() const { return certGui_; }
    void SetCertGui(bool value) { certGui_ = value; }
    const QString& Input() const { return input_; }
    void SetInput(const QString& value) { input_ = value; }
    const QString& Output() const { return output_; }
    void SetOutput(const QString& value) { output_ = value; }
    const QString& Algorithm() const { return algorithm_; }
    void SetAlgorithm(const QString& value) { algorithm_ = value; }
    const QString& Format() const { return format_; }
    void SetFormat(const QString& value) { format_ = value; }
    const QString& Config() const { return config_; }
    void SetConfig(const QString& value) { config_ = value; }
    void SetParamsCrudo(const QString& value) { raw_ = QStringList{value}; }
    bool PasswordStdin() const { return passwordStdin_; }
    void SetPasswordStdin(bool value) { passwordStdin_ = value; }

    // The program's arguments, in order (raises the messages of GetParamsCrudo).
    QStringList GetArguments() const;
    // The arguments as one command line (values with a blank or double quote in double quotes).
    // With `maskPassword` the password reads "****".
    QString GetParamsCrudo() const { return CommandLine(false); }
    QString CommandLine(bool maskPassword) const;
    // CONFIG with the lines of the signature policy; raises when a policy lacks its digest.
    QString ConfigText() const;

    bool Sign(const QByteArray& text, QByteArray& signedText) override;
    void Clear() override;
    void Init() override;

    // Seconds the program may take before it is stopped.
    static constexpr int kTimeLimitSecs = 300;

private:
    int OpValue() const { return int(op_); }
    // Applies a standard parameter; false when `name` is none.
    bool ApplyStandard(const QString& name, const QString& value);
    void FinishOption(const QString& name, const QString& word, const QString& value);

    TQelAFOp op_ = afopSign;
    bool gui_ = false;
    bool certGui_ = false;
    bool passwordStdin_ = false;
    QString input_;
    QString output_;
    QString algorithm_;
    QString format_;
    QString config_;
    QString policyId_;
    QString policyDigest_;
    QString policyDigestMethod_;
    QStringList raw_; // extra arguments appended at the end
};

TQelAFOp StrToAFOp(const QString& text);
QString AFOpToStr(TQelAFOp op);
