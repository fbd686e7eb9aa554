// The issued-invoice book whole, on a company database with the program's data modules, the
// issued-invoice window and the local tax service: every kind of invoice of the demo company is
// entered again through the window's datasets, confirmed into a Verifactu and a TicketBAI chain
// and put on an SII sheet; each record and request is valid against its official schema and the
// service takes it. A hand-entered invoice gets the connection's environment and is confirmed
// with its record, one without environment is refused; the database's own procedures make an
// invoice one without TicketBAI and compute its totals again.
#include "taxrecords/books/formfacturaemitida.h"
#include "ventanas.h"

#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formseleccion.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/forms/seleccion.h"
#include "framework_ui/modules/dmhooks.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formregstbai.h"
#include "taxrecords/sending/enviohoja.h"
#include "taxrecords/sending/formenvio.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"
#include "webservices/signsupport.h"
#include "webservices/taxformats.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

// One kind of invoice: its demo invoice and what its record says of it in each service.
struct Clase {
    const char* nombre;
    const char* demo;
    const char* verifactu;
    const char* ticketbai;
    const char* sii;
};

const Clase kClases[] = {
    {"exenta", "K-0001", "<sf:OperacionExenta>E1</sf:OperacionExenta>",
     "<CausaExencion>E1</CausaExencion>", "<sii:CausaExencion>E1</sii:CausaExencion>"},
    {"no sujeta, cliente extranjero", "K-0002",
     "<sf:CalificacionOperacion>N2</sf:CalificacionOperacion>", "<Causa>RL</Causa>",
     "<sii:ImporteTAIReglasLocalizacion>800.00<"},
    {"rectificativa por diferencias", "K-0003", "<sf:TipoRectificativa>I</sf:TipoRectificativa>",
     "<Tipo>I</Tipo>", "<sii:NumSerieFacturaEmisor>T-0002</sii:NumSerieFacturaEmisor>"},
    {"rectificativa por sustitución exenta", "K-0004", "<sf:BaseRectificada>500.00<",
     "<BaseRectificada>500.00<", "<sii:BaseRectificada>500.00<"},
    {"simplificada", "K-0005", "<sf:TipoFactura>F2</sf:TipoFactura>",
     "<FacturaSimplificada>S</FacturaSimplificada>", "<sii:TipoFactura>F2</sii:TipoFactura>"},
    {"sustitutiva de simplificada", "K-0006", "<sf:IDFacturaSustituida>",
     "<FacturaEmitidaSustitucionSimplificada>S<", "<sii:FacturasAgrupadas>"},
    {"régimen especial", "K-0007", "<sf:ClaveRegimen>11</sf:ClaveRegimen>",
     "<ClaveRegimenIvaOpTrascendencia>15</ClaveRegimenIvaOpTrascendencia>",
     "<sii:ReferenciaCatastral>9872023VH5797S0001WX<"},
    {"varios destinatarios", "K-0008", "<sf:NIF>12345678Z</sf:NIF>",
     "<VariosDestinatarios>S</VariosDestinatarios>", "<sii:VariosDestinatarios>S<"},
    {"emitida por tercero", "K-0009", "<sf:NIF>B01234566</sf:NIF>",
     "<EmitidaPorTercerosODestinatario>T<", "<sii:EmitidaPorTercerosODestinatario>S<"},
    {"emitida por el destinatario", "K-0010",
     "<sf:EmitidaPorTerceroODestinatario>D</sf:EmitidaPorTerceroODestinatario>",
     "<EmitidaPorTercerosODestinatario>D<", "<sii:EmitidaPorTercerosODestinatario>S<"},
};

// The columns a copy of an invoice leaves to the window and the database.
bool NoSeCopia(const QString& c) {
    static const QStringList no = {"TIPO_REG",     "NRO_FACTURA", "COD_ENTORNO",  "FECHA_CREA",
                                   "USUARIO_CREA", "FECHA_MODIF", "USUARIO_MODIF"};
    return no.contains(c);
}

struct VentanaPrueba : TEnvioVentana {
    bool Preguntar(const QString&) override { return true; }
};

class LibroEmitidasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override {
        SetVar("SSL_SIN_VERIFICAR", "S");
        cert_.SetFileName(TestCerts::Get().ModernP12());
        cert_.SetPassword(TestCerts::Password());
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosVentas();
        // F6 reaches the selection windows as in the program.
        hooks_ = SetSeleccionHooks(
            {[](QWidget* owner, TField* field, bool filtrar, const QString& filtro) {
                 return AbrirOjear(owner, field, filtrar, {}, filtro);
             },
             [](QWidget* form) { return AbrirListaSel(form) != nullptr; },
             [](QObject* c) { return TieneOjear(c); },
             {},
             {},
             {},
             {}});
    }
    void TearDown() override {
        SetSeleccionHooks(hooks_);
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
        SetVar("SSL_SIN_VERIFICAR", "");
    }
    void Abrir(const char* entorno) {
        if (dmp_) {
            CerrarFormulariosSalvo(ventana_.data());
            dmp_.reset();
            delete ventana_.data();
            Procesar();
            app_.reset();
        }
        app_ = env_.Start<TQelAppOptPendrel>(db_.connectionString());
        auto* opt = qobject_cast<TQelAppOptPendrel*>(app_->PrgOpt());
        ASSERT_NE(opt, nullptr);
        opt->InterfazPendrel()->SetEntorno(QString::fromLatin1(entorno));
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
    }
    TFormFacturaEmitida* Facturas() {
        auto* f = qobject_cast<TFormFacturaEmitida*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
            0, QString()));
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_TRUE(Sincronizada(f));
        }
        return f;
    }
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        QDeadlineTimer limite(5000);
        while (f->TimerSinc(0) && f->TimerSinc(0)->isActive() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Procesar();
        return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive();
    }
    // The committed rows of a statement, columns joined by "|", NULL as "-", rows by ";".
    QString Rows(const QString& sql) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease lease(db, TQelQueryKind::ReadOnly);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList filas;
        for (; !q->Eof(); q->Next()) {
            QStringList c;
            for (int i = 0; i < q->FieldCount(); ++i)
                c << (q->Fields()[i]->IsNull() ? QStringLiteral("-")
                                               : q->Fields()[i]->AsString().trimmed());
            filas << c.join(u'|');
        }
        return filas.join(u';');
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // With QEL_CAPTURAS naming a folder, the window is saved there as a PNG image.
    static void Captura(QWidget* w, const char* nombre) {
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty())
            return;
        w->resize(1280, 860);
        Procesar();
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(nombre)));
    }

    // Types into `ds` the non-null columns of each row of `sql`, a new row each, as a user
    // would through the window: the window's own key and environment, the row's values.
    void Copiar(TDataSet* ds, const QString& sql, const QString& nro) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease lease(db, TQelQueryKind::ReadOnly);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        for (; !q->Eof(); q->Next()) {
            ds->Append();
            for (int i = 0; i < q->FieldCount(); ++i) {
                TField* origen = q->Fields()[i];
                const QString nombre = origen->FieldName();
                if (origen->IsNull() || NoSeCopia(nombre))
                    continue;
                TField* destino = ds->FindField(nombre);
                ASSERT_NE(destino, nullptr) << S(nombre);
                // The invoice's state is not the user's to type.
                if (destino->ReadOnly())
                    continue;
                destino->SetAsString(origen->AsString());
            }
            if (TField* f = ds->FindField(QStringLiteral("NRO_FACTURA")))
                f->SetAsString(nro);
            if (TField* f = ds->FindField(QStringLiteral("TIPO_REG")); f && f->IsNull())
                f->SetAsString(QStringLiteral("P"));
            ds->Post();
        }
    }
    // The demo invoice `demo` entered again as `nro` through the window's datasets.
    void Teclear(TFormFacturaEmitida* f, const char* demo, const QString& nro) {
        const QString d = QString::fromLatin1(demo);
        const QString w =
            QStringLiteral(" where TIPO_REG = 'P' and NRO_FACTURA = '") + d + QStringLiteral("'");
        Copiar(f->Cab(), "select * from SII_FAC_VTA" + w, nro);
        ASSERT_TRUE(Sincronizada(f));
        ASSERT_EQ(S(f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString()), S(nro));
        Copiar(f->Lin(), "select * from SII_FAC_VTA_DGL" + w + " order by NRO_LINEA", nro);
        Copiar(f->LinProducto(), "select * from SII_FAC_VTA_LIN" + w + " order by NRO_LINEA", nro);
        Copiar(f->LinInmueble(), "select * from SII_FAC_VTA_INMUEBLE" + w + " order by NRO_LINEA",
               nro);
        Copiar(f->LinDestinatario(),
               "select * from SII_FAC_VTA_DESTINATARIO" + w + " order by NRO_LINEA", nro);
        if (f->IBT()->Active())
            f->IBT()->CommitRetaining();
    }
    TContextoEnvio Contexto(TQelDB& db, TEntornoPendrel& env, TModoPendrel& modo) {
        TContextoEnvio c;
        c.Db = &db;
        c.Entorno = &env;
        c.Modo = &modo;
        c.CertFirma = &cert_;
        return c;
    }

    TestDatabase db_;
    SpineEnv env_;
    TQelCert cert_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
    VentanaPrueba ventana;
    TQelSeleccionHooks hooks_;
};

