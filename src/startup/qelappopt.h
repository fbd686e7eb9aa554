#pragma once
// The program's configuration: one tree of option objects whose root TQelAppOpt is the element
// CONFIG of the XML configuration file, and the installation entries (the company databases the
// start-up chooses from).
//
// Sections, in file order: INSTALACION, BASE_DE_DATOS, CERT, AUTOSTART, DEBUG, INTERFAZ, EMAIL,
// CARPETA, SERVICIO. A section is created from its declared class unless the application's root
// class substitutes a subclass (GetPropClass). Fresh values: empty texts, false, 0, tlIgnore.
//
// Accessors: a plain option X has X() and SetX(); options whose reading or writing does more
// than store have Get/Set accessors, virtual where the application's classes override them.
// Values are stored as given; callers that change options mark the root modified (SetModified).

#include "platform/rtl/tobject.h"
#include "startup/qeloption.h"

#include <QChar>
#include <QString>
#include <memory>
#include <vector>

class TQelCert;
class TQelInstalaciones;

// ---- Installation entries -------------------------------------------------------------------
//
// Text form of one entry: key|database|company, each part quoted with the quote character when
// it holds the field separator or the quote; an empty part is dropped with its separator (an
// entry without company reads key|database). An entry with an empty field separator is written
// as its database alone.
// Reading: up to three parts at the field separator (quotes honoured; further parts ignored).
// One part alone is a bare database: when its file name (after the last "/", "\" or ":",
// upper-cased) begins with "QEL", the rest up to its first "." is both key and company
// (c:\Database\qelins.gdb gives INS); otherwise key and company stay empty.
// Setting a separator equal to the quote character switches the quote (" <-> ').

class TQelInstalacion : public TObject {
    QEL_TOBJECT(TQelInstalacion, TObject)
public:
    // An entry made for `collection` takes its field separator (TQelInstalaciones::Add makes
    // and keeps one).
    explicit TQelInstalacion(TQelInstalaciones* collection = nullptr);
    TQelInstalacion(const TQelInstalacion&) = delete;
    TQelInstalacion& operator=(const TQelInstalacion&) = delete;

    // Copies key, database and company; separators stay.
    virtual void Assign(const TQelInstalacion& source);

    const QString& Clave() const { return clave_; }
    void SetClave(const QString& value) { clave_ = value; }
    // Connection text of the company database.
    const QString& BaseDeDatos() const { return baseDeDatos_; }
    void SetBaseDeDatos(const QString& value) { baseDeDatos_ = value; }
    const QString& Empresa() const { return empresa_; }
    void SetEmpresa(const QString& value) { empresa_ = value; }

    const QString& FieldSep() const { return fieldSep_; }
    virtual void SetFieldSep(const QString& value);
    QChar Quote() const { return quote_; }
    void SetQuote(QChar value) { quote_ = value; }

    // The text form (above). Reading an entry replaces all three fields; an unterminated quote
    // raises the token error of GetTokenS and changes nothing.
    virtual void SetAsString(const QString& value);
    virtual QString GetAsString() const;

    TQelInstalaciones* Collection() const { return collection_; }

private:
    TQelInstalaciones* collection_;
    QString clave_;
    QString baseDeDatos_;
    QString empresa_;
    QString fieldSep_ = QStringLiteral("|");
    QChar quote_ = QLatin1Char('"');
};

// The entry list; its text form joins the entries' texts with the entry separator (";"),
// quoting an entry that holds it or the quote; empty entry texts add nothing.
class TQelInstalaciones : public TObject {
    QEL_TOBJECT(TQelInstalaciones, TObject)
public:
    TQelInstalaciones();
    ~TQelInstalaciones() override;
    TQelInstalaciones(const TQelInstalaciones&) = delete;
    TQelInstalaciones& operator=(const TQelInstalaciones&) = delete;

    // Replaces all entries by copies of the source's (key, database, company); separators stay.
    virtual void Assign(const TQelInstalaciones& source);

    int Count() const { return int(items_.size()); }
    // Index errors raise EListError "List index out of bounds (<index>)".
    virtual TQelInstalacion* GetItem(int index) const;
    // Assigns `value` to the entry at `index`.
    virtual void SetItem(int index, const TQelInstalacion& value);
    // A new empty entry at the end.
    TQelInstalacion* Add();
    void Delete(int index);
    void Clear();
    // The first entry whose key equals `key` exactly; null when none.
    virtual TQelInstalacion* Find(const QString& key) const;

