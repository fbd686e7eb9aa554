// The issued-invoice window, the chained-record register and the environment form on the
// offscreen platform, on a company database with the program's main window and data modules and
// the local tax service: confirm and send in Verifactu mode (and a send that fails), unconfirm
// with later records, annul with and without crediting, refresh, the consulted-data mode and the
// views. Questions are answered by the scripted user-interface service. With QEL_CAPTURAS set to
// a folder the windows are also saved there as PNG images.
#include "taxrecords/books/formfacturaemitida.h"
#include "ventanas.h"

#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/localtaxservice.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "support/testconnection.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/books/formentorno.h"
#include "taxrecords/books/formotroslibros.h"
#include "taxrecords/books/formregstbai.h"
#include "taxrecords/sending/formenvio.h"
#include "taxrecords/sending/formenvioresultado.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace {

template <class F> bool Esperar(F hecho, int ms = 5000) {
    QDeadlineTimer limite(ms);
    while (!hecho() && !limite.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return hecho();
}

template <class T> QList<T*> Abiertos() {
    QList<T*> r;
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (auto* t = qobject_cast<T*>(f))
            r << t;
    return r;
}

class FormVentasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadOpenSSLProviders(); }
    void SetUp() override {
        SetVar("SSL_SIN_VERIFICAR", "S");
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosVentas();
        RegistrarFormulariosOtrosLibros();
    }
    void TearDown() override {
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
        SetVar("SSL_SIN_VERIFICAR", "");
    }
    void Abrir(const char* entorno) {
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
    TFormFacturaEmitida* Facturas(const QString& code = {}) {
        auto* f = qobject_cast<TFormFacturaEmitida*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
            0, code));
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_TRUE(Sincronizada(f));
        }
        return f;
    }
    // The invoice `nro` is the header's current row and its lines are read.
    static void Ir(TFormFacturaEmitida* f, const char* nro) {
        ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QString(nro))));
        ASSERT_TRUE(Sincronizada(f));
    }
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        return Esperar([&] { return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive(); }) &&
               (Procesar(), true);
    }
    static QString Texto(TDataSet* ds, const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsString().trimmed() : QString();
    }
    // A value read through a connection of its own: what is committed.
    QString Valor(const QString& sql) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease lease(db, TQelQueryKind::ReadOnly);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QString r;
        for (; !q->Eof(); q->Next()) {
            QStringList fila;
            for (int i = 0; i < q->FieldCount(); ++i)
                fila << (q->Fields()[i]->IsNull() ? QStringLiteral("null")
                                                  : q->Fields()[i]->AsString().trimmed());
            r += (r.isEmpty() ? QString() : QStringLiteral(";")) + fila.join(u'|');
        }
        q->Close();
        return r;
    }
    // Confirms invoices with the worker alone, without sending (Verifactu environment).
    void ConfirmarSinEnviar(const QStringList& nros) {
        TModoPendrel modo;
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
        env.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
        for (const QString& n : nros)
            TFormFacturaEmitida::Confirmar({&db, &env, &modo, nullptr}, db.RWTransaction(),
                                           QStringLiteral("P"), n, -1);
    }
    void Captura(QWidget* w, const char* nombre) {
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty())
            return;
        w->resize(1100, 800);
        Procesar();
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(nombre)));
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }

    TestDatabase db_;
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
};

