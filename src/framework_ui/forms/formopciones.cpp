#include "framework_ui/forms/formopciones.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"
#include "webservices/qelcert.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QThread>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

QString SN(bool b) {
    return b ? QStringLiteral("S") : QStringLiteral("N");
}

// "S", "Y" or "1" in any case; an empty text is false.
bool ConSello(const QString& texto) {
    const QString t = texto.trimmed().toUpper();
    return !t.isEmpty() && QStringLiteral("SY1").contains(t);
}

QString Entrecomillar(const QString& s) {
    QString r = s;
    r.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + r + QLatin1Char('"');
}

QString Desentrecomillar(const QString& s) {
    if (s.size() < 2 || !s.startsWith(QLatin1Char('"')) || !s.endsWith(QLatin1Char('"')))
        return s;
    QString r = s.mid(1, s.size() - 2);
    r.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return r;
}

// The file choosers take Qt's filter text, "name (patterns);;name (patterns)", every file being
// "*". A Linux program has no extension: the program choosers list every file first, so that the
// program the field names is shown, and offer the Windows programs' extensions after it.
QString FiltroProgramas() {
    return S("Todos (*);;Programas (*.exe *.bat)");
}

std::function<void()>& Terminar() {
    static std::function<void()> terminar;
    return terminar;
}

// A field of the memory row: name, type, size, label, page and the kind of control.
enum class TControlOpcion { Edit, Password, Check, Memo };
struct TCampoOpcion {
    const char* nombre;
    TFieldType tipo;
    int tamano;
    const char* etiqueta;
    const char* pagina;
    TControlOpcion control;
    const char* textoCheck;
};

const TCampoOpcion kCampos[] = {
    {"FICHERO_CONFIG", ftString, 128, "Fichero conf.", "General", TControlOpcion::Edit, nullptr},
    {"MOSTRAR_LOGIN", ftBoolean, 0, "Mostrar login", "General", TControlOpcion::Check,
     "Mostrar Login"},
    {"CARPETA_EXPORT", ftString, 128, "Carpeta exp.", "General", TControlOpcion::Edit, nullptr},
    {"FICHERO_EXCEL", ftString, 128, "Programa hoja cálculo", "General", TControlOpcion::Edit,
     nullptr},
    {"ENTORNO", ftString, 20, "Entorno", "General", TControlOpcion::Edit, nullptr},
    {"MAX_REGS", ftInteger, 0, "Max. registros", "General", TControlOpcion::Edit, nullptr},
    {"IGNORAR_MAYUS_MINUS", ftBoolean, 0, "Ignorar mayús. minús.", "General", TControlOpcion::Check,
     "Ignorar mayús./minús."},
    {"AUT_CERT_ALIAS", ftString, 254, "Aut. cert. alias", "Autenticacion", TControlOpcion::Edit,
     nullptr},
    {"AUT_CERT_CON_SELLO", ftString, 1, "Aut. cert. con sello", "Autenticacion",
     TControlOpcion::Edit, nullptr},
    {"AUT_CERT_NOMBRE_FICHERO", ftString, 254, "Aut. cert. fichero", "Autenticacion",
     TControlOpcion::Edit, nullptr},
    {"AUT_CERT_CONTRASENA", ftString, 254, "Aut. cert. contraseña", "Autenticacion",
     TControlOpcion::Password, nullptr},
    {"AUT_CERT_PARAMS", ftMemo, 0, "Aut. cert. params.", "Autenticacion", TControlOpcion::Memo,
     nullptr},
    {"FIRMA_CERT_ALIAS", ftString, 254, "Firma cert. alias", "Firma", TControlOpcion::Edit,
     nullptr},
    {"FIRMA_CERT_CON_SELLO", ftString, 1, "Firma cert. con sello", "Firma", TControlOpcion::Edit,
     nullptr},
    {"FIRMA_CERT_NOMBRE_FICHERO", ftString, 254, "Firma cert. fichero", "Firma",
     TControlOpcion::Edit, nullptr},
    {"FIRMA_CERT_CONTRASENA", ftString, 254, "Firma cert. contraseña", "Firma",
     TControlOpcion::Password, nullptr},
    {"FIRMA_CERT_PARAMS", ftMemo, 0, "Firma cert. params.", "Firma", TControlOpcion::Memo, nullptr},
    {"ACCESO_AUTOFIRMA", ftString, 128, "Acceso AutoFirma", "Firma", TControlOpcion::Edit, nullptr},
    {"PARAMS_AUTOFIRMA", ftString, 254, "Params. AutoFirma", "Firma", TControlOpcion::Edit,
     nullptr},
    {"NIVEL_DEBUG", ftString, 10, "Nivel depuración", "Depuracion", TControlOpcion::Edit, nullptr},
    {"EVITAR_WININET", ftBoolean, 0, "Evitar Wininet", "Depuracion", TControlOpcion::Check,
     "Evitar Wininet ........................"},
    {"TRACE_DB", ftBoolean, 0, "Depuración base de datos", "Depuracion", TControlOpcion::Check,
     "Depuración base de datos ........."},
};