    const QString& EntrySep() const { return entrySep_; }
    virtual void SetEntrySep(const QString& value);
    // Field separator handed to entries created from now on.
    const QString& FieldSep() const { return fieldSep_; }
    void SetFieldSep(const QString& value);
    QChar Quote() const { return quote_; }
    void SetQuote(QChar value) { quote_ = value; }

    // The text form. Reading replaces the list only when the whole text reads: an unterminated
    // quote raises the token error of GetTokenS and leaves the entries as they were. Empty
    // entries (two separators in a row) are skipped.
    virtual void SetAsString(const QString& value);
    virtual QString GetAsString() const;

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TQelInstalacion>> items_;
    QString entrySep_ = QStringLiteral(";");
    QString fieldSep_ = QStringLiteral("|");
    QChar quote_ = QLatin1Char('"');
};

// ---- Sections -------------------------------------------------------------------------------

class TQelAppOptInstalacion : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString FechaInstalacion READ FechaInstalacion WRITE SetFechaInstalacion)
    Q_PROPERTY(QString CarpetaFicheros READ CarpetaFicheros WRITE SetCarpetaFicheros)
    Q_PROPERTY(QString FicherosCopiar READ FicherosCopiar WRITE SetFicherosCopiar)
    Q_PROPERTY(QString Instalaciones READ GetInstalaciones WRITE SetInstalaciones)

public:
    Q_INVOKABLE explicit TQelAppOptInstalacion(QObject* owner = nullptr);

    const QString& FechaInstalacion() const { return fechaInstalacion_; }
    void SetFechaInstalacion(const QString& value) { fechaInstalacion_ = value; }
    // The installation folder.
    const QString& CarpetaFicheros() const { return carpetaFicheros_; }
    void SetCarpetaFicheros(const QString& value) { carpetaFicheros_ = value; }
    // Files the self-update copies, ";"-separated, quoted where needed.
    const QString& FicherosCopiar() const { return ficherosCopiar_; }
    void SetFicherosCopiar(const QString& value) { ficherosCopiar_ = value; }
    // The entry list in its text form: setting parses and replaces the list.
    virtual void SetInstalaciones(const QString& value);
    virtual QString GetInstalaciones() const;

    TQelInstalaciones& ListaInstalaciones() { return lista_; }
    const TQelInstalaciones& ListaInstalaciones() const { return lista_; }

private:
    QString fechaInstalacion_;
    QString carpetaFicheros_;
    QString ficherosCopiar_;
    TQelInstalaciones lista_;
};

class TQelAppOptBaseDeDatos : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString ClaveInstalacion READ ClaveInstalacion WRITE SetClaveInstalacion)
    Q_PROPERTY(QString Conexion READ Conexion WRITE SetConexion)
    Q_PROPERTY(QString Usuario READ Usuario WRITE SetUsuario)
    Q_PROPERTY(QString Grupo READ Grupo WRITE SetGrupo)
    Q_PROPERTY(QString Contrasena READ Contrasena WRITE SetContrasena)
    Q_PROPERTY(bool MostrarLogin READ MostrarLogin WRITE SetMostrarLogin)
    Q_PROPERTY(QString CertNombre READ CertNombre WRITE SetCertNombre)
    Q_PROPERTY(bool CertConSello READ CertConSello WRITE SetCertConSello)
    Q_PROPERTY(QString CertNombreFichero READ CertNombreFichero WRITE SetCertNombreFichero)
    Q_PROPERTY(QString CertContrasena READ CertContrasena WRITE SetCertContrasena)
    Q_PROPERTY(int MaxRegistros READ MaxRegistros WRITE SetMaxRegistros)