// Verifactu mode: the layout, confirm-and-send of one invoice (committed, sent, the results
// window opened, state and QR shown), and the views of the sent invoice.
TEST_F(FormVentasTest, VerifactuConfirmSendsAtOnceAndShowsTheRecord) {
    // Plain HTTP, as the standalone service of the demo (tools/qeltaxservice) listens.
    LocalTaxService servicio(0, false);
    Sql("update WS set URL_BASE = '" + servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Active());
    f->AjustarPaneles();
    Ir(f, "V-0001");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Confirmar y enviar");
    EXPECT_EQ(f->PCCab()->indexOf(f->findChild<QWidget*>("TSTbai")), -1);
    EXPECT_EQ(f->PCCab()->indexOf(f->findChild<QWidget*>("TSTbaiAnulacion")), -1);
    EXPECT_TRUE(f->findChild<QWidget*>("DBETBAI_OBLIGATORIO")->isHidden());
    EXPECT_FALSE(f->Item("Destbai")->isVisible());
    EXPECT_EQ(f->GetTitulo(), "Factura emitida encadenada nº V-0001");
    // "Ver envíos" on an invoice in no sheet opens nothing.
    f->VerenviosClick();
    EXPECT_TRUE(Abiertos<TFormEnvio>().isEmpty());

    ui_->respuestas = {true};
    f->Confirmar1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Confirmar y luego enviar la factura V-0001?\r\nSe procede a crear el "
              "fichero encadenado.\r\n¡Después ya no se puede modificar la factura!");
    EXPECT_EQ(Valor("select CONFIRMADO, ENVIADO, TBAI_NRO from SII_FAC_VTA where NRO_FACTURA = "
                    "'V-0001'")
                  .toStdString(),
              "S|S|1");
    ASSERT_EQ(servicio.Aceptados().size(), 1);
    EXPECT_EQ(servicio.Aceptados().at(0).Numero, "V-0001");
    const QList<TFormEnvioResultado*> resultados = Abiertos<TFormEnvioResultado>();
    ASSERT_EQ(resultados.size(), 1);
    const QString hoja = Valor("select max(ID) from SII_ENVIO_CAB");
    EXPECT_EQ(resultados.at(0)->Code(), "ID==" + hoja);
    // The results window is a dependent one: the invoice window waits for it.
    EXPECT_FALSE(f->isEnabled());
    EXPECT_EQ(f->GetTitulo(), "Factura emitida encadenada nº V-0001 [Enviada]");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Desconfirmar");
    ASSERT_NE(f->ImgQR()->pixmap().width(), 0);
    EXPECT_EQ(f->ImgQR()->pixmap().width(), 150);
    resultados.at(0)->Ventana()->close();
    Procesar();
    EXPECT_TRUE(f->isEnabled());
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(f->windowTitle(), "Factura emitida encadenada nº V-0001 [Enviada]");
    EXPECT_EQ(Texto(f->Lin(), "BASE_IMPONIBLE"), "1000");
    Captura(f->Ventana(), "factura_emitida_verifactu.png");

    // The register filtered on the invoice, read-only, with its QR saved as a file.
    f->MIVerTBAIsClick();
    const QList<TFormRegsTBAI*> registros = Abiertos<TFormRegsTBAI>();
    ASSERT_EQ(registros.size(), 1);
    TFormRegsTBAI* r = registros.at(0);
    EXPECT_EQ(r->Code(), "TIPO_REG==P;NRO_FACTURA==V-0001");
    Procesar();
    ASSERT_TRUE(r->Cab()->Active());
    EXPECT_EQ(Texto(r->Cab(), "NRO_FACTURA"), "V-0001");
    r->Cab()->Last();
    EXPECT_EQ(Texto(r->Cab(), "TBAI_NRO"), "1");
    EXPECT_TRUE(r->EditorXml()->toPlainText().contains("RegistroAlta"));
    EXPECT_EQ(r->ImgQR()->pixmap().width(), 150);
    EXPECT_EQ(ErrorOf([&] { r->Cab()->Edit(); }),
              "No se permiten cambios en los registros encadenados.");
    EXPECT_EQ(ErrorOf([&] { r->Cab()->Append(); }),
              "No se permiten cambios en los registros encadenados.");
    EXPECT_EQ(ErrorOf([&] { r->Cab()->Delete(); }),
              "No se permiten cambios en los registros encadenados.");
    EXPECT_EQ(r->Cab()->State(), dsBrowse);
    Captura(r->Ventana(), "registros_encadenados.png");
    QTemporaryDir dir;
    ui_->registro.clear();
    ui_->ficheros = {""};
    r->MIGuardarQRClick();
    EXPECT_EQ(ui_->registro, QStringList{"Guardar: Guardar QR"}) << "a cancelled save does nothing";
    ui_->ficheros = {dir.filePath("qr")};
    r->MIGuardarQRClick();
    QFile bmp(dir.filePath("qr.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray escrito = bmp.readAll();
    EXPECT_TRUE(escrito.startsWith("BM"));
    EXPECT_EQ(escrito, r->Cab()->FieldByName("TBAI_QR_IMG")->AsBytes());
    EXPECT_EQ(ui_->registro.last(), "Mensaje: Guardado");
    // A link planted where the image goes is not followed: the file it points to stays as it is.
    QFile victima(dir.filePath("victima"));
    ASSERT_TRUE(victima.open(QIODevice::WriteOnly));
    victima.write("intacto");
    victima.close();
    ASSERT_TRUE(QFile::link(victima.fileName(), dir.filePath("enlace.bmp")));
    ui_->ficheros = {dir.filePath("enlace.bmp")};
    EXPECT_TRUE(ErrorOf([&] { r->MIGuardarQRClick(); }).contains("enlace simbólico"));
    ASSERT_TRUE(victima.open(QIODevice::ReadOnly));
    EXPECT_EQ(victima.readAll(), "intacto");
}

// A send that fails leaves the invoice confirmed and its record and sheet committed, unsent;
// the window is usable again and shows the error.
TEST_F(FormVentasTest, AFailedSendLeavesTheRecordConfirmedAndUnsent) {
    LocalTaxService servicio;
    servicio.Encolar(LocalTaxService::Respuesta::PaginaHtml, 5);
    Sql("update WS set URL_BASE = 'https://127.0.0.1:1/verifactu' where CODIGO = 'VERIFACTU'");
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0002");
    ui_->respuestas = {true};
    const QString error = ErrorOf([&] { f->Confirmar1Click(); });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(f->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_EQ(Valor("select CONFIRMADO, ENVIADO, TBAI_NRO from SII_FAC_VTA where NRO_FACTURA = "
                    "'V-0002'")
                  .toStdString(),
              "S|N|1");
    EXPECT_EQ(Valor("select count(*) from SII_ENVIO where NRO_FAC_VTA = 'V-0002'").toStdString(),
              "1");
    EXPECT_EQ(f->GetTitulo(), "Factura emitida encadenada nº V-0002 [Confirmada]");
    EXPECT_TRUE(Abiertos<TFormEnvioResultado>().isEmpty());
    // "Ver envíos" opens the sheet of the invoice.
    f->VerenviosClick();
    const QList<TFormEnvio*> hojas = Abiertos<TFormEnvio>();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas.at(0)->Code(),
              "ID==" + Valor("select ID from SII_ENVIO where NRO_FAC_VTA = 'V-0002'"));
}

// After a failed send the records are sent again from the invoice ("Enviar", on the sheet
// that holds them: no second sheet, no question about older records) and from the sheet
// window, which lists the invoices' own sheets and offers "Enviar" for a confirmed sheet.
TEST_F(FormVentasTest, AFailedSendIsSentAgainFromTheInvoiceAndFromTheSheet) {
    LocalTaxService servicio(0, false);
    Sql("update WS set URL_BASE = 'http://127.0.0.1:1/verifactu' where CODIGO = 'VERIFACTU'");
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0001");
    ui_->respuestas = {true, true};
    EXPECT_FALSE(ErrorOf([&] { f->Confirmar1Click(); }).isEmpty());
    // The second record waits behind the first, which may have reached the service or not: it
    // is not sent, and its sheet says what it waits for.
    Ir(f, "V-0002");
    ui_->respuestas = {true, true};
    EXPECT_TRUE(ErrorOf([&] { f->Confirmar1Click(); }).isEmpty());
    EXPECT_EQ(Valor("select o.ENVIO_ESTADO, o.ENVIO_MENSAJE from SII_ENVIO_OPER o join SII_ENVIO "
                    "e on e.ID = o.ID where e.NRO_FAC_VTA = 'V-0002'")
                  .toStdString(),
              "null|La operación espera a que el servicio reciba el registro encadenado 1 (factura "
              "V-0001), anterior a los suyos; se enviará cuando lo tenga.");
    for (TFormEnvioResultado* r : Abiertos<TFormEnvioResultado>())
        r->Ventana()->close();
    Procesar();
    EXPECT_EQ(Valor("select NRO_FACTURA, CONFIRMADO, ENVIADO from SII_FAC_VTA where "
                    "NRO_FACTURA in ('V-0001', 'V-0002') order by 1")
                  .toStdString(),
              "V-0001|S|N;V-0002|S|N");
    Sql("update WS set URL_BASE = '" + servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");

    // From the invoice: the item is there for a confirmed, unsent invoice.
    Ir(f, "V-0001");
    ASSERT_NE(f->Item("MIEnviar"), nullptr);
    EXPECT_TRUE(f->Item("MIEnviar")->isEnabled());
    const QString hoja1 = Valor("select ID from SII_ENVIO where NRO_FAC_VTA = 'V-0001'");
    ui_->registro.clear();
    ui_->respuestas = {true};
    f->MIEnviarClick();
    EXPECT_EQ(ui_->registro.value(0).toStdString(), "Pregunta: ¿Enviar la factura V-0001?");
    EXPECT_EQ(ui_->registro.size(), 1) << ui_->registro.join('\n').toStdString();
    EXPECT_EQ(Valor("select ENVIADO from SII_FAC_VTA where NRO_FACTURA = 'V-0001'").toStdString(),
              "S");
    EXPECT_EQ(Valor("select count(*) from SII_ENVIO where NRO_FAC_VTA = 'V-0001'").toStdString(),
              "1");
    ASSERT_EQ(servicio.Aceptados().size(), 1);
    EXPECT_EQ(servicio.Aceptados().at(0).Numero, "V-0001");
    const QList<TFormEnvioResultado*> resultados = Abiertos<TFormEnvioResultado>();
    ASSERT_EQ(resultados.size(), 1);
    EXPECT_EQ(resultados.at(0)->Code(), "ID==" + hoja1);
    resultados.at(0)->Ventana()->close();
    Procesar();
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_FALSE(f->Item("MIEnviar")->isEnabled());

    // From the sheets: the list shows the invoice's own sheet; "Enviar" sends it again.
    const QString hoja2 = Valor("select ID from SII_ENVIO where NRO_FAC_VTA = 'V-0002'");
    auto* lista = qobject_cast<TFormEnvio*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); }, 0,
        QString()));
    ASSERT_NE(lista, nullptr);
    ASSERT_TRUE(Sincronizada(lista));
    ASSERT_TRUE(lista->Cab()->Active());
    ASSERT_TRUE(lista->Cab()->Locate(QStringLiteral("ID"), Variant(hoja2.toInt())));
    ASSERT_TRUE(Sincronizada(lista));
    lista->AjustarPaneles();
    ASSERT_NE(lista->Item("Enviar1"), nullptr);
    EXPECT_TRUE(lista->Item("Enviar1")->isVisible());
    ui_->registro.clear();
    ui_->respuestas = {true};
    lista->Enviar1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(), "Pregunta: Envío de PRUEBA. ¿Continuar?");
    EXPECT_EQ(Valor("select ENVIADO from SII_FAC_VTA where NRO_FACTURA = 'V-0002'").toStdString(),
              "S");
    ASSERT_EQ(servicio.Aceptados().size(), 2);
    EXPECT_EQ(servicio.Aceptados().at(1).Numero, "V-0002");
    EXPECT_EQ(ui_->registro.value(1).toStdString(),
              "Mensaje: Documentos enviados, se abren los resultados...");
    EXPECT_EQ(Valor("select count(*) from SII_ENVIO_CAB").toStdString(), "2");
}