struct TPaginaOpcion {
    const char* nombre;
    const char* titulo;
};
const TPaginaOpcion kPaginas[] = {{"General", "General"},
                                  {"Autenticacion", "Autenticación"},
                                  {"Firma", "Firma"},
                                  {"Depuracion", "Depuración"}};

// The object name of a field's control.
QString NombreControl(const TCampoOpcion& c) {
    if (c.control == TControlOpcion::Check)
        return QStringLiteral("DBCB") + QLatin1String(c.nombre);
    if (c.control == TControlOpcion::Memo)
        return QStringLiteral("Memo") + QLatin1String(c.nombre);
    return QStringLiteral("Edt") + QLatin1String(c.nombre);
}

TQelAppOpt* Opciones(QObject* dmp) {
    auto* p = qobject_cast<TDMPrincipal*>(dmp);
    return p && p->InitApp() ? p->InitApp()->PrgOpt() : nullptr;
}

} // namespace

void TFormOpciones::SetTerminarAplicacion(std::function<void()> terminar) {
    Terminar() = std::move(terminar);
}

TFormOpciones::TFormOpciones(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormOpciones"));
    SetTitulo(QStringLiteral("Opciones"));
    setWindowTitle(QStringLiteral("Opciones"));
    TQelIBDataSet* cab = Cab();
    cab->SetSelectSQL(
        QStringLiteral("Select A.ID_CONEXION, A.USUARIO, A.COD_APLICACION, A.IP, "
                       "A.PUERTO_MENSAJES, A.NOMBRE_MAQUINA, \n"
                       "A.NOMBRE_USUARIO_PC, A.FECHA_CREADO, A.FECHA_ACTIVADO, A.TRACE From "
                       "Z_CONEXION A\nWhere A.ID_CONEXION = CURRENT_CONNECTION"));
    cab->SetRefreshSQL(QStringLiteral(
        "Select A.ID_CONEXION, A.USUARIO, A.COD_APLICACION, A.IP, A.PUERTO_MENSAJES, "
        "A.NOMBRE_MAQUINA, \nA.NOMBRE_USUARIO_PC, A.FECHA_CREADO, A.FECHA_ACTIVADO, A.TRACE From "
        "Z_CONEXION A\nWhere A.ID_CONEXION = :ID_CONEXION"));
    cab->SetModifySQL(QStringLiteral(
        "Update Z_CONEXION A Set \n  A.TRACE = :TRACE\nWhere A.ID_CONEXION = :OLD_ID_CONEXION"));
    cab->AfterOpen = [this](TDataSet*) { CabAfterOpen(); };

    mtCab_ = new TQelMemoryTable(this);
    mtCab_->setObjectName(QStringLiteral("MTCab"));
    mtCab_->Level = 0;
    // The row's lookups (the environment of the application's form) read the database through
    // the form's transaction, as the parameter rows of the query form do.
    mtCab_->IBTransaction = IBT();
    dsMTCab_ = new TQelDataSource(this);
    dsMTCab_->setObjectName(QStringLiteral("DSMTCab"));
    CrearCampos();
    dsMTCab_->SetDataSet(mtCab_);
    mtCab_->BeforeInsert = [this](TDataSet*) { MTCabBeforeInsert(); };
    CrearPaginas();
    OnAbrirDataset = [this](QObject* sender, TDataSet* ds, bool& abrir) {
        FormAbrirDataset(sender, ds, abrir);
    };
    resize(640, 420);
}