public:
    Q_INVOKABLE explicit TQelAppOptBaseDeDatos(QObject* owner = nullptr) : TQelOption(owner) {}

    // Stores the value; the application's class limits it.
    virtual void SetMaxRegistros(int value) { maxRegistros_ = value; }
    int MaxRegistros() const { return maxRegistros_; }

    // Key of the installation chosen in the last run.
    const QString& ClaveInstalacion() const { return claveInstalacion_; }
    void SetClaveInstalacion(const QString& value) { claveInstalacion_ = value; }
    // Connection texts of the company databases, ";"-separated.
    const QString& Conexion() const { return conexion_; }
    void SetConexion(const QString& value) { conexion_ = value; }
    const QString& Usuario() const { return usuario_; }
    void SetUsuario(const QString& value) { usuario_ = value; }
    // Database role.
    const QString& Grupo() const { return grupo_; }
    void SetGrupo(const QString& value) { grupo_ = value; }
    const QString& Contrasena() const { return contrasena_; }
    void SetContrasena(const QString& value) { contrasena_ = value; }
    bool MostrarLogin() const { return mostrarLogin_; }
    void SetMostrarLogin(bool value) { mostrarLogin_ = value; }
    // Older certificate settings, read only to move them into CERT (TQelAppOpt::LoadXML).
    const QString& CertNombre() const { return certNombre_; }
    void SetCertNombre(const QString& value) { certNombre_ = value; }
    bool CertConSello() const { return certConSello_; }
    void SetCertConSello(bool value) { certConSello_ = value; }
    const QString& CertNombreFichero() const { return certNombreFichero_; }
    void SetCertNombreFichero(const QString& value) { certNombreFichero_ = value; }
    const QString& CertContrasena() const { return certContrasena_; }
    void SetCertContrasena(const QString& value) { certContrasena_ = value; }

private:
    QString claveInstalacion_;
    QString conexion_;
    QString usuario_;
    QString grupo_;
    QString contrasena_;
    bool mostrarLogin_ = false;
    QString certNombre_;
    bool certConSello_ = false;
    QString certNombreFichero_;
    QString certContrasena_;
    int maxRegistros_ = 0;
};

// Certificates for authentication (AutCert...) and for signing (FirmaCert...). The parameter
// options hold lines; the file keeps each line end as the two characters "\n".
class TQelAppOptCert : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString AutCertAlias READ AutCertAlias WRITE SetAutCertAlias)
    Q_PROPERTY(bool AutCertConSello READ AutCertConSello WRITE SetAutCertConSello)
    Q_PROPERTY(QString AutCertNombreFichero READ AutCertNombreFichero WRITE SetAutCertNombreFichero)
    Q_PROPERTY(QString AutCertContrasena READ AutCertContrasena WRITE SetAutCertContrasena)
    Q_PROPERTY(QString AutCertParams READ AutCertParams WRITE SetAutCertParams)
    Q_PROPERTY(QString FirmaCertAlias READ FirmaCertAlias WRITE SetFirmaCertAlias)
    Q_PROPERTY(bool FirmaCertConSello READ FirmaCertConSello WRITE SetFirmaCertConSello)
    Q_PROPERTY(
        QString FirmaCertNombreFichero READ FirmaCertNombreFichero WRITE SetFirmaCertNombreFichero)
    Q_PROPERTY(QString FirmaCertContrasena READ FirmaCertContrasena WRITE SetFirmaCertContrasena)
    Q_PROPERTY(QString FirmaCertParams READ FirmaCertParams WRITE SetFirmaCertParams)

public:
    Q_INVOKABLE explicit TQelAppOptCert(QObject* owner = nullptr);
    ~TQelAppOptCert() override;

    QString BeforeLoadProp(const QString& propName, const QString& value) override;
    QString BeforeSaveProp(const QString& propName, const QString& value) override;

    // The section's certificate records, cleared and filled from the options on every call;
    // owned by the section.
    TQelCert* GetAutCert();
    TQelCert* GetFirmaCert();

    // Name in the user's certificate store.
    const QString& AutCertAlias() const { return autCertAlias_; }
    void SetAutCertAlias(const QString& value) { autCertAlias_ = value; }
    bool AutCertConSello() const { return autCertConSello_; }
    void SetAutCertConSello(bool value) { autCertConSello_ = value; }
    const QString& AutCertNombreFichero() const { return autCertNombreFichero_; }
    void SetAutCertNombreFichero(const QString& value) { autCertNombreFichero_ = value; }
    const QString& AutCertContrasena() const { return autCertContrasena_; }
    void SetAutCertContrasena(const QString& value) { autCertContrasena_ = value; }
    // Search parameters, one per line; line ends come back as CR LF.
    const QString& AutCertParams() const { return autCertParams_; }
    void SetAutCertParams(const QString& value);

    const QString& FirmaCertAlias() const { return firmaCertAlias_; }
    void SetFirmaCertAlias(const QString& value) { firmaCertAlias_ = value; }
    bool FirmaCertConSello() const { return firmaCertConSello_; }
    void SetFirmaCertConSello(bool value) { firmaCertConSello_ = value; }
    const QString& FirmaCertNombreFichero() const { return firmaCertNombreFichero_; }
    void SetFirmaCertNombreFichero(const QString& value) { firmaCertNombreFichero_ = value; }
    const QString& FirmaCertContrasena() const { return firmaCertContrasena_; }
    void SetFirmaCertContrasena(const QString& value) { firmaCertContrasena_ = value; }
    const QString& FirmaCertParams() const { return firmaCertParams_; }
    void SetFirmaCertParams(const QString& value);