// A sheet sent from its own window changes the state of the invoices it holds: an open invoice
// window shows it as soon as the user comes back to it (title, "Enviado" ticked, the record's
// state); a notice that comes while a record is being typed waits.
TEST_F(FormVentasTest, OpenInvoiceWindowsShowTheStateOfASentSheet) {
    LocalTaxService servicio(0, false);
    Sql("update WS set URL_BASE = 'http://127.0.0.1:1/verifactu' where CODIGO = 'VERIFACTU'");
    Abrir("VERIFACTU_PRUEBA");
    ventana_->show();
    QApplication::setActiveWindow(ventana_);
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0001");
    ui_->respuestas = {true, true};
    EXPECT_FALSE(ErrorOf([&] { f->Confirmar1Click(); }).isEmpty());
    ASSERT_EQ(f->GetTitulo(), "Factura emitida encadenada nº V-0001 [Confirmada]");
    auto* enviado = f->findChild<QCheckBox*>(QStringLiteral("DBEENVIADO"));
    ASSERT_NE(enviado, nullptr);
    EXPECT_FALSE(enviado->isChecked());
    Sql("update WS set URL_BASE = '" + servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");
    const QString hoja = Valor("select ID from SII_ENVIO where NRO_FAC_VTA = 'V-0001'");
    auto* lista = qobject_cast<TFormEnvio*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); }, 0,
        "ID==" + hoja));
    ASSERT_NE(lista, nullptr);
    ASSERT_TRUE(Sincronizada(lista));
    ASSERT_NE(lista->Item("Enviar1"), nullptr);
    ui_->respuestas = {true};
    lista->Item("Enviar1")->trigger();
    ASSERT_EQ(Valor("select ENVIADO, RES_ESTADO_REG from SII_FAC_VTA where NRO_FACTURA = "
                    "'V-0001'"),
              "S|CORRECTO");
    for (TFormEnvioResultado* r : Abiertos<TFormEnvioResultado>())
        r->Ventana()->close();
    Procesar();

    // Back to each window with a click on it.
    auto volver = [&](TFormFacturaEmitida* v) {
        QTest::mouseClick(v->Ventana(), Qt::LeftButton, {}, QPoint(5, 5));
        if (auto* sub = qobject_cast<QMdiSubWindow*>(v->Ventana()))
            sub->mdiArea()->setActiveSubWindow(sub);
        return Esperar([&] { return v->EsFormActivo(); }) && Sincronizada(v);
    };
    ASSERT_TRUE(volver(f));
    EXPECT_EQ(f->windowTitle(), "Factura emitida encadenada nº V-0001 [Enviada]");
    EXPECT_TRUE(enviado->isChecked());
    EXPECT_EQ(Texto(f->Cab(), "RES_ESTADO_REG"), "CORRECTO");
    EXPECT_EQ(Texto(f->Cab(), "NRO_FACTURA"), "V-0001");
    Captura(f->Ventana(), "factura_enviada_al_volver.png");

    // A notice that comes while the user types in the window (another connection sent a sheet)
    // waits until the record is saved or cancelled: what was typed stays.
    f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("V-0002")));
    ASSERT_TRUE(Sincronizada(f));
    f->Cab()->Edit();
    f->Cab()
        ->FieldByName(QStringLiteral("DESC_OPERACION"))
        ->SetAsString(QStringLiteral("a medias"));
    dmp_->EnviarTextoForms(QStringLiteral("SII_FAC_VTA"), QString());
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsEdit);
    EXPECT_EQ(Texto(f->Cab(), "DESC_OPERACION"), "a medias");
    f->Cab()->Cancel();
}