// Every kind of invoice, entered through the window, confirmed into the Verifactu and the
// TicketBAI chain and sent invoice by invoice, then sent to the SII as invoices that are not
// chained: every record and request valid, every record taken by the service with what makes
// it its kind.
TEST_F(LibroEmitidasTest, EveryKindOfInvoiceIsEnteredConfirmedAndSent) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    LocalTaxService servicio(0, false);
    Sql("update WS set URL_BASE = '" + servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");
    Sql("update WS set URL_BASE = '" + servicio.Url("tbai") + "' where CODIGO = 'TICKETBAI'");
    Sql("update WS set URL_BASE = '" + servicio.Url("sii") + "' where CODIGO = 'SII'");
    Sql("update WS set URL_BASE = '" + servicio.Url("lroe") + "' where CODIGO = 'LROE'");

    struct Modo {
        const char* entorno;
        const char* prefijo;
        const char* esquema;
    };
    const Modo modos[] = {{"VERIFACTU_PRUEBA", "V", "verifactu/SuministroInformacion.xsd"},
                          {"VIV240", "T", "ticketbai/ticketBai V1-2.xsd"}};
    for (const Modo& m : modos) {
        SCOPED_TRACE(m.entorno);
        Abrir(m.entorno);
        TFormFacturaEmitida* f = Facturas();
        ASSERT_NE(f, nullptr);
        for (const Clase& c : kClases) {
            SCOPED_TRACE(c.nombre);
            Teclear(f, c.demo, QLatin1String(m.prefijo) + QLatin1String(c.demo));
        }
        delete f->Ventana();
        Procesar();

        TModoPendrel modo;
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
        env.CargarEntorno(QString::fromLatin1(m.entorno));
        const TContextoEnvio ctx = Contexto(db, env, modo);
        for (const Clase& c : kClases) {
            SCOPED_TRACE(c.nombre);
            const QString nro = QLatin1String(m.prefijo) + QLatin1String(c.demo);
            EXPECT_EQ(
                S(Rows("select COD_ENTORNO, CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = '" +
                       nro + "'")),
                S(QLatin1String(m.entorno) + "|N"));
            TFormFacturaEmitida::Confirmar(ctx.Facturas(), db.RWTransaction(), QStringLiteral("P"),
                                           nro, -1);
            Variant salidas;
            if (!db.RWTransaction()->Active())
                db.RWTransaction()->StartTransaction();
            ExecProc(db.RWTransaction(), QStringLiteral("SII_ENVIO_CREA"),
                     VarArrayOf({Variant(QString::fromLatin1(m.entorno)), Variant::Null(),
                                 Variant::Null(), Variant(QStringLiteral("P")), Variant(nro)}),
                     true, salidas);
            db.RWTransaction()->Commit();
            const int hoja = VarToInt(salidas.GetElement(0));
            TCuentasEnvio cuentas;
            EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(ctx, &ventana, db.RWTransaction(), hoja, false,
                                                  true, cuentas, false, true),
                      1);
            EXPECT_EQ(cuentas.RegsEnvOK, 1);
            EXPECT_EQ(cuentas.RegsEnvErr + cuentas.RegsNoEnv, 0);
            EXPECT_EQ(S(Rows("select CONFIRMADO, ENVIADO, iif(TBAI is null, 'sin XML', 'XML') "
                             "from SII_FAC_VTA where NRO_FACTURA = '" +
                             nro + "'")),
                      "S|S|XML");
            const QString xml = Rows("select n.XML from SII_TBAI_NROS n join SII_FAC_VTA f on "
                                     "f.COD_ENTORNO = n.COD_ENTORNO and f.TBAI_NRO = n.TBAI_NRO "
                                     "where f.NRO_FACTURA = '" +
                                     nro + "'");
            EXPECT_TRUE(ValidXml(xml, QString::fromLatin1(m.esquema))) << S(xml);
            EXPECT_TRUE(
                xml.contains(QString::fromUtf8(modo.EsVerifactu() ? c.verifactu : c.ticketbai)))
                << S(xml);
            EXPECT_EQ(servicio.VecesRecibido(nro), 1);
        }
    }
    // Every request the services got is valid, and each record was accepted once.
    const QList<TestRequest> peticiones = servicio.Requests();
    for (int i = 0; i < peticiones.size(); ++i) {
        // Bizkaia's LROE requests carry the records checked above, compressed: the LROE tests
        // read them.
        if (peticiones[i].Path().startsWith(QLatin1String("/lroe")))
            continue;
        const QByteArray cuerpo = peticiones[i].Path().startsWith(QLatin1String("/verifactu"))
                                      ? LocalTaxService::CuerpoSoap(peticiones[i].Body)
                                      : peticiones[i].Body;
        EXPECT_TRUE(ValidXml(QString::fromUtf8(cuerpo),
                             peticiones[i].Path().startsWith(QLatin1String("/verifactu"))
                                 ? QStringLiteral("verifactu/SuministroLR.xsd")
                                 : QStringLiteral("ticketbai/ticketBai V1-2.xsd")))
            << cuerpo.data();
    }
    EXPECT_EQ(servicio.Aceptados().size(), 2 * int(std::size(kClases)));

    // The SII: the same kinds as invoices that are not chained, on one sheet.
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    for (const Clase& c : kClases) {
        SCOPED_TRACE(c.nombre);
        Teclear(f, c.demo, QStringLiteral("S") + QLatin1String(c.demo));
    }
    delete f->Ventana();
    Procesar();
    Sql("update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where NRO_FACTURA starting with 'SK-'");
    const int id = Rows("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE").toInt();
    Sql(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, 'VIV240', "
                       "'240_1_2')")
            .arg(id));
    Sql(QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id));
    EXPECT_EQ(S(Rows(QStringLiteral("select count(*) from SII_ENVIO where ID = %1").arg(id))),
              S(QString::number(std::size(kClases))));
    TModoPendrel modo;
    TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
    TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
    env.CargarEntorno(QStringLiteral("VIV240"));
    TCuentasEnvio cuentas;
    const int antes = servicio.Requests().size();
    EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(Contexto(db, env, modo), &ventana, db.RWTransaction(), id,
                                          true, true, cuentas, false, true),
              int(std::size(kClases)));
    EXPECT_EQ(cuentas.RegsEnvOK, int(std::size(kClases)));
    EXPECT_EQ(
        S(Rows(
            QStringLiteral("select distinct RES_ESTADO_REG from SII_ENVIO where ID = %1").arg(id))),
        "CORRECTO");
    const QList<TestRequest> sii = servicio.Requests().mid(antes);
    ASSERT_EQ(sii.size(), 1);
    const QString peticion = QString::fromUtf8(LocalTaxService::CuerpoSoap(sii[0].Body));
    EXPECT_TRUE(ValidXml(peticion, QStringLiteral("sii/SuministroLR.xsd"))) << S(peticion);
    for (const Clase& c : kClases)
        EXPECT_TRUE(peticion.contains(QString::fromUtf8(c.sii))) << c.nombre;
}