private:
    QString autCertAlias_;
    bool autCertConSello_ = false;
    QString autCertNombreFichero_;
    QString autCertContrasena_;
    QString autCertParams_;
    QString firmaCertAlias_;
    bool firmaCertConSello_ = false;
    QString firmaCertNombreFichero_;
    QString firmaCertContrasena_;
    QString firmaCertParams_;
    std::unique_ptr<TQelCert> autCert_;
    std::unique_ptr<TQelCert> firmaCert_;
};

class TQelAppOptAutoStart : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString Formulario READ Formulario WRITE SetFormulario)

public:
    Q_INVOKABLE explicit TQelAppOptAutoStart(QObject* owner = nullptr) : TQelOption(owner) {}

    // Form opened automatically.
    const QString& Formulario() const { return formulario_; }
    void SetFormulario(const QString& value) { formulario_ = value; }

private:
    QString formulario_;
};

// NivelDebug is written as the English level name ("warning"); any English or Spanish name in
// any case reads, anything else reads as tlNone.
class TQelAppOptDebug : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(TTraceLevel NivelDebug READ NivelDebug WRITE SetNivelDebug)
    Q_PROPERTY(bool TraceDB READ TraceDB WRITE SetTraceDB)
    Q_PROPERTY(bool Desarrollando READ Desarrollando WRITE SetDesarrollando)
    Q_PROPERTY(bool ProtocolarComponentes READ ProtocolarComponentes WRITE SetProtocolarComponentes)
    Q_PROPERTY(bool ImprimirEnPantalla READ ImprimirEnPantalla WRITE SetImprimirEnPantalla)
    Q_PROPERTY(QString EMailDirPorDefecto READ EMailDirPorDefecto WRITE SetEMailDirPorDefecto)
    Q_PROPERTY(bool EvitarWininet READ EvitarWininet WRITE SetEvitarWininet)

public:
    Q_INVOKABLE explicit TQelAppOptDebug(QObject* owner = nullptr) : TQelOption(owner) {}

    // A value different from the stored one also becomes the application variable
    // EMAIL_DIR_POR_DEFECTO.
    virtual void SetEMailDirPorDefecto(const QString& value);
    const QString& EMailDirPorDefecto() const { return eMailDirPorDefecto_; }

    QString BeforeLoadProp(const QString& propName, const QString& value) override;
    QString BeforeSaveProp(const QString& propName, const QString& value) override;

    // Trace level of the installation's trace file.
    TTraceLevel NivelDebug() const { return nivelDebug_; }
    void SetNivelDebug(TTraceLevel value) { nivelDebug_ = value; }
    // Database tracing of the company connections.
    bool TraceDB() const { return traceDB_; }
    void SetTraceDB(bool value) { traceDB_ = value; }
    // Development mode: no self-update.
    bool Desarrollando() const { return desarrollando_; }
    void SetDesarrollando(bool value) { desarrollando_ = value; }
    bool ProtocolarComponentes() const { return protocolarComponentes_; }
    void SetProtocolarComponentes(bool value) { protocolarComponentes_ = value; }
    // Print to the screen instead of the printer.
    bool ImprimirEnPantalla() const { return imprimirEnPantalla_; }
    void SetImprimirEnPantalla(bool value) { imprimirEnPantalla_ = value; }
    // Use the built-in web client.
    bool EvitarWininet() const { return evitarWininet_; }
    void SetEvitarWininet(bool value) { evitarWininet_ = value; }