TFormOpciones::~TFormOpciones() = default;

void TFormOpciones::CrearCampos() {
    for (const TCampoOpcion& c : kCampos) {
        TFieldDef* def = mtCab_->FieldDefs().Add(QLatin1String(c.nombre), c.tipo, c.tamano);
        TField* f = def->CreateField(mtCab_);
        f->SetDisplayLabel(S(c.etiqueta));
    }
    auto seleccion = [this](const char* campo, TQelNotifyEvent ev) {
        if (auto* f = qobject_cast<TQelIBStringField*>(mtCab_->FindField(QLatin1String(campo))))
            f->OnSeleccion = std::move(ev);
    };
    seleccion("CARPETA_EXPORT", [this](QObject*) { MTCabCARPETA_EXPORTSeleccion(); });
    seleccion("FICHERO_EXCEL", [this](QObject*) { MTCabFICHERO_EXCELSeleccion(); });
    seleccion("ACCESO_AUTOFIRMA", [this](QObject*) { MTCabACCESO_AUTOFIRMASeleccion(); });
    seleccion("AUT_CERT_NOMBRE_FICHERO",
              [this](QObject* s) { MTCabCERT_NOMBRE_FICHEROSeleccion(s); });
    seleccion("FIRMA_CERT_NOMBRE_FICHERO",
              [this](QObject* s) { MTCabCERT_NOMBRE_FICHEROSeleccion(s); });
    for (const char* alias : {"AUT_CERT_ALIAS", "FIRMA_CERT_ALIAS"})
        mtCab_->FieldByName(QLatin1String(alias))->OnValidate = [this](TField* f) {
            MTCabAUT_CERT_ALIASValidate(f);
        };
}

void TFormOpciones::CrearPaginas() {
    QTabWidget* pc = PCCab();
    // The first page of the header is "General"; the others follow it.
    QWidget* general = pc->widget(0);
    for (const TPaginaOpcion& p : kPaginas) {
        QWidget* w = p.nombre == QLatin1String("General") ? general : new QWidget(pc);
        w->setObjectName(QStringLiteral("TS") + QLatin1String(p.nombre));
        if (w != general)
            pc->addTab(w, S(p.titulo));
        else
            pc->setTabText(0, S(p.titulo));
        auto* rejilla = new QGridLayout(w);
        int fila = 0;
        for (const TCampoOpcion& c : kCampos) {
            if (QLatin1String(c.pagina) != QLatin1String(p.nombre))
                continue;
            QWidget* control = nullptr;
            if (c.control == TControlOpcion::Check) {
                auto* cb = new TQelDBCheckBox(w);
                cb->setText(S(c.textoCheck));
                cb->SetValueChecked(QStringLiteral("True"));
                cb->SetValueUnchecked(QStringLiteral("False"));
                cb->SetDataSource(dsMTCab_);
                cb->SetDataField(QLatin1String(c.nombre));
                control = cb;
                rejilla->addWidget(cb, fila, 1, Qt::AlignLeft);
            } else {
                auto* label = new QLabel(
                    c.control == TControlOpcion::Memo ? S("Parámetros") : S(c.etiqueta), w);
                label->setObjectName(QStringLiteral("Lbl") + QLatin1String(c.nombre));
                if (c.control == TControlOpcion::Memo) {
                    auto* memo = new TQelDBMemo(w);
                    memo->SetDataSource(dsMTCab_);
                    memo->SetDataField(QLatin1String(c.nombre));
                    memo->setMaximumHeight(70);
                    control = memo;
                } else {
                    auto* edit = new TQelDBEdit(w);
                    edit->SetDataSource(dsMTCab_);
                    edit->SetDataField(QLatin1String(c.nombre));
                    if (c.control == TControlOpcion::Password)
                        edit->setEchoMode(QLineEdit::Password);
                    control = edit;
                }
                label->setBuddy(control);
                rejilla->addWidget(label, fila, 0);
                rejilla->addWidget(control, fila, 1);
            }
            control->setObjectName(NombreControl(c));
            ++fila;
        }
        if (p.nombre == QLatin1String("Depuracion")) {
            cbMostrarMensajes_ = new QCheckBox(S("Mostrar mensajes estado envío"), w);
            cbMostrarMensajes_->setObjectName(QStringLiteral("CBMostrarMensajes"));
            connect(cbMostrarMensajes_, &QCheckBox::clicked, this,
                    [this] { CBMostrarMensajesClick(); });
            rejilla->addWidget(cbMostrarMensajes_, fila++, 1, Qt::AlignLeft);
            // The connection's own switch of the database trace (Z_CONEXION.TRACE).
            auto* traza = new TQelDBCheckBox(w);
            traza->setObjectName(QStringLiteral("DBCBTRACE"));
            traza->setText(QStringLiteral("TRACE"));
            traza->SetValueChecked(QStringLiteral("S"));
            traza->SetValueUnchecked(QStringLiteral("N"));
            traza->SetDataSource(DSCab());
            traza->SetDataField(QStringLiteral("TRACE"));
            rejilla->addWidget(traza, fila++, 1, Qt::AlignLeft);
        }
        rejilla->setColumnStretch(1, 1);
        rejilla->setRowStretch(fila, 1);
    }
}