// Unconfirming reads the invoice's chain with its row locked: a question answered no, or the
// refusal of a record the service may hold, leave the row free, so another connection (a sheet
// storing the service's reply about the invoice) writes it at once.
TEST_F(FormVentasTest, AnUnconfirmationDeclinedOrRefusedHoldsNoLock) {
    ConfirmarSinEnviar({"V-0001"});
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0001");
    ASSERT_TRUE(f->IBT()->Active());
    // What another connection meets writing the invoice now, without waiting: empty when free.
    const auto otraConexion = [this] {
        return ErrorOf([this] {
            TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true,
                      false);
            TQelQueryLease q(db);
            q->SetSQLText(QStringLiteral("update SII_FAC_VTA set REVISAR = REVISAR where "
                                         "NRO_FACTURA = 'V-0001'"));
            q->ExecSQL();
        });
    };
    ui_->respuestas = {false};
    f->Confirmar1Click();
    EXPECT_TRUE(ui_->registro.value(0).startsWith(
        QString::fromUtf8("Pregunta: ¿Forzar la desconfirmación de la factura V-0001?")))
        << ui_->registro.value(0).toStdString();
    EXPECT_EQ(otraConexion().toStdString(), "");
    // Its record in doubt (an exchange started): the unconfirmation is refused.
    Sql("execute block as declare id integer; declare l varchar(20); declare n integer; declare "
        "c integer; begin execute procedure SII_ENVIO_CREA 'VERIFACTU_PRUEBA', null, null, 'P', "
        "'V-0001' returning_values :id; execute procedure SII_ENVIO_CONF :id, 'S' "
        "returning_values :l, :n, :c; execute procedure SII_ENVIO_INICIAR :id, :l, :n; end");
    EXPECT_EQ(ErrorOf([&] { f->Confirmar1Click(); }).toStdString(),
              "No se puede desconfirmar la factura V-0001");
    EXPECT_EQ(otraConexion().toStdString(), "");
    EXPECT_EQ(
        Valor("select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'V-0001'").toStdString(),
        "S");
}

// Unconfirming an invoice with later records in the chain asks about them first; refused, the
// forced single unconfirmation is asked, and the database refuses it while later records exist.
TEST_F(FormVentasTest, UnconfirmWithLaterRecords) {
    ConfirmarSinEnviar({"V-0001", "V-0002", "V-0003"});
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0001");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Desconfirmar");
    ui_->respuestas = {false, true};
    const QString error = ErrorOf([&] { f->Confirmar1Click(); });
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Quiere desconfirmar la factura V-0001 y las 2 regs. "
              "siguientes?\r\n¡Se debería usar con cuidado esta función!");
    EXPECT_EQ(ui_->registro.value(1).toStdString(),
              "Pregunta: ¿Forzar la desconfirmación de la factura V-0001?\r\n¡Usar con cuidado, "
              "normalmente se debe crear una factura sustitutiva!");
    EXPECT_TRUE(error.contains("no es el último de la cadena")) << error.toStdString();
    EXPECT_TRUE(f->isEnabled());
    // The last record alone: no question about later ones.
    ui_->registro.clear();
    Ir(f, "V-0003");
    ui_->respuestas = {false};
    f->Confirmar1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Forzar la desconfirmación de la factura V-0003?\r\n¡Usar con cuidado, "
              "normalmente se debe crear una factura sustitutiva!");
    // With the later records: all three go, and the chain starts again at 1.
    ui_->registro.clear();
    Ir(f, "V-0002");
    ui_->respuestas = {true};
    f->Confirmar1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Quiere desconfirmar la factura V-0002?\r\n¡Se debería usar con cuidado "
              "esta función!");
    EXPECT_EQ(Texto(f->Cab(), "CONFIRMADO"), "N");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Confirmar y enviar");
    if (f->IBT()->Active())
        f->IBT()->CommitRetaining();
    EXPECT_EQ(Valor("select NRO_FACTURA, CONFIRMADO, coalesce(TBAI_NRO, 0) from SII_FAC_VTA "
                    "where COD_ENTORNO = 'VERIFACTU_PRUEBA' order by 1")
                  .toStdString(),
              "V-0001|S|1;V-0002|N|0;V-0003|N|0");
    EXPECT_EQ(Valor("select ULT_NRO from SII_TBAI_CONTADOR where COD_ENTORNO = "
                    "'VERIFACTU_PRUEBA'")
                  .toStdString(),
              "1");
}