private:
    // Information, warnings and errors: every statement at tlIgnore filled megabytes an hour.
    TTraceLevel nivelDebug_ = tlInfo;
    bool traceDB_ = false;
    bool desarrollando_ = false;
    bool protocolarComponentes_ = false;
    bool imprimirEnPantalla_ = false;
    QString eMailDirPorDefecto_;
    bool evitarWininet_ = false;
};

class TQelAppOptInterfaz : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(bool EulaAceptada READ EulaAceptada WRITE SetEulaAceptada)
    Q_PROPERTY(bool IgnorarMayusMinus READ IgnorarMayusMinus WRITE SetIgnorarMayusMinus)
    Q_PROPERTY(QString Entorno READ GetEntorno WRITE SetEntorno)

public:
    Q_INVOKABLE explicit TQelAppOptInterfaz(QObject* owner = nullptr) : TQelOption(owner) {}

    // Tax environment code: the stored text (the application's class supplies a default).
    virtual QString GetEntorno() { return entorno_; }
    void SetEntorno(const QString& value) { entorno_ = value; }

    bool EulaAceptada() const { return eulaAceptada_; }
    void SetEulaAceptada(bool value) { eulaAceptada_ = value; }
    // Filters may ignore letter case.
    bool IgnorarMayusMinus() const { return ignorarMayusMinus_; }
    void SetIgnorarMayusMinus(bool value) { ignorarMayusMinus_ = value; }

private:
    bool eulaAceptada_ = false;
    bool ignorarMayusMinus_ = false;
    QString entorno_;
};

class TQelAppOptEMail : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString ServidorSMTP READ ServidorSMTP WRITE SetServidorSMTP)
    Q_PROPERTY(QString From READ From WRITE SetFrom)
    Q_PROPERTY(QString ToError READ ToError WRITE SetToError)
    Q_PROPERTY(QString ToMRU READ ToMRU WRITE SetToMRU)
    Q_PROPERTY(QString CcMRU READ CcMRU WRITE SetCcMRU)
    Q_PROPERTY(QString BccMRU READ BccMRU WRITE SetBccMRU)
    Q_PROPERTY(QString AsuntoMRU READ AsuntoMRU WRITE SetAsuntoMRU)

public:
    Q_INVOKABLE explicit TQelAppOptEMail(QObject* owner = nullptr) : TQelOption(owner) {}

    const QString& ServidorSMTP() const { return servidorSMTP_; }
    void SetServidorSMTP(const QString& value) { servidorSMTP_ = value; }
    // Sender address.
    const QString& From() const { return from_; }
    void SetFrom(const QString& value) { from_ = value; }
    // Address for error reports.
    const QString& ToError() const { return toError_; }
    void SetToError(const QString& value) { toError_ = value; }
    // Recently used recipients, copy, blind copy and subject.
    const QString& ToMRU() const { return toMRU_; }
    void SetToMRU(const QString& value) { toMRU_ = value; }
    const QString& CcMRU() const { return ccMRU_; }
    void SetCcMRU(const QString& value) { ccMRU_ = value; }
    const QString& BccMRU() const { return bccMRU_; }
    void SetBccMRU(const QString& value) { bccMRU_ = value; }
    const QString& AsuntoMRU() const { return asuntoMRU_; }
    void SetAsuntoMRU(const QString& value) { asuntoMRU_ = value; }

private:
    QString servidorSMTP_;
    QString from_;
    QString toError_;
    QString toMRU_;
    QString ccMRU_;
    QString bccMRU_;
    QString asuntoMRU_;
};

class TQelAppOptCarpeta : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString Export READ GetExport WRITE SetExport)
    Q_PROPERTY(QString AccesoExcel READ AccesoExcel WRITE SetAccesoExcel)
    Q_PROPERTY(QString AutoFirma READ GetAutoFirma WRITE SetAutoFirma)
    Q_PROPERTY(QString AutoFirmaParams READ GetAutoFirmaParams WRITE SetAutoFirmaParams)

public:
    Q_INVOKABLE explicit TQelAppOptCarpeta(QObject* owner = nullptr) : TQelOption(owner) {}

    // Path of the signing program's command-line tool. While empty, reading looks in the
    // platform's default place (DefaultSigningToolPath) and keeps what exists there.
    virtual QString GetAutoFirma();
    // A different value is stored and handed to the signing layer (SetAccesoAutoFirma).
    virtual void SetAutoFirma(const QString& value);
    // Extra parameters for that tool.
    virtual QString GetAutoFirmaParams() { return autoFirmaParams_; }
    void SetAutoFirmaParams(const QString& value) { autoFirmaParams_ = value; }

    // Export folder; reading it while empty stores and returns the user's profile folder.
    QString GetExport();
    void SetExport(const QString& value) { export_ = value; }
    // Path of the spreadsheet program.
    const QString& AccesoExcel() const { return accesoExcel_; }
    void SetAccesoExcel(const QString& value) { accesoExcel_ = value; }