void TFormOpciones::FormCreate() {
    TFormCabLinDet::FormCreate();
    // The single row is never shown as a list.
    SetListaPermitida(false);
}

QWidget* TFormOpciones::Pagina(const QString& nombre) const {
    return PCCab()->findChild<QWidget*>(QStringLiteral("TS") + nombre);
}

QString TFormOpciones::Texto(const char* campo) const {
    TField* f = mtCab_->FindField(QLatin1String(campo));
    return f && !f->IsNull() ? f->AsString() : QString();
}

bool TFormOpciones::Visible(const char* campo) const {
    for (const TCampoOpcion& c : kCampos)
        if (qstrcmp(c.nombre, campo) == 0) {
            QWidget* w = findChild<QWidget*>(NombreControl(c));
            return w && !w->isHidden();
        }
    return false;
}

// ---- Loading -------------------------------------------------------------------------------

void TFormOpciones::FormAbrirDataset(QObject*, TDataSet* dataSet, bool& abrir) {
    if (dataSet != mtCab_)
        return;
    abrir = false;
    TQelAppOpt* opt = Opciones(DMPrincipal());
    TDM* dm = qobject_cast<TDM*>(DataModule());
    if (mtCab_->Active())
        mtCab_->Close();
    mtCab_->Open();
    {
        // The one row is the form's own: the refusal of new rows waits until it stands.
        TDataSetNotifyEvent antes = std::move(mtCab_->BeforeInsert);
        mtCab_->BeforeInsert = nullptr;
        struct Reponer {
            TQelMemoryTable* mt;
            TDataSetNotifyEvent& ev;
            ~Reponer() { mt->BeforeInsert = std::move(ev); }
        } reponer{mtCab_, antes};
        mtCab_->Append();
        auto poner = [this](const char* campo, const Variant& valor) {
            mtCab_->FieldByName(QLatin1String(campo))->SetValue(valor);
        };
        auto* dmp = qobject_cast<TDMPrincipal*>(DMPrincipal());
        if (dmp && dmp->InitApp())
            poner("FICHERO_CONFIG", Variant(dmp->InitApp()->IniFileName()));
        if (opt) {
            poner("MOSTRAR_LOGIN", Variant(opt->BaseDeDatos()->MostrarLogin()));
            poner("CARPETA_EXPORT", Variant(opt->Carpeta()->GetExport()));
            poner("FICHERO_EXCEL", Variant(opt->Carpeta()->AccesoExcel()));
            poner("ACCESO_AUTOFIRMA", Variant(opt->Carpeta()->GetAutoFirma()));
            poner("PARAMS_AUTOFIRMA", Variant(opt->Carpeta()->GetAutoFirmaParams()));
            poner("TRACE_DB", Variant(opt->Debug()->TraceDB()));
            poner("NIVEL_DEBUG",
                  Variant(TraceLevelName(opt->Debug()->NivelDebug(), QStringLiteral("ES"))));
            poner("MAX_REGS", Variant(opt->BaseDeDatos()->MaxRegistros()));
            poner("ENTORNO", Variant(opt->Interfaz()->GetEntorno()));
            poner("IGNORAR_MAYUS_MINUS", Variant(opt->Interfaz()->IgnorarMayusMinus()));
            poner("EVITAR_WININET", Variant(opt->Debug()->EvitarWininet()));
            // The certificates as the connection loaded them from these options.
            TQelAppOptCert* cert = opt->Cert();
            poner("AUT_CERT_ALIAS", Variant(cert->AutCertAlias()));
            poner("AUT_CERT_CON_SELLO", Variant(SN(cert->AutCertConSello())));
            poner("AUT_CERT_NOMBRE_FICHERO", Variant(cert->AutCertNombreFichero()));
            poner("AUT_CERT_CONTRASENA", Variant(cert->AutCertContrasena()));
            poner("AUT_CERT_PARAMS", Variant(cert->AutCertParams()));
            poner("FIRMA_CERT_ALIAS", Variant(cert->FirmaCertAlias()));
            poner("FIRMA_CERT_CON_SELLO", Variant(SN(cert->FirmaCertConSello())));
            poner("FIRMA_CERT_NOMBRE_FICHERO", Variant(cert->FirmaCertNombreFichero()));
            poner("FIRMA_CERT_CONTRASENA", Variant(cert->FirmaCertContrasena()));
            poner("FIRMA_CERT_PARAMS", Variant(cert->FirmaCertParams()));
        }
        mtCab_->Post();
    }
    (void)dm;
    CargarCertificados();
}