// Annulling (TicketBAI mode, nothing sent): a crediting that fails offers the retry without
// crediting; the retry's own failure is raised; un-annulling asks its own question.
TEST_F(FormVentasTest, AnnulWithAndWithoutCrediting) {
    // The first annulments fail, as a crediting in the invoicing program would.
    Sql("create sequence G_FALLO");
    Sql("create exception E_ABONO 'no se puede abonar'");
    Sql("create trigger T_ABONO for SII_FAC_VTA before update as begin if (new.ANULADO = 'S' and "
        "old.ANULADO = 'N' and gen_id(G_FALLO, 1) <= rdb$get_context('USER_SESSION', 'FALLOS')) "
        "then exception E_ABONO; end");
    Abrir("VIV240");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "T-0002");
    {
        TIBTransaction* t = f->IBT();
        TQelQueryLease lease(*dm_->IBDBProd(), t);
        lease->SetSQLText("select rdb$set_context('USER_SESSION', 'FALLOS', 1) from rdb$database");
        lease->Open();
        lease->Close();
    }
    ui_->respuestas = {true, true};
    f->MIAnularCargarClick();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Anular la factura T-0002?\r\nSe intenta abonar y cargar la factura en "
              "Brindel.");
    ASSERT_EQ(ui_->registro.size(), 2);
    EXPECT_TRUE(ui_->registro.value(1).startsWith(
        "Pregunta: ¿Quiere intentarlo otra vez SIN abonar y cargar la factura en "
        "Brindel?\r\nERROR:\r\n"));
    EXPECT_TRUE(ui_->registro.value(1).contains("no se puede abonar"));
    EXPECT_EQ(Texto(f->Cab(), "ANULADO"), "S");
    EXPECT_EQ(f->GetTitulo(), "Factura emitida encadenada nº T-0002 [Anulada]");

    ui_->registro.clear();
    ui_->respuestas = {true};
    f->MIAnularClick();
    EXPECT_EQ(ui_->registro, QStringList{"Pregunta: ¿Desanular T-0002?"});
    EXPECT_EQ(Texto(f->Cab(), "ANULADO"), "N");

    // Both attempts fail: the second failure is raised and nothing is annulled.
    Sql("alter sequence G_FALLO restart with 0");
    {
        TIBTransaction* t = f->IBT();
        TQelQueryLease lease(*dm_->IBDBProd(), t);
        lease->SetSQLText("select rdb$set_context('USER_SESSION', 'FALLOS', 2) from rdb$database");
        lease->Open();
        lease->Close();
    }
    ui_->registro.clear();
    ui_->respuestas = {true, true};
    EXPECT_TRUE(ErrorOf([&] { f->MIAnularClick(); }).contains("no se puede abonar"));
    EXPECT_EQ(ui_->registro.size(), 2);
    EXPECT_TRUE(f->isEnabled());
    EXPECT_EQ(Texto(f->Cab(), "ANULADO"), "N");
    // Refusing the retry ends quietly.
    Sql("alter sequence G_FALLO restart with 0");
    ui_->registro.clear();
    ui_->respuestas = {true, false};
    f->MIAnularClick();
    EXPECT_EQ(ui_->registro.size(), 2);
    EXPECT_EQ(Texto(f->Cab(), "ANULADO"), "N");
}

// The open parameter TIPO_REG chooses own or consulted records; the mode shows in the title and
// the menu and refuses new records; "Refrescar" and "Marcar revisada" write and refresh.
TEST_F(FormVentasTest, ConsultedDataRefreshAndReview) {
    Sql("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
        "DESC_OPERACION, ENVIADO, CONFIRMADO) values ('PC', 'C-0001', 'VIV240', '2024-03-01', "
        "'Consultada', 'S', 'S')");
    Abrir("VIV240");
    EXPECT_EQ(ErrorOf([&] { Facturas("TIPO_REG==X"); }).toStdString(),
              "Error interno en FormFacturaEmitida: Tipo de registro \"X\" no permitido en el "
              "entorno actual.");
    TFormFacturaEmitida* f = Facturas("TIPO_REG==PC");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->DatosConsultados());
    EXPECT_TRUE(f->Item("Datosconsultados")->isChecked());
    EXPECT_EQ(Texto(f->Cab(), "NRO_FACTURA"), "C-0001");
    EXPECT_EQ(f->GetTitulo(), "Factura emitida encadenada nº C-0001 [Consulta/Enviada]");
    EXPECT_EQ(ErrorOf([&] { f->Cab()->Append(); }).toStdString(),
              "No se puede añadir datos consultados, desactive primero la opción \"Datos "
              "consultados\"");
    EXPECT_NE(f->Cab()->State(), dsInsert);

    f->DatosconsultadosClick();
    EXPECT_FALSE(f->DatosConsultados());
    EXPECT_FALSE(f->Item("Datosconsultados")->isChecked());
    ASSERT_TRUE(f->Cab()->Active());
    EXPECT_EQ(Texto(f->Cab(), "TIPO_REG"), "P");
    // A new header row: own record type, XML editors enabled.
    f->Cab()->Append();
    EXPECT_EQ(Texto(f->Cab(), "TIPO_REG"), "P");
    EXPECT_TRUE(f->EditorTbai()->isEnabled());
    f->Cab()->Cancel();

    Ir(f, "T-0001");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Confirmar");
    EXPECT_EQ(f->PCLin()->tabText(0), "Desglose");
    EXPECT_EQ(f->Lin()->Active() ? Texto(f->Lin(), "BASE_IMPONIBLE") : QString(), "1000");
    ASSERT_TRUE(f->LinProducto()->Active());
    EXPECT_EQ(Texto(f->LinProducto(), "DESCRIPCION"), "Papel A4, caja");
    Captura(f->Ventana(), "factura_emitida_ticketbai.png");

    ui_->respuestas = {true};
    f->RefrescarClick();
    EXPECT_EQ(ui_->registro.last().toStdString(),
              "Pregunta: ¿Refrescar la ficha con los datos de Brindel?");
    // This database is not linked with Brindel: the totals come again from the breakdown.
    EXPECT_EQ(Valor("select RECALCULAR, BASE_IMPONIBLE, CUOTA_TOTAL, IMPORTE_TOTAL from "
                    "SII_FAC_VTA where NRO_FACTURA = 'T-0001'")
                  .toStdString(),
              "N|1881,25|259,35|2140,6");
    Sql("update SII_FAC_VTA set REFRESCAR = 'S' where NRO_FACTURA = 'T-0001'");
    f->MIMarcarrevisadaClick();
    EXPECT_EQ(Texto(f->Cab(), "REFRESCAR"), "N");
    // Storing the QR image again needs a chained record.
    EXPECT_EQ(ErrorOf([&] { f->GuardarimagenqrClick(); }).toStdString(),
              "Factura sin TBAI, la tiene que confirmar primero.");
}