// A new invoice typed into the window takes the connection's environment and record type and
// is confirmed with its chained record; one whose environment was emptied is refused with a
// clear message and stays unconfirmed, as does one written without environment by a
// connection that has none.
TEST_F(LibroEmitidasTest, AHandEnteredInvoiceIsConfirmedWithItsRecordOneWithoutEnvironmentIsNot) {
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    for (const char* nro : {"M-0001", "M-0002"}) {
        f->Cab()->Append();
        EXPECT_EQ(S(f->Cab()->FieldByName(QStringLiteral("TIPO_REG"))->AsString()), "P");
        EXPECT_EQ(S(f->Cab()->FieldByName(QStringLiteral("COD_ENTORNO"))->AsString()), "VIV240");
        f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->SetAsString(QLatin1String(nro));
        f->Cab()
            ->FieldByName(QStringLiteral("FECHA_EXPEDICION"))
            ->SetAsString(QStringLiteral("14/12/2026"));
        f->Cab()
            ->FieldByName(QStringLiteral("DESC_OPERACION"))
            ->SetAsString(QStringLiteral("Venta tecleada"));
        // An environment left empty is the connection's, as any column with a default.
        if (QLatin1String(nro) == QLatin1String("M-0002"))
            f->Cab()->FieldByName(QStringLiteral("COD_ENTORNO"))->Clear();
        f->Cab()->Post();
    }
    f->IBT()->CommitRetaining();
    TContextoFacturaEmitida ctx = TContextoFacturaEmitida::De(dm_);
    ctx.CertFirma = &cert_;
    TFormFacturaEmitida::Confirmar(ctx, f->IBT(), QStringLiteral("P"), QStringLiteral("M-0001"),
                                   -1);
    f->IBT()->CommitRetaining();
    EXPECT_EQ(
        S(Rows("select f.CONFIRMADO, n.TIPO, n.COD_ENTORNO, iif(f.TBAI is null, '-', 'XML'), "
               "iif(n.TBAI_ID starting with 'TBAI-', 'id', n.TBAI_ID) from SII_FAC_VTA f join "
               "SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = "
               "f.TBAI_NRO where f.NRO_FACTURA = 'M-0001'")),
        "S|A|VIV240|XML|id");

    EXPECT_EQ(S(Rows("select COD_ENTORNO from SII_FAC_VTA where NRO_FACTURA = 'M-0002'")),
              "VIV240");
    Sql("update SII_FAC_VTA set COD_ENTORNO = null where NRO_FACTURA = 'M-0002'");
    const QString error = ErrorOf([&] {
        TFormFacturaEmitida::Confirmar(ctx, f->IBT(), QStringLiteral("P"), QStringLiteral("M-0002"),
                                       -1);
    });
    EXPECT_TRUE(error.contains(QString::fromUtf8(
        "La factura M-0002 no tiene entorno: no se puede confirmar sin su registro encadenado.")))
        << S(error);
    EXPECT_EQ(S(Rows("select coalesce(COD_ENTORNO, '-'), CONFIRMADO, coalesce(TBAI_NRO, 0) from "
                     "SII_FAC_VTA where NRO_FACTURA = 'M-0002'")),
              "-|N|0");

    // Written by a connection without environment: no environment either, and refused too.
    Sql("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, FECHA_EXPEDICION, DESC_OPERACION) "
        "values ('P', 'M-0003', '2026-12-14', 'Sin entorno')");
    EXPECT_TRUE(ErrorOf([&] {
                    Sql("execute procedure SII_FAC_VTA_CONF 'P', 'M-0003'");
                }).contains(QStringLiteral("no tiene entorno")));
    EXPECT_EQ(S(Rows("select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'M-0003'")), "N");
}