void TFormOpciones::CargarCertificados() {
    QStringList nombres;
    certificados_.clear();
    try {
        GetCertificateNames(nombres, QStringLiteral("MY"), &certificados_);
    } catch (const Exception& e) {
        Trace(tlError, S("Certificados: ") + e.Message());
        nombres.clear();
        certificados_.clear();
    }
    Trace(tlTrace, S("Certificados..."));
    auto* aut =
        qobject_cast<TQelIBStringField*>(mtCab_->FindField(QStringLiteral("AUT_CERT_ALIAS")));
    auto* firma =
        qobject_cast<TQelIBStringField*>(mtCab_->FindField(QStringLiteral("FIRMA_CERT_ALIAS")));
    if (!aut || !firma)
        return;
    aut->OjearSQL().Clear();
    firma->OjearSQL().Clear();
    for (const QString& n : nombres) {
        Trace(tlTrace, n);
        aut->OjearSQL().Add(Entrecomillar(n));
        firma->OjearSQL().Add(Entrecomillar(n));
    }
}

void TFormOpciones::CabAfterOpen() {
    if (TField* f = Cab()->FindField(QStringLiteral("TRACE"))) {
        f->SetDisplayLabel(S("Mensajes depur. BD"));
        if (auto* cb = findChild<QCheckBox*>(QStringLiteral("DBCBTRACE")))
            cb->setText(f->DisplayLabel());
    }
}

// ---- Editing -------------------------------------------------------------------------------

void TFormOpciones::MTCabBeforeInsert() {
    throw Exception(S("Insertar no permitido."));
}