// "Guardar imagen QR" stores again the 150 x 150 image of the record's stored QR address, on a
// sent TicketBAI and a sent Verifactu invoice: the image read back decodes to that address.
TEST_F(FormVentasTest, SavingTheQrImageStoresTheImageOfTheStoredAddress) {
    ConfirmarSinEnviar({"V-0001"});
    struct Caso {
        const char* entorno;
        const char* factura;
    };
    for (const Caso& c : {Caso{"VIV240", "T-0001"}, Caso{"VERIFACTU_PRUEBA", "V-0001"}}) {
        SCOPED_TRACE(c.entorno);
        Abrir(c.entorno);
        TFormFacturaEmitida* f = Facturas();
        ASSERT_NE(f, nullptr);
        Ir(f, c.factura);
        if (QLatin1String(c.entorno) == QLatin1String("VIV240")) {
            ui_->respuestas = {true};
            f->Confirmar1Click();
            if (f->IBT()->Active())
                f->IBT()->CommitRetaining();
        }
        const QString donde = QStringLiteral(" from SII_TBAI_NROS n join SII_FAC_VTA f on "
                                             "f.COD_ENTORNO = n.COD_ENTORNO and f.TBAI_NRO = "
                                             "n.TBAI_NRO where f.NRO_FACTURA = '%1'")
                                  .arg(QLatin1String(c.factura));
        const QString qr = Valor("select n.TBAI_QR" + donde);
        ASSERT_TRUE(qr.startsWith("https://")) << qr.toStdString();
        // The image is gone before the record is sent (the administrators may still fix an
        // unsent record); the service then holds it.
        Sql("update SII_TBAI_NROS set TBAI_QR_IMG = null where COD_ENTORNO = '" +
            QLatin1String(c.entorno) + "'");
        Sql("update SII_FAC_VTA set ENVIADO = 'S' where NRO_FACTURA = '" +
            QLatin1String(c.factura) + "'");
        ASSERT_EQ(Valor("select n.ENVIADO, iif(n.TBAI_QR_IMG is null, 'sin', 'con')" + donde)
                      .toStdString(),
                  "S|sin");
        ASSERT_EQ(Texto(f->Cab(), "TBAI_NRO"), "1");
        if (f->IBT()->Active())
            f->IBT()->CommitRetaining();
        f->GuardarimagenqrClick();
        if (f->IBT()->Active())
            f->IBT()->CommitRetaining();
        QByteArray imagen;
        {
            TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true,
                      false);
            TQelQueryLease lease(db, TQelQueryKind::ReadOnly);
            lease->SetSQLText("select n.TBAI_QR_IMG" + donde);
            lease->Open();
            ASSERT_FALSE(lease->Eof());
            imagen = lease->Fields()[0]->AsBytes();
        }
        ASSERT_FALSE(imagen.isEmpty());
        QTemporaryDir dir;
        QFile bmp(dir.filePath("qr.bmp"));
        ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
        bmp.write(imagen);
        bmp.close();
        const QImage leida(bmp.fileName());
        EXPECT_EQ(leida.width(), 150);
        EXPECT_EQ(leida.height(), 150);
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), bmp.fileName()});
        ASSERT_TRUE(zbar.waitForFinished(60000));
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(),
                  ("QR-Code:" + qr).toStdString());
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
    }
}

// The register checks the environment it is opened for; the environment form lets the
// administrator edit the software data.
TEST_F(FormVentasTest, RegisterEnvironmentAndEnvironmentForm) {
    Abrir("VIV240");
    auto regs = [&](const QString& code) {
        return AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormRegsTBAI(o); }, -1,
            code);
    };
    EXPECT_EQ(ErrorOf([&] { regs("COD_ENTORNO==OTRO"); }).toStdString(),
              "Error interno en FormRegsTBAI: Código de entorno \"OTRO\" no coincide con el "
              "entorno de la configuración.");
    EXPECT_NE(regs("COD_ENTORNO==VIV240"), nullptr);
    auto* r = qobject_cast<TFormRegsTBAI*>(regs(QString()));
    ASSERT_NE(r, nullptr);
    Procesar();
    EXPECT_TRUE(r->Cab()->Active());
    EXPECT_TRUE(r->Cab()->IsEmpty());
    ui_->registro.clear();
    r->MIGuardarQRClick();
    EXPECT_TRUE(ui_->registro.isEmpty()) << "no record, nothing to save";

    auto* e = qobject_cast<TFormEntorno*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEntorno(o); }, 0,
        QStringLiteral("CODIGO=VIV240")));
    ASSERT_NE(e, nullptr);
    Procesar();
    ASSERT_TRUE(e->Cab()->Active());
    EXPECT_EQ(Texto(e->Cab(), "CODIGO"), "VIV240");
    EXPECT_TRUE(dm_->EsAdministrador());
    for (const QString& c : TFormEntorno::CamposAdministrador())
        EXPECT_FALSE(e->Cab()->FieldByName(c)->ReadOnly()) << c.toStdString();
    e->Cab()->Edit();
    e->Cab()->FieldByName("LICENCIA")->SetAsString("LIC-1");
    e->Cab()->FieldByName("NOMBRE")->SetAsString("Bizkaia");
    e->Cab()->Post();
    e->IBT()->CommitRetaining();
    EXPECT_EQ(Valor("select NOMBRE, LICENCIA from SII_ENTORNO where CODIGO = 'VIV240'"),
              "Bizkaia|LIC-1");
    EXPECT_TRUE(e->Cab()->DeleteSQLText().trimmed().isEmpty());
    Captura(e->Ventana(), "entorno.png");
}