// The window's pages and line lists: every page of the book, captions from the dictionary,
// "S"/"N" columns as check boxes, code columns with their lookup and description.
TEST_F(LibroEmitidasTest, TheWindowShowsEveryPageWithCaptionsChecksAndLookups) {
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    QStringList paginas, lineas;
    for (int i = 0; i < f->PCCab()->count(); ++i)
        paginas << f->PCCab()->tabText(i);
    for (int i = 0; i < f->PCLin()->count(); ++i)
        lineas << f->PCLin()->tabText(i);
    EXPECT_EQ(S(paginas.join(u',')),
              "General,Cliente,Emisor,Fiscalidad,Control,TBAI,TBAI anulación");
    EXPECT_EQ(S(lineas.join(u',')), "Desglose,Productos,Inmuebles,Destinatarios");
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QString("K-0004"))));
    ASSERT_TRUE(Sincronizada(f));
    auto* etiqueta = f->findChild<QLabel*>(QStringLiteral("LBLEMITIDA_POR_TERCEROS"));
    ASSERT_NE(etiqueta, nullptr);
    EXPECT_EQ(S(etiqueta->text()), "Emitida por");
    auto* marca = f->findChild<TQelDBCheckBox*>(QStringLiteral("DBETBAI_OBLIGATORIO"));
    ASSERT_NE(marca, nullptr);
    EXPECT_TRUE(marca->isChecked());
    EXPECT_EQ(S(marca->text()), "TBAI obligatorio");
    // The exempt invoice that rectifies another by substitution, on its issuer and tax pages.
    for (const char* pagina : {"TSCabEmisor", "TSCabFiscalidad"}) {
        f->PCCab()->setCurrentWidget(f->findChild<QWidget*>(QLatin1String(pagina)));
        Captura(f->Ventana(),
                (QLatin1String(pagina) + QStringLiteral(".png")).toLatin1().constData());
    }
    // The register with its columns, after the invoice's confirmation.
    TContextoFacturaEmitida ctx = TContextoFacturaEmitida::De(dm_);
    ctx.CertFirma = &cert_;
    TFormFacturaEmitida::Confirmar(ctx, f->IBT(), QStringLiteral("P"), QStringLiteral("K-0004"),
                                   -1);
    if (f->IBT()->Active())
        f->IBT()->CommitRetaining();
    auto* r = qobject_cast<TFormRegsTBAI*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormRegsTBAI(o); }, -1,
        QString()));
    ASSERT_NE(r, nullptr);
    Procesar();
    ASSERT_FALSE(r->Cab()->IsEmpty());
    EXPECT_EQ(S(r->Cab()->FieldByName(QStringLiteral("TIPO_OPER"))->AsString()), "A00");
    EXPECT_EQ(S(r->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString()), "K-0004");
    EXPECT_FALSE(r->Cab()->FieldByName(QStringLiteral("VAL_FIRMA"))->IsNull());
    // Its amount and generation time as every amount and date-time of the program, not as the
    // texts the chain is computed from (which the list leaves out).
    auto texto = [&](const char* campo) {
        auto* e = r->findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(campo));
        return e ? e->text() : QStringLiteral("(no está)");
    };
    EXPECT_EQ(S(texto("IMPORTE_TOTAL")), "450,00");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(texto("FECHA_HORA_GEN"))
                    .hasMatch())
        << S(texto("FECHA_HORA_GEN"));
    // The same moment as the chain's text ("yyyy-mm-ddThh:nn:ss+zone").
    const QString huso = r->Cab()->FieldByName(QStringLiteral("FECHA_HORA_HUSO"))->AsString();
    EXPECT_EQ(S(texto("FECHA_HORA_GEN")), S(huso.mid(8, 2) + u'/' + huso.mid(5, 2) + u'/' +
                                            huso.left(4) + u' ' + huso.mid(11, 8)));
    for (const char* crudo : {"IMPORTE_TOTAL_TXT", "CUOTA_TOTAL_TXT", "FECHA_HORA_HUSO"})
        EXPECT_FALSE(r->Cab()->FieldByName(QLatin1String(crudo))->Visible()) << crudo;
    EXPECT_TRUE(r->Cab()->FieldByName(QStringLiteral("IMPORTE_TOTAL"))->Visible());
    // Its "S"/"N" marks as check boxes.
    for (const char* sn : {"SUBSANACION", "RECHAZO_PREVIO"}) {
        auto* c = r->findChild<TQelDBCheckBox*>(QStringLiteral("DBE") + QLatin1String(sn));
        ASSERT_NE(c, nullptr) << sn;
        EXPECT_FALSE(c->isChecked()) << sn;
        EXPECT_TRUE(c->GetReadOnly()) << sn;
    }
    Captura(r->Ventana(), "registros.png");
    // Code columns carry their lookup table and description.
    EXPECT_EQ(S(Rows("select NOMBRE_CAMPO, OJEAR_TABLA from Z_DIC_CAMPOS where NOMBRE_TABLA = "
                     "'SII_FAC_VTA_DGL' and OJEAR_TABLA is not null order by 1")),
              "CLAVE_REGIMEN|SII_CLAVE_REGIMEN;EXENTA_CAUSA|SII_CAUSA_EXENCION;NOEX_TIPO|"
              "SII_CALIFICACION;NOSUJ_CAUSA|SII_CAUSA_NO_SUJETA;TIPO_DESGLOSE|SII_TIPO_DESGLOSE");
    // Every column of the book's tables, the register and the sheets has its caption.
    EXPECT_EQ(S(Rows("select r.RDB$RELATION_NAME || '.' || r.RDB$FIELD_NAME from "
                     "RDB$RELATION_FIELDS r where r.RDB$RELATION_NAME in ('SII_FAC_VTA', "
                     "'SII_FAC_VTA_DGL', 'SII_FAC_VTA_LIN', 'SII_FAC_VTA_INMUEBLE', "
                     "'SII_FAC_VTA_DESTINATARIO', 'SII_TBAI_NROS', 'SII_ENVIO_CAB', 'SII_ENVIO', "
                     "'SII_ENVIO_OPER', 'SII_ENTORNO', 'SII_ENVIO_CONFIG', 'WS_RESULTADO') and not "
                     "exists (select "
                     "1 from Z_DIC_CAMPOS d where d.NOMBRE_TABLA = r.RDB$RELATION_NAME and "
                     "d.NOMBRE_CAMPO = r.RDB$FIELD_NAME and d.ETIQUETA is not null) order by 1")),
              "");
}

// The data-aware edit of `campo` on the form.
TQelDBEdit* EditDe(QWidget* f, const char* campo) {
    for (TQelDBEdit* e : f->findChildren<TQelDBEdit*>())
        if (e->GetField() && e->GetField()->FieldName() == QLatin1String(campo))
            return e;
    return nullptr;
}

// F6 in `w` (an edit or a grid) as the user presses it: the selection window it opens, null
// when none.
TFormSelTab* F6(QWidget* w) {
    const auto antes = TQelFormBase::Formularios();
    QApplication::setActiveWindow(w->window());
    w->setFocus();
    Procesar();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_F6);
    Procesar();
    for (TQelFormBase* o : TQelFormBase::Formularios())
        if (!antes.contains(o))
            if (auto* sel = qobject_cast<TFormSelTab*>(o))
                return sel;
    return nullptr;
}

// The visible columns of a selection window's grid and its rows as "code=description".
QString Lista(TFormSelTab* sel) {
    QStringList columnas;
    for (int i = 0; i < sel->GridSel->ColumnCount(); ++i)
        if (sel->GridSel->Column(i)->Visible)
            columnas << sel->GridSel->Column(i)->FieldName();
    QStringList filas;
    TDataSet* ds = sel->GridSel->DataSet();
    const Variant marca = ds->FieldByName(QStringLiteral("CODIGO"))->AsVariant();
    for (ds->First(); !ds->Eof(); ds->Next())
        filas << ds->FieldByName(QStringLiteral("CODIGO"))->AsString().trimmed() + u'=' +
                     ds->FieldByName(QStringLiteral("DESCRIPCION"))->AsString();
    ds->Locate(QStringLiteral("CODIGO"), marca);
    return columnas.join(u',') + u'|' + filas.join(u';');
}