namespace {
void EscribirCampo(TQelMemoryTable* mt, const QString& campo, const QString& valor) {
    if (mt->State() != dsEdit && mt->State() != dsInsert)
        mt->Edit();
    mt->FieldByName(campo)->SetAsString(valor);
    mt->Post();
}
} // namespace

void TFormOpciones::MTCabCARPETA_EXPORTSeleccion() {
    const QString c = UIService().ElegirCarpeta(QString(), Texto("CARPETA_EXPORT"));
    if (!c.isEmpty())
        EscribirCampo(mtCab_, QStringLiteral("CARPETA_EXPORT"), c);
}

void TFormOpciones::MTCabFICHERO_EXCELSeleccion() {
    const QString f =
        UIService().ElegirFicheroAbrir(S("Busque el programa de hoja de cálculo por favor"),
                                       Texto("FICHERO_EXCEL"), FiltroProgramas());
    if (!f.isEmpty())
        EscribirCampo(mtCab_, QStringLiteral("FICHERO_EXCEL"), f);
}

void TFormOpciones::MTCabACCESO_AUTOFIRMASeleccion() {
    const QString f = UIService().ElegirFicheroAbrir(
        S("Busque el programa \"AutoFirmaCommandLine.exe\" por favor"), Texto("ACCESO_AUTOFIRMA"),
        FiltroProgramas());
    if (!f.isEmpty())
        EscribirCampo(mtCab_, QStringLiteral("ACCESO_AUTOFIRMA"), f);
}

void TFormOpciones::MTCabCERT_NOMBRE_FICHEROSeleccion(QObject* sender) {
    const QString f = UIService().ElegirFicheroAbrir(
        QString(), QString(), S("Certificados (*.p12 *.pfx *.pem);;Todos (*)"));
    if (f.isEmpty())
        return;
    TField* aut = mtCab_->FindField(QStringLiteral("AUT_CERT_NOMBRE_FICHERO"));
    EscribirCampo(mtCab_,
                  sender == aut ? QStringLiteral("AUT_CERT_NOMBRE_FICHERO")
                                : QStringLiteral("FIRMA_CERT_NOMBRE_FICHERO"),
                  f);
}

void TFormOpciones::MTCabAUT_CERT_ALIASValidate(TField* sender) {
    auto* alias = qobject_cast<TQelIBStringField*>(sender);
    if (!alias)
        return;
    const bool esAut =
        sender->FieldName().compare(QLatin1String("AUT_CERT_ALIAS"), Qt::CaseInsensitive) == 0;
    const QString valor = sender->AsString();
    TStringList& lineas = alias->OjearSQL();
    for (int i = 0; i < lineas.Count(); ++i) {
        if (Desentrecomillar(lineas.Strings(i)) != valor)
            continue;
        if (i >= int(certificados_.size()))
            return;
        TField* params = mtCab_->FieldByName(esAut ? QStringLiteral("AUT_CERT_PARAMS")
                                                   : QStringLiteral("FIRMA_CERT_PARAMS"));
        params->Clear();
        params->SetAsString(certificados_[size_t(i)]->Params().Text());
        return;
    }
}

void TFormOpciones::CBMostrarMensajesClick() {
    SetVar(QStringLiteral("MENSAJES_ESTADO_ENVIO"), SN(cbMostrarMensajes_->isChecked()));
}

// ---- Saving --------------------------------------------------------------------------------