// The environment form keeps the activity's code that Bizkaia's book of model 140 carries: typed
// into its field and accepted, it is stored; a code that is not one to seven digits is refused
// and the form keeps what was typed.
TEST_F(FormVentasTest, TheEnvironmentFormTakesTheActivityCode) {
    Abrir("VIV240");
    ventana_->show();
    auto abrir = [&] {
        auto* e = qobject_cast<TFormEntorno*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEntorno(o); }, 0,
            QStringLiteral("CODIGO=VIV240")));
        EXPECT_NE(e, nullptr);
        if (e) {
            e->Ventana()->show();
            QApplication::setActiveWindow(e->Ventana());
            Procesar();
        }
        return e;
    };
    struct Caso {
        const char* tecleado;
        const char* guardado; // null: refused
    };
    for (const Caso& c : {Caso{"6911", "6911"}, Caso{"69A1", nullptr}}) {
        SCOPED_TRACE(c.tecleado);
        TFormEntorno* e = abrir();
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(e->Cab()->Active());
        auto* campo = e->findChild<TQelDBEdit*>(QStringLiteral("DBEEPIGRAFE"));
        ASSERT_NE(campo, nullptr);
        ASSERT_TRUE(campo->isVisible());
        QLabel* etiqueta = nullptr;
        for (QLabel* l : e->findChildren<QLabel*>())
            if (l->buddy() == campo)
                etiqueta = l;
        ASSERT_NE(etiqueta, nullptr);
        EXPECT_EQ(etiqueta->text(), QString::fromUtf8("Epígrafe IAE"));
        QTest::mouseClick(campo, Qt::LeftButton);
        ASSERT_TRUE(Esperar([&] { return QApplication::focusWidget() == campo; }));
        QTest::keyClick(campo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(campo, QLatin1String(c.tecleado));
        Procesar();
        auto* aceptar = e->findChild<QAbstractButton*>(QStringLiteral("BtnAceptar"));
        ASSERT_NE(aceptar, nullptr);
        if (c.guardado)
            Captura(e->Ventana(), "entorno_epigrafe.png");
        ui_->registro.clear();
        QTest::mouseClick(aceptar, Qt::LeftButton);
        Procesar();
        if (c.guardado) {
            EXPECT_TRUE(ui_->registro.isEmpty()) << ui_->registro.join('\n').toStdString();
            EXPECT_EQ(Valor("select EPIGRAFE from SII_ENTORNO where CODIGO = 'VIV240'"),
                      QLatin1String(c.guardado));
            continue;
        }
        EXPECT_FALSE(ui_->registro.isEmpty());
        EXPECT_EQ(Valor("select EPIGRAFE from SII_ENTORNO where CODIGO = 'VIV240'"), "6911");
        ASSERT_TRUE(e->Cab()->Active());
        EXPECT_EQ(Texto(e->Cab(), "EPIGRAFE"), QLatin1String(c.tecleado));
        e->Cab()->Cancel();
        e->Ventana()->close();
        Procesar();
    }
}

// The environment form's code, and the fields its modify statement does not write ("Forzar
// producción", "Declaración responsable"), take no typing: typed, they were shown and then lost
// with every later change of the row. What it writes is stored when the window closes.
TEST_F(FormVentasTest, TheEnvironmentFormTakesNoTypingInWhatItDoesNotStore) {
    Abrir("VIV240");
    ventana_->show();
    auto* e = qobject_cast<TFormEntorno*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEntorno(o); }, 0,
        QStringLiteral("CODIGO=VIV240")));
    ASSERT_NE(e, nullptr);
    e->Ventana()->show();
    QApplication::setActiveWindow(e->Ventana());
    Procesar();
    ASSERT_TRUE(e->Cab()->Active());
    for (const char* campo : {"CODIGO", "FORZAR_PROD", "COD_DOC_DECL_RESP"})
        EXPECT_FALSE(e->Cab()->FieldByName(QLatin1String(campo))->CanModify()) << campo;
    const QString antes = Valor("select FORZAR_PROD from SII_ENTORNO where CODIGO = 'VIV240'");
    auto teclear = [&](const char* nombre, const char* texto) {
        auto* campo = e->findChild<TQelDBEdit*>(QLatin1String(nombre));
        ASSERT_NE(campo, nullptr);
        QTest::mouseClick(campo, Qt::LeftButton);
        ASSERT_TRUE(Esperar([&] { return QApplication::focusWidget() == campo; }));
        QTest::keyClick(campo, Qt::Key_End);
        QTest::keyClicks(campo, QLatin1String(texto));
        Procesar();
    };
    teclear("DBECODIGO", "Z");
    EXPECT_EQ(Texto(e->Cab(), "CODIGO"), "VIV240");
    EXPECT_EQ(e->Cab()->State(), dsBrowse);
    teclear("DBENOMBRE", " cambiado");
    auto* aceptar = e->findChild<QAbstractButton*>(QStringLiteral("BtnAceptar"));
    ASSERT_NE(aceptar, nullptr);
    ui_->registro.clear();
    QTest::mouseClick(aceptar, Qt::LeftButton);
    Procesar();
    EXPECT_TRUE(ui_->registro.isEmpty()) << ui_->registro.join('\n').toStdString();
    EXPECT_TRUE(
        Valor("select NOMBRE from SII_ENTORNO where CODIGO = 'VIV240'").endsWith(" cambiado"));
    EXPECT_EQ(Valor("select count(*) from SII_ENTORNO where CODIGO = 'VIV240Z'"), "0");
    EXPECT_EQ(Valor("select FORZAR_PROD from SII_ENTORNO where CODIGO = 'VIV240'"), antes);
}