// Picks the row of `codigo` in a selection window and accepts it with Enter.
void Elegir(TFormSelTab* sel, const char* codigo) {
    ASSERT_TRUE(sel->GridSel->DataSet()->Locate(QStringLiteral("CODIGO"),
                                                Variant(QString::fromLatin1(codigo))));
    sel->GridSel->SetSelectedIndex(0);
    QApplication::setActiveWindow(sel->GridSel->window());
    sel->GridSel->setFocus();
    Procesar();
    QTest::keyClick(sel->GridSel, Qt::Key_Return);
    Procesar();
}

// A code column of the header, typed or chosen with F6, shows what its code means beside it;
// F6 lists the codes with their meanings and the chosen one fills the field. In the breakdown's
// list, F6 on a code column does the same.
TEST_F(LibroEmitidasTest, CodeColumnsAreChosenFromTheirListWithWhatEachCodeMeans) {
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    // Keys reach the form's commands in the shown, active main window, as for a user.
    ventana_->resize(1400, 950);
    ventana_->show();
    f->Ventana()->resize(1280, 860);
    Procesar();
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QString("K-0004"))));
    // A form that opens on its list of several invoices shows the chosen one's card, as Enter
    // does for a user; the lines follow it only then.
    f->SetModoLista(false);
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_EQ(S(f->Lin()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString()), "K-0004");
    auto desc = [&](const char* campo) {
        auto* l = f->findChild<QLabel*>(QStringLiteral("DESC") + QLatin1String(campo));
        return l && l->isVisibleTo(l->parentWidget()) ? l->toolTip() : QStringLiteral("(oculta)");
    };
    // What the exempt rectifying invoice's codes mean; a column without lookup shows none.
    EXPECT_EQ(S(desc("TIPO_FACT")), "Rectificativa: resto de causas");
    EXPECT_EQ(S(desc("RECTIF_TIPO")), "Por sustitución");
    EXPECT_EQ(S(desc("CLAVE_REG_ESP_1")), "Operación de régimen general");
    EXPECT_EQ(S(desc("CLAVE_REG_ESP_2")), "");
    EXPECT_EQ(S(desc("DESC_OPERACION")), "(oculta)");

    struct Caso {
        const char* pagina;
        const char* campo;
        const char* lista; // the start of the listed rows
        const char* codigo;
        const char* significado;
    };
    const Caso casos[] = {
        {"TSCabGeneral", "TIPO_FACT", "F1=Factura completa;F2=Factura simplificada (ticket)", "R1",
         "Rectificativa: error fundado en derecho y art. 80 uno, dos y seis LIVA"},
        {"TSCabGeneral", "RECTIF_TIPO", "I=Por diferencias;S=Por sustitución", "I",
         "Por diferencias"},
        {"TSCabCliente", "CP_OTRO_COD_PAIS", "AD=Andorra;AR=Argentina", "FR", "Francia"},
        {"TSCabCliente", "CP_OTRO_ID_TYPE", "02=NIF-IVA;03=Pasaporte", "04",
         "Documento oficial de identificación del país de residencia"},
        {"TSCabEmisor", "EMISOR_OTRO_ID_TYPE", "02=NIF-IVA", "02", "NIF-IVA"},
        {"TSCabFiscalidad", "CLAVE_REG_ESP_2", "01=Operación de régimen general;02=Exportación",
         "05", "Régimen especial de las agencias de viajes"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.campo);
        if (QWidget* p = f->findChild<QWidget*>(QLatin1String(c.pagina)))
            f->PCCab()->setCurrentWidget(p);
        TQelDBEdit* e = EditDe(f, c.campo);
        ASSERT_NE(e, nullptr);
        TFormSelTab* sel = F6(e);
        ASSERT_NE(sel, nullptr);
        const QString lista = Lista(sel);
        EXPECT_TRUE(
            lista.startsWith(QStringLiteral("CODIGO,DESCRIPCION|") + QString::fromUtf8(c.lista)))
            << S(lista);
        Elegir(sel, c.codigo);
        EXPECT_EQ(S(f->Cab()->FieldByName(QLatin1String(c.campo))->AsString()), c.codigo);
        EXPECT_EQ(S(desc(c.campo)), c.significado);
    }
    if (f->Cab()->State() != dsBrowse)
        f->Cab()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(S(Rows("select TIPO_FACT, RECTIF_TIPO, CP_OTRO_COD_PAIS, CP_OTRO_ID_TYPE, "
                     "EMISOR_OTRO_ID_TYPE, CLAVE_REG_ESP_2 from SII_FAC_VTA where NRO_FACTURA = "
                     "'K-0004'")),
              "R1|I|FR|04|02|05");
    // A code typed by hand shows its meaning too, and an unknown one none.
    TQelDBEdit* tipo = EditDe(f, "TIPO_FACT");
    f->PCCab()->setCurrentIndex(0);
    f->Cab()->Edit();
    f->Cab()->FieldByName(QStringLiteral("TIPO_FACT"))->SetAsString(QStringLiteral("F2"));
    Procesar();
    EXPECT_EQ(S(desc("TIPO_FACT")), "Factura simplificada (ticket)");
    f->Cab()->Cancel();
    ASSERT_NE(tipo, nullptr);
    Captura(f->Ventana(), "codigos.png");

    // The breakdown's exemption cause, chosen in its list.
    f->PCLin()->setCurrentIndex(0);
    auto* grid = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(grid, nullptr);
    ASSERT_FALSE(f->Lin()->IsEmpty());
    int col = -1;
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (grid->Column(i)->FieldName() == QLatin1String("EXENTA_CAUSA"))
            col = i;
    ASSERT_GE(col, 0);
    grid->SetSelectedIndex(col);
    TFormSelTab* sel = F6(grid);
    ASSERT_NE(sel, nullptr);
    const QString lista = Lista(sel);
    EXPECT_TRUE(lista.startsWith(QString::fromUtf8(
        "CODIGO,DESCRIPCION|E1=Exenta por el artículo 20;E2=Exenta por el artículo 21")))
        << S(lista);
    Captura(sel->Ventana(), "causas.png");
    Elegir(sel, "E5");
    if (f->Lin()->State() != dsBrowse)
        f->Lin()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(S(Rows("select EXENTA_CAUSA from SII_FAC_VTA_DGL where NRO_FACTURA = 'K-0004'")),
              "E5");
}