private:
    QString export_;
    QString accesoExcel_;
    QString autoFirma_;
    QString autoFirmaParams_;
};

class TQelAppOptServicio : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString IP READ IP WRITE SetIP)
    Q_PROPERTY(quint16 Puerto READ Puerto WRITE SetPuerto)
    Q_PROPERTY(int DelaySecs READ DelaySecs WRITE SetDelaySecs)

public:
    Q_INVOKABLE explicit TQelAppOptServicio(QObject* owner = nullptr) : TQelOption(owner) {}

    const QString& IP() const { return ip_; }
    void SetIP(const QString& value) { ip_ = value; }
    quint16 Puerto() const { return puerto_; }
    void SetPuerto(quint16 value) { puerto_ = value; }
    int DelaySecs() const { return delaySecs_; }
    void SetDelaySecs(int value) { delaySecs_ = value; }

private:
    QString ip_;
    quint16 puerto_ = 0;
    int delaySecs_ = 0;
};

// ---- Root -----------------------------------------------------------------------------------

class TQelAppOpt : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(TQelAppOptInstalacion* INSTALACION MEMBER instalacion_)
    Q_PROPERTY(TQelAppOptBaseDeDatos* BASE_DE_DATOS MEMBER baseDeDatos_)
    Q_PROPERTY(TQelAppOptCert* CERT MEMBER cert_)
    Q_PROPERTY(TQelAppOptAutoStart* AUTOSTART MEMBER autoStart_)
    Q_PROPERTY(TQelAppOptDebug* DEBUG MEMBER debug_)
    Q_PROPERTY(TQelAppOptInterfaz* INTERFAZ MEMBER interfaz_)
    Q_PROPERTY(TQelAppOptEMail* EMAIL MEMBER email_)
    Q_PROPERTY(TQelAppOptCarpeta* CARPETA MEMBER carpeta_)
    Q_PROPERTY(TQelAppOptServicio* SERVICIO MEMBER servicio_)

public:
    Q_INVOKABLE explicit TQelAppOpt(QObject* owner = nullptr) : TQelOption(owner) {}

    // The inherited load, then: older certificate settings of BASE_DE_DATOS (CertNombre,
    // CertNombreFichero, CertConSello, CertContrasena) fill a certificate of CERT whose alias,
    // file and parameters are all empty ("FILTRO=x" in CertNombre becomes the parameter
    // "FILTER=x" with no alias); then a signing-tool path (GetAutoFirma) that is not empty goes
    // to the signing layer.
    void LoadXML(const QString& fileName) override;

    // The sections (null only before the tree is built).
    TQelAppOptInstalacion* Instalacion() const { return instalacion_; }
    TQelAppOptBaseDeDatos* BaseDeDatos() const { return baseDeDatos_; }
    TQelAppOptCert* Cert() const { return cert_; }
    TQelAppOptAutoStart* AutoStart() const { return autoStart_; }
    TQelAppOptDebug* Debug() const { return debug_; }
    TQelAppOptInterfaz* Interfaz() const { return interfaz_; }
    TQelAppOptEMail* EMail() const { return email_; }
    TQelAppOptCarpeta* Carpeta() const { return carpeta_; }
    TQelAppOptServicio* Servicio() const { return servicio_; }

private:
    TQelAppOptInstalacion* instalacion_ = nullptr;
    TQelAppOptBaseDeDatos* baseDeDatos_ = nullptr;
    TQelAppOptCert* cert_ = nullptr;
    TQelAppOptAutoStart* autoStart_ = nullptr;
    TQelAppOptDebug* debug_ = nullptr;
    TQelAppOptInterfaz* interfaz_ = nullptr;
    TQelAppOptEMail* email_ = nullptr;
    TQelAppOptCarpeta* carpeta_ = nullptr;
    TQelAppOptServicio* servicio_ = nullptr;
};