// Two users of one unconfirmed invoice header, each with the window's statements and a
// transaction as the window's, the second on a connection of its own whose copy is older. A
// save used to write every column from the user's copy: the second user's description erased
// the first's external reference, and a stale copy wrote back the totals the lines had changed.
TEST_F(FormVentasTest, TwoUsersOfAnInvoiceHeaderKeepEachOthersChanges) {
    Abrir("VERIFACTU_PRUEBA");
    TFormFacturaEmitida* f = Facturas();
    ASSERT_NE(f, nullptr);
    Ir(f, "V-0002");
    TIBDatabase otra;
    SetUpTestConnection(otra, db_.connectionString());
    otra.Open();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&otra);
    for (const char* p : {"write", "read_committed", "rec_version", "nowait"})
        tr.Params().Add(QLatin1String(p));
    tr.StartTransaction();
    TIBDataSet b;
    b.SetDatabase(&otra);
    b.SetTransaction(&tr);
    b.SetSelectSQL("Select * From SII_FAC_VTA A where A.NRO_FACTURA = 'V-0002'");
    b.SetRefreshSQL(f->Cab()->RefreshSQLText());
    b.SetModifySQL(f->Cab()->ModifySQLText());
    b.Open();
    auto guardarB = [&](const char* campo, const char* valor) {
        b.Edit();
        b.FieldByName(QLatin1String(campo))->SetAsString(QString::fromUtf8(valor));
        b.Post();
        tr.CommitRetaining();
    };
    const QString fila = QStringLiteral("select REF_EXTERNA, DESC_OPERACION from SII_FAC_VTA "
                                        "where NRO_FACTURA = 'V-0002'");

    // A saves the reference in the window, B the description: both stay.
    f->Cab()->Edit();
    f->Cab()->FieldByName("REF_EXTERNA")->SetAsString("PEDIDO-A");
    f->Cab()->Post();
    EXPECT_EQ(Valor(fila), "PEDIDO-A|Mantenimiento <anual> & \"urgente\"");
    guardarB("DESC_OPERACION", "Descripción de B");
    EXPECT_EQ(Valor(fila), QString::fromUtf8("PEDIDO-A|Descripción de B"));
    EXPECT_EQ(Texto(&b, "REF_EXTERNA"), "PEDIDO-A");

    // Both change the description: A's save is refused, its typing kept, nothing written.
    f->Cab()->Edit();
    f->Cab()->FieldByName("DESC_OPERACION")->SetAsString("Descripción de A");
    EXPECT_TRUE(ErrorOf([&] {
                    f->Cab()->Post();
                }).startsWith(QString::fromUtf8("Otro usuario ha modificado el registro")));
    EXPECT_EQ(f->Cab()->State(), dsEdit);
    EXPECT_EQ(Texto(f->Cab(), "DESC_OPERACION"), QString::fromUtf8("Descripción de A"));
    EXPECT_EQ(Valor(fila), QString::fromUtf8("PEDIDO-A|Descripción de B"));
    f->Cab()->Cancel();

    // The lines change the header's totals (the database's triggers): B's older copy does not
    // write them back.
    Sql("update SII_FAC_VTA_DGL set BASE_IMPONIBLE = 200 where NRO_FACTURA = 'V-0002'");
    const QString totales = Valor("select IMPORTE_TOTAL, CUOTA_TOTAL from SII_FAC_VTA where "
                                  "NRO_FACTURA = 'V-0002'");
    EXPECT_NE(totales, "121|21");
    guardarB("REF_EXTERNA", "PEDIDO-B");
    EXPECT_EQ(Valor("select IMPORTE_TOTAL, CUOTA_TOTAL from SII_FAC_VTA where NRO_FACTURA = "
                    "'V-0002'"),
              totales);
    EXPECT_EQ(Valor(fila), QString::fromUtf8("PEDIDO-B|Descripción de B"));
    b.Close();
    tr.Commit();
    otra.Close();
}

// "Calcular" imports the documents of a period and says what came of it, from the issued and the
// received invoices (whose period is asked in a dialog, accepted with its button) and from a
// sheet with a period (whose question is answered).
TEST_F(FormVentasTest, TheImportOfAPeriodSaysWhatItDid) {
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS, FECHA_DESDE, FECHA_HASTA) "
        "values (1, 'VIV240', 'Marzo', '240_1_1', '2024-03-01', '2024-03-31')");
    Abrir("VIV240");
    ventana_->show();
    const QString aviso = QString::fromUtf8("Mensaje: No se ha importado ningún documento: esta "
                                            "base de datos no está enlazada con Brindel.");
    // Accepts the period dialog as soon as it shows.
    QTimer aceptar;
    aceptar.setInterval(20);
    QObject::connect(&aceptar, &QTimer::timeout, [] {
        if (QWidget* d = QApplication::activeModalWidget())
            if (auto* b = d->findChild<QAbstractButton*>(QStringLiteral("BtnAceptar")))
                QTest::mouseClick(b, Qt::LeftButton);
    });
    struct Caso {
        const char* nombre;
        TQelFormBase* (*fabrica)(QObject*);
        const char* code;
        std::deque<bool> respuestas;
    };
    const Caso casos[] = {
        {"emitidas",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         "",
         {}},
        {"recibidas",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
         "TIPO_REG=P",
         {}},
        {"hoja", [](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); }, "ID==1", {true}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto* f = qobject_cast<TFormCabLinDet*>(
            AbrirFormulario(ventana_.data(), c.fabrica, 0, QLatin1String(c.code)));
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(Sincronizada(f));
        ASSERT_TRUE(f->Cab()->Active());
        ASSERT_NE(f->Item("Calcular1"), nullptr);
        ui_->registro.clear();
        ui_->respuestas = c.respuestas;
        aceptar.start();
        f->Item("Calcular1")->trigger();
        aceptar.stop();
        Procesar();
        ASSERT_FALSE(ui_->registro.isEmpty());
        EXPECT_EQ(ui_->registro.last(), aviso) << ui_->registro.join('\n').toStdString();
        EXPECT_TRUE(f->Cab()->Active());
        f->Ventana()->close();
        Procesar();
    }
}

} // namespace