// Who issued the invoice is chosen in a drop-down list of its three values, each with what it
// means: the company itself first, then the recipient and a third party. Typing a code picks
// it and saves it; a confirmed invoice with its record keeps the list closed.
TEST_F(LibroEmitidasTest, WhoIssuedTheInvoiceIsChosenInAListOfItsValues) {
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    ventana_->resize(1400, 950);
    ventana_->show();
    f->Ventana()->resize(1280, 860);
    Procesar();
    auto* combo = f->findChild<QComboBox*>(QStringLiteral("CBXEMITIDA_POR_TERCEROS"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(f->findChild<QWidget*>(QStringLiteral("DBEEMITIDA_POR_TERCEROS")), nullptr);
    QStringList valores;
    for (int i = 0; i < combo->count(); ++i)
        valores << combo->itemText(i);
    EXPECT_EQ(S(valores.join(u';')), "N - Emitida por el titular;D - Emitida por el "
                                     "destinatario;T - Emitida por un tercero");
    struct Caso {
        const char* nro;
        const char* muestra;
    };
    for (const Caso& c : {Caso{"K-0009", "T - Emitida por un tercero"},
                          Caso{"K-0010", "D - Emitida por el destinatario"},
                          Caso{"K-0004", "N - Emitida por el titular"}}) {
        ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QString(c.nro))));
        Procesar();
        EXPECT_EQ(S(combo->currentText()), c.muestra) << c.nro;
    }
    f->PCCab()->setCurrentWidget(f->findChild<QWidget*>(QStringLiteral("TSCabEmisor")));
    QApplication::setActiveWindow(combo->window());
    combo->setFocus();
    Procesar();
    // Typing a code picks its entry (the arrow keys move among the form's controls).
    QTest::keyClick(combo, Qt::Key_D);
    Procesar();
    EXPECT_EQ(S(combo->currentText()), "D - Emitida por el destinatario");
    EXPECT_EQ(S(f->Cab()->FieldByName(QStringLiteral("EMITIDA_POR_TERCEROS"))->AsString()), "D");
    // Past the list's typing interval, so that T starts a new search.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClick(combo, Qt::Key_T);
    Procesar();
    if (f->Cab()->State() != dsBrowse)
        f->Cab()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(S(Rows("select EMITIDA_POR_TERCEROS from SII_FAC_VTA where NRO_FACTURA = "
                     "'K-0004'")),
              "T");
    Captura(f->Ventana(), "emisor.png");

    // Confirmed with its record: what the record says is no longer chosen here.
    TContextoFacturaEmitida ctx = TContextoFacturaEmitida::De(dm_);
    ctx.CertFirma = &cert_;
    TFormFacturaEmitida::Confirmar(ctx, f->IBT(), QStringLiteral("P"), QStringLiteral("K-0004"),
                                   -1);
    f->IBT()->CommitRetaining();
    f->Cab()->Refresh();
    Procesar();
    EXPECT_TRUE(f->FacturaBloqueada());
    EXPECT_FALSE(combo->isEnabled());
}