bool TFormOpciones::GuardarOpciones(bool& reiniciar) {
    auto* dmp = qobject_cast<TDMPrincipal*>(DMPrincipal());
    TQelAppOpt* opt = dmp && dmp->InitApp() ? dmp->InitApp()->PrgOpt() : nullptr;
    if (!opt)
        return false;
    reiniciar = false;
    if (mtCab_->Active() && (mtCab_->State() == dsEdit || mtCab_->State() == dsInsert))
        mtCab_->Post();
    if (!mtCab_->Active())
        return false;
    bool cambiado = false;
    auto paginaVisible = [this](const char* nombre) {
        QWidget* w = Pagina(QLatin1String(nombre));
        const int i = w ? PCCab()->indexOf(w) : -1;
        return i >= 0 && PCCab()->isTabVisible(i);
    };
    auto bol = [this](const char* campo) {
        TField* f = mtCab_->FieldByName(QLatin1String(campo));
        return !f->IsNull() && f->AsBoolean();
    };
    // Compares, writes and applies one option when its control is shown.
    auto guardar = [&](const char* campo, auto actual, auto nuevo, auto escribir) {
        if (!Visible(campo) || actual == nuevo)
            return false;
        escribir(nuevo);
        cambiado = true;
        return true;
    };
    TQelAppOptBaseDeDatos* bd = opt->BaseDeDatos();
    TQelAppOptCarpeta* carpeta = opt->Carpeta();
    TQelAppOptInterfaz* interfaz = opt->Interfaz();
    TQelAppOptDebug* debug = opt->Debug();
    TQelAppOptCert* cert = opt->Cert();
    if (paginaVisible("General")) {
        guardar("MOSTRAR_LOGIN", bd->MostrarLogin(), bol("MOSTRAR_LOGIN"),
                [&](bool v) { bd->SetMostrarLogin(v); });
        guardar("CARPETA_EXPORT", carpeta->GetExport(), Texto("CARPETA_EXPORT"),
                [&](const QString& v) { carpeta->SetExport(v); });
        guardar("FICHERO_EXCEL", carpeta->AccesoExcel(), Texto("FICHERO_EXCEL"),
                [&](const QString& v) { carpeta->SetAccesoExcel(v); });
        guardar("MAX_REGS", bd->MaxRegistros(),
                mtCab_->FieldByName(QStringLiteral("MAX_REGS"))->AsInteger(),
                [&](int v) { bd->SetMaxRegistros(v); });
        if (guardar("ENTORNO", interfaz->GetEntorno(), Texto("ENTORNO"),
                    [&](const QString& v) { interfaz->SetEntorno(v); }))
            reiniciar = true;
        guardar("IGNORAR_MAYUS_MINUS", interfaz->IgnorarMayusMinus(), bol("IGNORAR_MAYUS_MINUS"),
                [&](bool v) {
                    interfaz->SetIgnorarMayusMinus(v);
                    SetVar(QStringLiteral("FILTROS_PUEDEN_IGNORAR_MAYUS_MINUS"), SN(v));
                });
    }
    TDM* dm = qobject_cast<TDM*>(DataModule());
    if (paginaVisible("Depuracion")) {
        guardar("TRACE_DB", debug->TraceDB(), bol("TRACE_DB"), [&](bool v) {
            debug->SetTraceDB(v);
            SetVar(QStringLiteral("TRACE_DB"), SN(v));
            if (dm && dm->IBDBProd())
                dm->IBDBProd()->SetTraceDB(v);
        });
        guardar("NIVEL_DEBUG", debug->NivelDebug(), TraceLevelFromName(Texto("NIVEL_DEBUG")),
                [&](TTraceLevel v) {
                    debug->SetNivelDebug(v);
                    SetTraceLevel(v);
                });
        guardar("EVITAR_WININET", debug->EvitarWininet(), bol("EVITAR_WININET"), [&](bool v) {
            debug->SetEvitarWininet(v);
            SetVar(QStringLiteral("EVITAR_WININET"), SN(v));
        });
    }
    // The five values of one certificate; true when any changed.
    auto certificado = [&](const char* prefijo, auto getAlias, auto setAlias, auto getSello,
                           auto setSello, auto getFichero, auto setFichero, auto getClave,
                           auto setClave, auto getParams, auto setParams) {
        const QByteArray p(prefijo);
        bool alguno = false;
        alguno |= guardar((p + "_CERT_ALIAS").constData(), getAlias(),
                          Texto((p + "_CERT_ALIAS").constData()), setAlias);
        alguno |= guardar((p + "_CERT_CON_SELLO").constData(), getSello(),
                          ConSello(Texto((p + "_CERT_CON_SELLO").constData())), setSello);
        alguno |= guardar((p + "_CERT_NOMBRE_FICHERO").constData(), getFichero(),
                          Texto((p + "_CERT_NOMBRE_FICHERO").constData()), setFichero);
        alguno |= guardar((p + "_CERT_CONTRASENA").constData(), getClave(),
                          Texto((p + "_CERT_CONTRASENA").constData()), setClave);
        alguno |= guardar((p + "_CERT_PARAMS").constData(), getParams(),
                          Texto((p + "_CERT_PARAMS").constData()), setParams);
        return alguno;
    };
    if (paginaVisible("Autenticacion")) {
        const bool alguno = certificado(
            "AUT", [&] { return cert->AutCertAlias(); },
            [&](const QString& v) { cert->SetAutCertAlias(v); },
            [&] { return cert->AutCertConSello(); }, [&](bool v) { cert->SetAutCertConSello(v); },
            [&] { return cert->AutCertNombreFichero(); },
            [&](const QString& v) { cert->SetAutCertNombreFichero(v); },
            [&] { return cert->AutCertContrasena(); },
            [&](const QString& v) { cert->SetAutCertContrasena(v); },
            [&] { return cert->AutCertParams(); },
            [&](const QString& v) { cert->SetAutCertParams(v); });
        if (alguno && dm)
            dm->CargarCertificados(QStringLiteral("AUT"));
    }
    if (paginaVisible("Firma")) {
        const bool alguno = certificado(
            "FIRMA", [&] { return cert->FirmaCertAlias(); },
            [&](const QString& v) { cert->SetFirmaCertAlias(v); },
            [&] { return cert->FirmaCertConSello(); },
            [&](bool v) { cert->SetFirmaCertConSello(v); },
            [&] { return cert->FirmaCertNombreFichero(); },
            [&](const QString& v) { cert->SetFirmaCertNombreFichero(v); },
            [&] { return cert->FirmaCertContrasena(); },
            [&](const QString& v) { cert->SetFirmaCertContrasena(v); },
            [&] { return cert->FirmaCertParams(); },
            [&](const QString& v) { cert->SetFirmaCertParams(v); });
        if (alguno && dm)
            dm->CargarCertificados(QStringLiteral("FIRMA"));
        guardar("ACCESO_AUTOFIRMA", carpeta->GetAutoFirma(), Texto("ACCESO_AUTOFIRMA"),
                [&](const QString& v) { carpeta->SetAutoFirma(v); });
        guardar("PARAMS_AUTOFIRMA", carpeta->GetAutoFirmaParams(), Texto("PARAMS_AUTOFIRMA"),
                [&](const QString& v) { carpeta->SetAutoFirmaParams(v); });
    }
    return cambiado;
}