// What the status bar counts (SII_ENVIO_TEST without a sheet): each chained record not yet
// sent, a registration and its annulment apart; and the invoices whose last answer from the
// service was a refusal or an acceptance with errors, until a later answer settles them. The
// answer is also written on the invoice, for its "Control" page.
TEST_F(LibroEmitidasTest, ThePendingCountsFollowTheRecordsAndTheServicesAnswers) {
    TModoPendrel modo;
    TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
    TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
    env.CargarEntorno(QStringLiteral("VIV240"));
    const TContextoFacturaEmitida ctx{&db, &env, &modo, &cert_};
    auto cuentas = [&] {
        const QStringList c =
            Rows("execute block returns (R integer, S integer) as declare a integer; declare b "
                 "integer; declare c integer; declare e char(1); declare g char(1); begin "
                 "execute procedure SII_ENVIO_TEST null, 'VIV240' returning_values :R, :a, :b, "
                 ":c, :e, :S, :g; suspend; end")
                .split(u'|');
        return std::make_pair(c.value(0).toInt(), c.value(1).toInt());
    };
    const auto [sinEnviar0, subsanar0] = cuentas();
    // The invoice's unanswered line of `oper`, on a new sheet of its own when no sheet holds
    // one, answered `estado`.
    auto responder = [&](const char* nro, const char* oper, const char* estado) {
        const QString linea = QStringLiteral("select first 1 ID, COD_LIBRO, NRO_LINEA from "
                                             "SII_ENVIO where NRO_FAC_VTA = '") +
                              QLatin1String(nro) + QStringLiteral("' and TIPO_OPER = '") +
                              QLatin1String(oper) +
                              QStringLiteral("' and RES_ESTADO_REG is null order by ID desc");
        if (Rows(linea).isEmpty())
            Sql(QStringLiteral("execute procedure SII_ENVIO_CREA 'VIV240', null, null, 'P', '") +
                QLatin1String(nro) + u'\'');
        const QStringList l = Rows(linea).split(u'|');
        ASSERT_EQ(l.size(), 3) << nro << oper;
        Sql(QStringLiteral("execute procedure SII_ENVIO_LINEA_ESTADO %1, '%2', %3, '%4', %5, %6")
                .arg(l[0], l[1], l[2], QLatin1String(estado),
                     QLatin1String(QByteArray(estado) == "CORRECTO" ? "null" : "1100"),
                     QLatin1String(QByteArray(estado) == "CORRECTO"
                                       ? "null"
                                       : "'Valor del campo NIF incorrecto'")));
    };
    QString r1, r2;
    struct Paso {
        const char* que;
        std::function<void()> hacer;
        int sinEnviar;
        int subsanar;
    };
    const Paso pasos[] = {
        {"K-0001 confirmada",
         [&] {
             TFormFacturaEmitida::Confirmar(ctx, db.RWTransaction(), QStringLiteral("P"),
                                            QStringLiteral("K-0001"), -1);
         },
         1, 0},
        {"K-0002 confirmada",
         [&] {
             TFormFacturaEmitida::Confirmar(ctx, db.RWTransaction(), QStringLiteral("P"),
                                            QStringLiteral("K-0002"), -1);
         },
         2, 0},
        {"K-0002 anulada: su alta y su anulación, dos registros",
         [&] {
             TFormFacturaEmitida::Anular(ctx, db.RWTransaction(), QStringLiteral("P"),
                                         QStringLiteral("K-0002"), false, false, false, r1, r2, -1);
         },
         3, 0},
        {"K-0001 rechazada", [&] { responder("K-0001", "A00", "INCORRECTO"); }, 3, 1},
        {"K-0001 enviada otra vez y aceptada", [&] { responder("K-0001", "A00", "CORRECTO"); }, 2,
         0},
        {"el alta de K-0002 aceptada con errores",
         [&] { responder("K-0002", "A00", "ACEPTADO_CON_ERRORES"); }, 1, 1},
        {"la anulación de K-0002 aceptada", [&] { responder("K-0002", "AN0", "CORRECTO"); }, 0, 0},
    };
    for (const Paso& p : pasos) {
        SCOPED_TRACE(p.que);
        p.hacer();
        const auto [sinEnviar, subsanar] = cuentas();
        EXPECT_EQ(sinEnviar - sinEnviar0, p.sinEnviar);
        EXPECT_EQ(subsanar - subsanar0, p.subsanar);
        if (QByteArray(p.que) == "K-0001 rechazada") {
            EXPECT_EQ(S(Rows("select RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR from "
                             "SII_FAC_VTA where NRO_FACTURA = 'K-0001'")),
                      "INCORRECTO|1100|Valor del campo NIF incorrecto");
        }
    }
    EXPECT_EQ(S(Rows("select RES_ESTADO_REG, coalesce(RES_COD_ERROR, 0) from SII_FAC_VTA where "
                     "NRO_FACTURA in ('K-0001', 'K-0002') order by NRO_FACTURA")),
              "CORRECTO|0;CORRECTO|0");
}

// Making an invoice one without TicketBAI: a confirmed one loses its unsent last record and its
// confirmation, an unconfirmed one only changes kind; posting RECALCULAR gives the header the
// totals of its breakdown.
TEST_F(LibroEmitidasTest, DestbaiAndRecalcularDoWhatTheirNamesSay) {
    TModoPendrel modo;
    TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
    TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
    env.CargarEntorno(QStringLiteral("VIV240"));
    TFormFacturaEmitida::Confirmar({&db, &env, &modo, &cert_}, db.RWTransaction(),
                                   QStringLiteral("P"), QStringLiteral("K-0001"), -1);
    EXPECT_EQ(S(Rows("select CONFIRMADO, TBAI_NRO from SII_FAC_VTA where NRO_FACTURA = 'K-0001'")),
              "S|1");
    Sql("execute procedure SII_FAC_VTA_DESTBAI 'P', 'K-0001'");
    Sql("execute procedure SII_FAC_VTA_DESTBAI 'P', 'K-0002'");
    EXPECT_EQ(S(Rows("select NRO_FACTURA, TBAI_OBLIGATORIO, CONFIRMADO, coalesce(TBAI_NRO, 0), "
                     "iif(TBAI is null, '-', 'XML') from SII_FAC_VTA where NRO_FACTURA in "
                     "('K-0001', 'K-0002') order by 1")),
              "K-0001|N|N|0|-;K-0002|N|N|0|-");
    EXPECT_EQ(S(Rows("select count(*) from SII_TBAI_NROS")), "0");
    EXPECT_EQ(S(Rows("select ULT_NRO from SII_TBAI_CONTADOR where COD_ENTORNO = 'VIV240'")), "0");

    Sql("update SII_FAC_VTA_DGL set BASE_IMPONIBLE = 200, NOEX_CUOTA_REPERCUTIDA = 42 where "
        "NRO_FACTURA = 'K-0009'");
    Sql("insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NOSUJ_CAUSA, NOSUJ_IMPORTE) values "
        "('P', 'K-0009', 'N1', 30)");
    // The header follows its lines as they are written, and again when asked to.
    EXPECT_EQ(S(Rows("select BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL, IMPORTE_TOTAL from "
                     "SII_FAC_VTA where NRO_FACTURA = 'K-0009'")),
              "200|42|42|272");
    Sql("update SII_FAC_VTA set RECALCULAR = 'S' where NRO_FACTURA = 'K-0009'");
    EXPECT_EQ(S(Rows("select RECALCULAR, BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL, IMPORTE_TOTAL "
                     "from SII_FAC_VTA where NRO_FACTURA = 'K-0009'")),
              "N|200|42|42|272");
}

} // namespace