// An accepted or closed window stores the options; a cancelled one never does (its close
// included), nor does the posting on hiding and on destruction.
void TFormOpciones::Aceptar() {
    const QScopedValueRollback<bool> fin(guardar_, true);
    TFormCabLinDet::Aceptar();
}

void TFormOpciones::Cancelar() {
    const QScopedValueRollback<bool> fin(cancelando_, true);
    TFormCabLinDet::Cancelar();
}

void TFormOpciones::DoClose(TCloseAction& action) {
    const QScopedValueRollback<bool> fin(guardar_, !cancelando_);
    TFormCabLinDet::DoClose(action);
}

bool TFormOpciones::PostDataSets() {
    const bool r = TFormCabLinDet::PostDataSets();
    if (!guardar_ || cancelando_)
        return r;
    guardar_ = false;
    bool reiniciar = false;
    auto* dmp = qobject_cast<TDMPrincipal*>(DMPrincipal());
    if (GuardarOpciones(reiniciar) && dmp && dmp->InitApp())
        dmp->InitApp()->PrgOpt()->SaveToFile(dmp->InitApp()->IniFileName());
    if (reiniciar) {
        MostrarMensaje(S("La aplicación se va a cerrar para que sus cambios tengan efecto."));
        if (Terminar())
            Terminar()();
        else if (QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(0);
    }
    return r;
}
