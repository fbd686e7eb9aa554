// The submission windows on the offscreen platform, on a company database with the program's
// main window and data modules: the sheet window's books and line lists, its layout in Verifactu
// mode, its header write that fails, its housekeeping commands (compute, mark reviewed, mark
// sent, build the messages without sending, read a stored reply again), the results window
// after a run with a refused record, and the send configuration window.
// With QEL_CAPTURAS set to a folder the windows are also saved there as PNG images.
#include "taxrecords/sending/formenvio.h"
#include "ventanas.h"

#include "base/qelcompress.h"
#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/faultproxy.h"
#include "support/localtaxservice.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "support/testcerts.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/formenvioresultado.h"
#include "webservices/taxformats.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

namespace {

template <class F> bool Esperar(F hecho, int ms = 5000) {
    QDeadlineTimer limite(ms);
    while (!hecho() && !limite.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return hecho();
}

class FormEnvioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadOpenSSLProviders(); }
    void SetUp() override {
        SetVar("SSL_SIN_VERIFICAR", "S");
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegistrarFormulariosEnvio();
        // The demo's invoices of every kind (series K) have their own test: the sheets here
        // hold the three invoices of each environment.
        Sql("delete from SII_FAC_VTA where NRO_FACTURA starting with 'K-'");
    }
    void TearDown() override {
        TFormEnvio::SetAbrirResultados({});
        TFormEnvioResultado::SetElegirCarpeta({});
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
        // The signing certificate of the TicketBAI records.
        opt->Cert()->SetFirmaCertNombreFichero(TestCerts::Get().ModernP12());
        opt->Cert()->SetFirmaCertContrasena(TestCerts::Password());
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
    }
    TFormEnvio* Hojas() {
        auto* f = qobject_cast<TFormEnvio*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); }, 0,
            QStringLiteral("INTERNO=N")));
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(Sincronizada(f));
        return f;
    }
    // The line lists are read (the 300 ms timer of the header fired).
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        return Esperar([&] { return f->TimerSinc(0) && !f->TimerSinc(0)->isActive(); }) &&
               (Procesar(), true);
    }
    static QString Texto(TDataSet* ds, const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsString().trimmed() : QString();
    }
    static int Filas(TDataSet* ds) {
        int n = 0;
        if (!ds->Active())
            return -1;
        for (ds->First(); !ds->Eof(); ds->Next())
            ++n;
        ds->First();
        return n;
    }
    // The header's labels that show a column's raw name instead of its caption.
    static std::string EtiquetasEnBruto(QWidget* f) {
        QStringList brutas;
        int n = 0;
        for (QLabel* l : f->findChildren<QLabel*>())
            if (l->objectName().startsWith(QLatin1String("LBL"))) {
                ++n;
                if (l->text() == l->objectName().mid(3))
                    brutas << l->text();
            }
        return n == 0 ? "no labels" : brutas.join(u',').toStdString();
    }
    static QStringList Marcados(TFormEnvio* f) {
        QStringList r;
        for (int i = 0; i < kNumLibrosEnvio; ++i)
            if (f->CBLibro(i)->isChecked())
                r << f->CBLibro(i)->objectName();
        return r;
    }
    static QStringList PestanasVisibles(TFormEnvio* f) {
        QStringList r;
        for (int i = 0; i < f->PCLin()->count(); ++i)
            if (f->PCLin()->isTabVisible(i))
                r << f->PCLin()->widget(i)->objectName();
        return r;
    }
    void Captura(QWidget* w, const char* nombre) {
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty())
            return;
        w->resize(1200, 900);
        // Shown, as the program shows it: the lists fetch the rows that fit.
        w->show();
        Procesar();
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(nombre)));
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // The committed rows of a statement (a connection of its own), columns joined by "|", NULL
    // as "-", rows by ";".
    std::string Rows(const QString& sql) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease lease(db);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i) {
                TField* f = q->Fields()[i];
                columns << (f->IsNull() ? QStringLiteral("-") : f->AsString().trimmed());
            }
            rows << columns.join('|');
        }
        return rows.join(';').toStdString();
    }
    // Gives the keyboard focus to a line list, as a click on it does.
    static bool Enfocar(QWidget* w) {
        w->window()->show();
        QApplication::setActiveWindow(w->window());
        w->setFocus(Qt::MouseFocusReason);
        Procesar();
        const QWidget* foco = QApplication::focusWidget();
        return foco && (foco == w || w->isAncestorOf(foco));
    }
    static std::vector<TFormMostrarFmt*> Visores() {
        std::vector<TFormMostrarFmt*> r;
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* m = qobject_cast<TFormMostrarFmt*>(f))
                r.push_back(m);
        return r;
    }

    TestDatabase db_;
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
};

// The books of a sheet: the boxes follow LIBROS (codes of either model), the tabs follow the
// boxes, a box writes LIBROS back, and the last box unticked ticks the chained book again.
TEST_F(FormEnvioTest, SheetBooksAndLines) {
    Sql("insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
        "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, BASE_IMPONIBLE, "
        "TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL) values ('P', 'R-0001', 'VIV240', "
        "'PROV-77', '2024-03-04', 'Compra de papel', 'Papelera del Norte, S.A.', 'A48123459', "
        "100, 21, 21, 121)");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS) values (1, 'VIV240', "
        "'Marzo', '240_1_1,140_2_1')");
    Sql("execute procedure SII_ENVIO_CAL 1");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS) values (2, 'VIV240', "
        "'Vacia', '')");
    Sql("update SII_ENVIO_CAB set LIBROS = '' where ID = 2");
    // The header write that will fail: the received-invoice book on the sheet "Marzo".
    Sql("create exception E_LIBROS 'libros no admitidos'");
    Sql("create trigger T_LIBROS for SII_ENVIO_CAB before update as begin if (new.LIBROS "
        "containing '240_2' and old.NOMBRE = 'Marzo') then exception E_LIBROS; end");
    Abrir("VIV240");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    TQelIBDataSet* cab = f->Cab();
    ASSERT_TRUE(cab->Active());
    EXPECT_EQ(Filas(cab), 2);
    // Newest first: the empty sheet; no box ticked, only the chained tab.
    EXPECT_EQ(Texto(cab, "ID").toStdString(), "2");
    EXPECT_TRUE(Marcados(f).isEmpty());
    EXPECT_EQ(PestanasVisibles(f), QStringList{"TSLinGeneral"});
    EXPECT_EQ(f->PCLin()->currentWidget()->objectName(), "TSLinGeneral");
    EXPECT_EQ(f->PCLin()->tabText(0), "Fac. emit. encad.");

    cab->Next();
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(cab, "ID").toStdString(), "1");
    EXPECT_EQ(Marcados(f), (QStringList{"CBFacVtaConTBAI", "CBFacCom"}));
    EXPECT_EQ(PestanasVisibles(f), (QStringList{"TSLinGeneral", "TSLinFacCom"}));
    EXPECT_EQ(Filas(f->LinLibro(0)), 3);
    EXPECT_EQ(Texto(f->LinLibro(0), "NRO_FAC_VTA").toStdString(), "T-0001");
    EXPECT_EQ(Texto(f->LinLibro(0), "DESC_OPERACION").toStdString(),
              "Venta de material de oficina");
    EXPECT_EQ(f->LinLibro(0)->FieldByName("ES_ERROR")->DisplayLabel(), "Es error");
    EXPECT_EQ(f->LinLibro(0)->FieldByName("REGISTRADO")->DisplayLabel(), "Registrado");
    EXPECT_EQ(Filas(f->LinLibro(2)), 1);
    EXPECT_EQ(Texto(f->LinLibro(2), "CP_RAZON_SOCIAL").toStdString(), "Papelera del Norte, S.A.");
    EXPECT_TRUE(f->CBLibro(0)->isEnabled());
    auto* nombre = f->findChild<TQelDBEdit*>(QStringLiteral("DBENOMBRE"));
    ASSERT_NE(nombre, nullptr);
    EXPECT_EQ(nombre->GetTextoEdicion().toStdString(), "Marzo");
    EXPECT_EQ(EtiquetasEnBruto(f), "");
    auto* entorno = f->findChild<QLabel*>(QStringLiteral("LBLCOD_ENTORNO"));
    ASSERT_NE(entorno, nullptr);
    EXPECT_EQ(entorno->text().toStdString(), "Entorno");
    Captura(f->Ventana(), "hoja_envio.png");

    // Unticking a box rewrites LIBROS with the model's codes.
    f->CBLibro(2)->setChecked(false);
    f->CBCabGeneralClick();
    EXPECT_EQ(Texto(cab, "LIBROS").toStdString(), "240_1_1");
    f->CBLibro(0)->setChecked(false);
    f->CBCabGeneralClick();
    EXPECT_EQ(Marcados(f), QStringList{"CBFacVtaConTBAI"});
    EXPECT_EQ(Texto(cab, "LIBROS").toStdString(), "240_1_1");
    f->CBLibro(3)->setChecked(true);
    f->CBLibro(5)->setChecked(true);
    f->CBCabGeneralClick();
    EXPECT_EQ(Texto(cab, "LIBROS").toStdString(), "240_1_1,240_5_1,240_6_1");
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(PestanasVisibles(f), (QStringList{"TSLinGeneral", "TSLinCobros", "TSLinImpSup"}));

    // A header write that fails leaves the boxes showing the stored list.
    f->CBLibro(2)->setChecked(true);
    EXPECT_TRUE(ErrorOf([&] { f->CBCabGeneralClick(); }).contains("libros no admitidos"));
    EXPECT_FALSE(f->CBLibro(2)->isChecked());
    EXPECT_EQ(Marcados(f), (QStringList{"CBFacVtaConTBAI", "CBCobros", "CBImpSup"}));
    // ... and the boxes still write.
    f->CBLibro(3)->setChecked(false);
    f->CBCabGeneralClick();
    EXPECT_EQ(Texto(cab, "LIBROS").toStdString(), "240_1_1,240_6_1");
}

// Verifactu mode: only the chained book; confirming also sends.
TEST_F(FormEnvioTest, VerifactuLayout) {
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (1, 'VERIFACTU_PRUEBA')");
    Abrir("VERIFACTU_PRUEBA");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    f->AjustarPaneles();
    EXPECT_FALSE(f->CBLibro(0)->isHidden());
    for (int i = 1; i < kNumLibrosEnvio; ++i)
        EXPECT_TRUE(f->CBLibro(i)->isHidden()) << i;
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Confirmar y enviar");
    EXPECT_FALSE(f->Item("Enviar1")->isVisible());
    // The built-in administrator sees "Marcar enviados".
    EXPECT_TRUE(f->Item("MIMarcarEnviados")->isVisible());
    // A confirmed record not yet sent: shown, and asked about before closing.
    Sql("update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = 1 where NRO_FACTURA = 'V-0001'");
    EXPECT_EQ(f->RegistrosSinEnviar(), 1);
    ui_->respuestas = {false};
    EXPECT_FALSE(f->Ventana()->close());
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: Hay 1 registro encadenado confirmado sin enviar. ¿Cerrar de todos "
              "modos?");
    ui_->registro.clear();
    // Sending an unconfirmed sheet is refused before anything is asked.
    EXPECT_EQ(ErrorOf([&] { f->Enviar1Click(); }).toStdString(),
              "Tiene que confirmar la hoja antes de enviarla.");
    EXPECT_TRUE(ui_->registro.isEmpty());
}

// "Enviar" with no sheet in the list says why nothing is sent.
TEST_F(FormEnvioTest, SendingWithoutASheetSaysWhy) {
    Abrir("VIV240");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Active());
    ASSERT_TRUE(f->Cab()->IsEmpty());
    QAction* enviar = f->Item("Enviar1");
    ASSERT_NE(enviar, nullptr);
    ASSERT_TRUE(enviar->isEnabled());
    ui_->registro.clear();
    enviar->trigger();
    EXPECT_EQ(ui_->registro,
              QStringList{QString::fromUtf8("Mensaje: No hay ninguna hoja de envío que enviar: "
                                            "cree una hoja, calcúlela y confírmela antes de "
                                            "enviarla.")});
}

// A sheet confirmed and sent from the window with one record refused: the summary, the results
// window on its operation, read-only, and the exchange saved as files.
TEST_F(FormEnvioTest, ResultsAfterARunWithARefusedRecord) {
    LocalTaxService servicio;
    servicio.Rechazar("V-0002");
    Sql("update WS set URL_BASE = '" + servicio.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE) values (1, 'VERIFACTU_PRUEBA', "
        "'Marzo')");
    Sql("execute procedure SII_ENVIO_CAL 1");
    Abrir("VERIFACTU_PRUEBA");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    int abierta = -1;
    TFormEnvio::SetAbrirResultados([&](TFormEnvio*, int id) { abierta = id; });
    ui_->respuestas = {true};
    f->Confirmar1Click();
    EXPECT_EQ(abierta, 1);
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Confirmar los documentos no confirmados de la hoja 1 \"Marzo\" y "
              "enviarlos al entorno de PRUEBAS?\r\nLa hoja lista 3 registros; se confirman los 3 "
              "documentos sin confirmar: V-0001, V-0002, V-0003.");
    EXPECT_EQ(ui_->registro.value(1).toStdString(),
              "Mensaje: De un total de 3 registros se han\r\nconfirmado 3 registros\r\nenviado 2 "
              "registros sin error y 0 con error\r\ny 1 registro NO ha sido enviado");
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(f->Cab(), "CONFIRMADO").toStdString(), "S");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Desconfirmar");
    EXPECT_FALSE(f->CBLibro(0)->isEnabled());
    f->LinLibro(0)->First();
    f->LinLibro(0)->Next();
    EXPECT_EQ(Texto(f->LinLibro(0), "RES_ESTADO_REG").toStdString(), "INCORRECTO");
    EXPECT_EQ(Texto(f->LinLibro(0), "ES_ERROR").toStdString(), "S");
    Captura(f->Ventana(), "hoja_envio_enviada.png");

    // "Tratar resultado" reads the stored reply of the focused line's operation again: states
    // lost since are written back, and the results window opens.
    Sql("update SII_ENVIO set RES_ESTADO_REG = null, RES_COD_ERROR = null where ID = 1");
    EXPECT_EQ(ErrorOf([&] { f->TratarresultadoClick(); }).toStdString(),
              "Tiene que hacer clic en la línea cuyo resultado quiere reimportar.");
    ASSERT_TRUE(Enfocar(f->GridLibro(0)));
    abierta = -1;
    f->TratarresultadoClick();
    EXPECT_EQ(abierta, 1);
    EXPECT_EQ(Rows("select NRO_FAC_VTA, RES_ESTADO_REG, RES_COD_ERROR from SII_ENVIO where ID = "
                   "1 order by NRO_LINEA"),
              "V-0001|CORRECTO|-;V-0002|INCORRECTO|1100;V-0003|CORRECTO|-");
    EXPECT_EQ(Rows("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = 1"), "PARCIALMENTECORRECTO");
    EXPECT_EQ(servicio.Requests().size(), 1) << "nothing is sent again";

    auto* r = qobject_cast<TFormEnvioResultado*>(AbrirFormularioDependiente(
        f, [](QObject* o) -> TQelFormBase* { return new TFormEnvioResultado(o); }, 0,
        QStringLiteral("ID==1")));
    ASSERT_NE(r, nullptr);
    Procesar();
    TQelIBDataSet* cab = r->Cab();
    ASSERT_TRUE(cab->Active());
    EXPECT_EQ(Filas(cab), 1);
    EXPECT_EQ(Texto(cab, "ENVIO_ESTADO").toStdString(), "PARCIALMENTECORRECTO");
    EXPECT_EQ(Texto(cab, "COD_OP").toStdString(), "ENVIO_HOJA");
    EXPECT_TRUE(Texto(cab, "DATOS_RECEP").contains("Incorrecto"));
    EXPECT_TRUE(cab->FieldByName("ENVIO_ESTADO")->ReadOnly());
    auto* estado = r->findChild<TQelDBEdit*>(QStringLiteral("DBEENVIO_ESTADO"));
    ASSERT_NE(estado, nullptr);
    EXPECT_EQ(estado->GetTextoEdicion().toStdString(), "PARCIALMENTECORRECTO");
    // Why the record was refused, on the page that shows the exchange's state.
    auto* motivo = r->findChild<QPlainTextEdit*>(QStringLiteral("MemoMotivoRegistros"));
    ASSERT_NE(motivo, nullptr);
    EXPECT_TRUE(motivo->isVisible());
    EXPECT_EQ(motivo->toPlainText().toStdString(),
              "V-0002: 1100 Valor o tipo incorrecto del campo: NumSerieFactura.");
    // The fields' captions are the dictionary's, not the columns' names.
    for (const auto& [etiqueta, texto] : {std::pair{"LBLID", "Nº envío"},
                                          {"LBLCOD_LIBRO", "Libro"},
                                          {"LBLENVIO_ESTADO", "Estado envío"},
                                          {"LBLID1", "Nº resultado"},
                                          {"LBLCOD_WS", "Servicio"},
                                          {"LBLRES_NUM", "Nº respuesta"}}) {
        auto* l = r->findChild<QLabel*>(QLatin1String(etiqueta));
        ASSERT_NE(l, nullptr) << etiqueta;
        EXPECT_EQ(l->text().toStdString(), texto) << etiqueta;
    }
    EXPECT_TRUE(cab->DeleteSQLText().trimmed().isEmpty()) << "the results window deletes nothing";
    for (const char* item : {"Nuevo1", "Borrar2"}) {
        EXPECT_FALSE(r->Item(QLatin1String(item))->isVisible()) << item;
        EXPECT_FALSE(r->Item(QLatin1String(item))->isEnabled()) << item;
    }
    Captura(r->Ventana(), "resultado_envio.png");

    QTemporaryDir carpeta;
    TFormEnvioResultado::SetElegirCarpeta([&] { return carpeta.path(); });
    r->GuardarDatosClick();
    EXPECT_EQ(ui_->registro.last().toStdString(), "Mensaje: Ficheros guardados.");
    const QDir d(carpeta.path());
    QFile xml(d.filePath("240_1_1.xml")), gz(d.filePath("240_1_1.xml.gz")),
        out(d.filePath("240_1_1_out.txt")), in(d.filePath("240_1_1_in.txt"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    ASSERT_TRUE(gz.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.exists());
    EXPECT_TRUE(in.exists());
    const QByteArray enviado = xml.readAll();
    EXPECT_TRUE(enviado.contains("RegFactuSistemaFacturacion"));
    QBuffer comprimido, plano;
    comprimido.setData(gz.readAll());
    ASSERT_TRUE(DecompressMemStream(comprimido, plano));
    EXPECT_EQ(plano.data(), enviado);
    // Saving again asks before replacing; "no" keeps the files.
    ui_->respuestas = {false};
    r->GuardarDatosClick();
    EXPECT_EQ(ui_->registro.last().toStdString(),
              "Pregunta: ¿Sustituir los ficheros \"240_1_1_out.txt\",\"240_1_1_in.txt\","
              "\"240_1_1.xml\",\"240_1_1.xml.gz\"?");
}

// A slow service: the reply is held for two and a half seconds. Meanwhile the window's thread
// keeps running its timers (and painting), and the status bar tells the exchange and how long
// it has waited.
TEST_F(FormEnvioTest, TheWindowKeepsPaintingAndShowsTheExchangeWhileTheServiceIsSlow) {
    LocalTaxService servicio(0, false);
    FaultProxy proxy(quint16(QUrl(servicio.Url("verifactu")).port()));
    proxy.Encolar({FaultProxy::Fallo::Retener, 2500, {}});
    Sql("update WS set URL_BASE = '" + proxy.Url("verifactu") + "' where CODIGO = 'VERIFACTU'");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE) values (1, 'VERIFACTU_PRUEBA', "
        "'Marzo')");
    Sql("execute procedure SII_ENVIO_CAL 1");
    Abrir("VERIFACTU_PRUEBA");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    TFormEnvio::SetAbrirResultados([](TFormEnvio*, int) {});
    int ticks = 0;
    QStringList vistos;
    QTimer reloj;
    reloj.setInterval(100);
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        ++ticks;
        for (const QLabel* l : f->findChildren<QLabel*>())
            if (l->text().startsWith(QLatin1String("Enviar ")) && !vistos.contains(l->text()))
                vistos << l->text();
    });
    reloj.start();
    ui_->respuestas = {true};
    f->Confirmar1Click();
    reloj.stop();
    EXPECT_EQ(servicio.Aceptados().size(), 3);
    // While nothing moves the transfer looks back about once a second: two ticks at least in
    // the two and a half seconds (none when the window waited blind).
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(vistos.contains(QStringLiteral("Enviar A00/240_1_1... 2 s")))
        << vistos.join(u'/').toStdString();
}

// Bizkaia's sheet confirmed, then sent with Enviar through its LROE to the local service: the
// results window shows the operation's result from the reply's N3 headers and the LROE reply
// read from its gzip body.
TEST_F(FormEnvioTest, ResultsOfABizkaiaSendThroughLroe) {
    LocalTaxService servicio;
    servicio.Rechazar("T-0002");
    Sql("update WS set URL_BASE = '" + servicio.Url("lroe") + "' where CODIGO = 'LROE'");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS) values (1, 'VIV240', "
        "'Marzo', '240_1_1')");
    Sql("execute procedure SII_ENVIO_CAL 1");
    Abrir("VIV240");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    int abierta = -1;
    TFormEnvio::SetAbrirResultados([&](TFormEnvio*, int id) { abierta = id; });
    ui_->respuestas = {true};
    f->Confirmar1Click();
    EXPECT_EQ(servicio.Requests().size(), 0) << "TicketBAI mode confirms without sending";
    ui_->respuestas = {true};
    f->Enviar1Click();
    EXPECT_EQ(abierta, 1);
    EXPECT_EQ(ui_->registro.last().toStdString(),
              "Mensaje: Documentos enviados, se abren los resultados...");
    ASSERT_EQ(servicio.Requests().size(), 1);
    EXPECT_EQ(servicio.Requests()[0].Path(), "/lroe/N3B4000M/aurkezpena");
    EXPECT_EQ(Rows("select NRO_FAC_VTA, RES_ESTADO_REG from SII_ENVIO where ID = 1 order by "
                   "NRO_LINEA"),
              "T-0001|CORRECTO;T-0002|INCORRECTO;T-0003|CORRECTO");
    // The stored reply read again gives the records and the operation their states.
    Sql("update SII_ENVIO set RES_ESTADO_REG = null, RES_DESC_ERROR = null where ID = 1");
    Sql("update SII_ENVIO_OPER set ENVIO_ESTADO = null where ID = 1");
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_TRUE(Enfocar(f->GridLibro(0)));
    f->TratarresultadoClick();
    EXPECT_EQ(Rows("select NRO_FAC_VTA, RES_ESTADO_REG, left(RES_DESC_ERROR, 10) from SII_ENVIO "
                   "where ID = 1 order by NRO_LINEA"),
              "T-0001|CORRECTO|-;T-0002|INCORRECTO|QEL_200001;T-0003|CORRECTO|-");
    EXPECT_EQ(Rows("select ENVIO_ESTADO from SII_ENVIO_OPER where ID = 1"), "PARCIALMENTECORRECTO");
    EXPECT_EQ(servicio.Requests().size(), 1) << "nothing is sent again";

    auto* r = qobject_cast<TFormEnvioResultado*>(AbrirFormularioDependiente(
        f, [](QObject* o) -> TQelFormBase* { return new TFormEnvioResultado(o); }, 0,
        QStringLiteral("ID==1")));
    ASSERT_NE(r, nullptr);
    Procesar();
    TQelIBDataSet* cab = r->Cab();
    ASSERT_TRUE(cab->Active());
    EXPECT_EQ(Texto(cab, "ENVIO_ESTADO").toStdString(), "PARCIALMENTECORRECTO");
    EXPECT_EQ(Texto(cab, "COD_WS").toStdString(), "LROE");
    EXPECT_EQ(Texto(cab, "ENVIO_CODIGO").toStdString(), "2400001");
    EXPECT_TRUE(Texto(cab, "ENVIO_MENSAJE").startsWith("Hay registros rechazados"));
    EXPECT_TRUE(Texto(cab, "DATOS_RECEP").contains("LROEPJ240FacturasEmitidasConSGAltaRespuesta"));
    EXPECT_TRUE(Texto(cab, "DATOS_ENVIO").contains("LROEPJ240FacturasEmitidasConSGAltaPeticion"));
    // The communication pages show both gzip bodies as their text.
    EXPECT_TRUE(Texto(cab, "COM_ENVIO").contains("<Modelo>240</Modelo>"));
    EXPECT_TRUE(Texto(cab, "COM_RECEP").contains("LROEPJ240FacturasEmitidasConSGAltaRespuesta"));
    Captura(r->Ventana(), "resultado_envio_lroe.png");
    // The reply as read from its gzip body, and the reply's headers.
    if (auto* paginas = r->Ventana()->findChild<QTabWidget*>()) {
        paginas->setCurrentIndex(3);
        Captura(r->Ventana(), "resultado_envio_lroe_recibidos.png");
        paginas->setCurrentIndex(5);
        Captura(r->Ventana(), "resultado_envio_lroe_comunicacion.png");
    }
}

// The housekeeping of a sheet in a mode that confirms without sending: computing (asked
// first, nothing on "no", a query sheet not at all), confirming, marking the visible list as
// reviewed, reading a reply that does not exist, and marking the unsent lines as sent by hand.
TEST_F(FormEnvioTest, ComputeConfirmAndMarkCommands) {
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, ES_CONSULTA) values (1, 'VIV240', "
        "'Consulta', 'S')");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, FECHA_DESDE, FECHA_HASTA) values "
        "(2, 'VIV240', 'Importar', '2024-03-01', '2024-03-31')");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS) values (3, 'VIV240', "
        "'Marzo', '240_1_1')");
    // The review mark that will fail once the sequence stands at 1: the second invoice's.
    Sql("create sequence G_REVISAR");
    Sql("create exception E_REVISAR 'no se puede revisar'");
    Sql("create trigger T_REVISAR for SII_FAC_VTA before update as begin if (new.NRO_FACTURA = "
        "'T-0002' and new.REFRESCAR = 'N' and gen_id(G_REVISAR, 0) = 1) then exception "
        "E_REVISAR; end");
    Abrir("VIV240");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    TQelIBDataSet* cab = f->Cab();
    ASSERT_EQ(Texto(cab, "ID").toStdString(), "3");
    EXPECT_EQ(Filas(f->LinLibro(0)), 0);

    // The question, and nothing on "no".
    ui_->respuestas = {false};
    f->Calcular1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Calcular la hoja de envío?\r\nSe añaden todos los documentos sin enviar "
              "a esta hoja.");
    EXPECT_EQ(Rows("select count(*) from SII_ENVIO where ID = 3"), "0");
    ui_->respuestas = {true};
    f->Calcular1Click();
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(cab, "ID").toStdString(), "3");
    EXPECT_EQ(Filas(f->LinLibro(0)), 3);
    EXPECT_EQ(Rows("select NRO_FAC_VTA from SII_ENVIO where ID = 3 order by NRO_LINEA"),
              "T-0001;T-0002;T-0003");

    // A sheet with a period imports first (the question says so); a query sheet is not computed.
    cab->Next();
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_EQ(Texto(cab, "ID").toStdString(), "2");
    ui_->registro.clear();
    ui_->respuestas = {false};
    f->Calcular1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Calcular la hoja de envío?\r\nSe importan los documentos de Brindel que "
              "aun no se han importado.\r\nA continuación se añaden todos los documentos sin "
              "enviar a esta hoja.");
    cab->Next();
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_EQ(Texto(cab, "ID").toStdString(), "1");
    ui_->registro.clear();
    f->Calcular1Click();
    EXPECT_TRUE(ui_->registro.isEmpty());
    EXPECT_EQ(Rows("select count(*) from SII_ENVIO where ID = 1"), "0");

    // Confirming without sending.
    cab->First();
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_EQ(Texto(cab, "ID").toStdString(), "3");
    ui_->registro.clear();
    ui_->respuestas = {true};
    f->Confirmar1Click();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Confirmar los documentos no confirmados de la hoja 3 \"Marzo\"?\r\n"
              "La hoja lista 3 registros; se confirman los 3 documentos sin confirmar: T-0001, "
              "T-0002, T-0003.");
    EXPECT_EQ(ui_->registro.value(1).toStdString(),
              "Mensaje: De un total de 3 registros se han\r\nconfirmado 3 registros");
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(cab, "CONFIRMADO").toStdString(), "S");
    EXPECT_EQ(f->RegistrosSinEnviar(), 3);

    // Marking the visible list as reviewed.
    Sql("update SII_FAC_VTA set REFRESCAR = 'S' where COD_ENTORNO = 'VIV240'");
    ui_->registro.clear();
    f->MIMarcarRevisadoClick();
    EXPECT_EQ(ui_->registro.value(0).toStdString(), "Mensaje: Listo");
    EXPECT_EQ(
        Rows("select NRO_FACTURA, REFRESCAR from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
             "and NRO_FACTURA in (select NRO_FAC_VTA from SII_ENVIO where ID = 3) order by 1"),
        "T-0001|N;T-0002|N;T-0003|N");
    // A mark that fails half-way leaves none of this run's marks behind, not even after the
    // form's transaction is committed by what comes next.
    Sql("update SII_FAC_VTA set REFRESCAR = 'S' where COD_ENTORNO = 'VIV240'");
    Sql("select gen_id(G_REVISAR, 1) from RDB$DATABASE");
    EXPECT_TRUE(ErrorOf([&] { f->MIMarcarRevisadoClick(); }).contains("no se puede revisar"));
    f->IBT()->CommitRetaining();
    EXPECT_EQ(
        Rows("select NRO_FACTURA, REFRESCAR from SII_FAC_VTA where COD_ENTORNO = 'VIV240' "
             "and NRO_FACTURA in (select NRO_FAC_VTA from SII_ENVIO where ID = 3) order by 1"),
        "T-0001|S;T-0002|S;T-0003|S");
    Sql("select gen_id(G_REVISAR, 1) from RDB$DATABASE");
    Sql("update SII_FAC_VTA set REFRESCAR = 'N' where COD_ENTORNO = 'VIV240' and NRO_FACTURA in "
        "(select NRO_FAC_VTA from SII_ENVIO where ID = 3)");

    // No exchange stored for the focused line's operation yet.
    ASSERT_TRUE(Enfocar(f->GridLibro(0)));
    EXPECT_EQ(ErrorOf([&] { f->TratarresultadoClick(); }).toStdString(),
              "No se pueden leer los datos de la operación 240_1_1/1.");

    // Marking the unsent lines as sent by hand: asked first; "no" changes nothing.
    ui_->registro.clear();
    ui_->respuestas = {false};
    f->MIMarcarEnviadosClick();
    EXPECT_EQ(ui_->registro.value(0).toStdString(),
              "Pregunta: ¿Marcar todos los documentos sin enviar como enviados con estao "
              "MANUALOK?");
    EXPECT_EQ(Rows("select count(*) from SII_ENVIO where ID = 3 and RES_ESTADO_REG is not null"),
              "0");
    ui_->respuestas = {true};
    f->MIMarcarEnviadosClick();
    EXPECT_EQ(Rows("select distinct RES_ESTADO_REG from SII_ENVIO where ID = 3"), "MANUALOK");
    EXPECT_EQ(Rows("select NRO_FACTURA, CONFIRMADO, ENVIADO from SII_FAC_VTA where NRO_FACTURA "
                   "in (select NRO_FAC_VTA from SII_ENVIO where ID = 3) order by 1"),
              "T-0001|S|S;T-0002|S|S;T-0003|S|S");
    EXPECT_EQ(f->RegistrosSinEnviar(), 0);
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(f->LinLibro(0), "RES_ESTADO_REG").toStdString(), "MANUALOK");
}

// "Crear XML" on an unconfirmed sheet shows the message of each operation, valid against the
// service's schema, and leaves the sheet, its invoices and the chain as they were.
TEST_F(FormEnvioTest, MessagesBuiltWithoutSendingLeaveTheSheetUnconfirmed) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE) values (1, 'VERIFACTU_PRUEBA', "
        "'Marzo')");
    Sql("execute procedure SII_ENVIO_CAL 1");
    Abrir("VERIFACTU_PRUEBA");
    TFormEnvio* f = Hojas();
    ASSERT_NE(f, nullptr);
    f->CrearXMLClick();
    Procesar();
    const std::vector<TFormMostrarFmt*> visores = Visores();
    ASSERT_EQ(visores.size(), 1u);
    const QString texto = visores[0]->Texto();
    for (const char* nro : {"V-0001", "V-0002", "V-0003"})
        EXPECT_TRUE(texto.contains(QLatin1String(nro))) << nro;
    const QByteArray cuerpo = LocalTaxService::CuerpoSoap(texto.toUtf8());
    EXPECT_TRUE(ValidXml(QString::fromUtf8(cuerpo), "verifactu/SuministroLR.xsd")) << cuerpo.data();
    EXPECT_EQ(Rows("select CONFIRMADO from SII_ENVIO_CAB where ID = 1"), "N");
    EXPECT_EQ(Rows("select count(*) from SII_ENVIO_OPER where ID = 1"), "0");
    EXPECT_EQ(Rows("select count(*) from SII_FAC_VTA where COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                   "CONFIRMADO = 'S'"),
              "0");
    EXPECT_EQ(Rows("select count(*) from SII_TBAI_NROS where COD_ENTORNO = 'VERIFACTU_PRUEBA'"),
              "0");
    EXPECT_EQ(Rows("select count(*) from WS_RESULTADO"), "0");
    Captura(visores[0]->Ventana(), "crear_xml.png");
}

// The send configuration window: the rows of the environment it is opened for, the key columns
// read-only, the service and operation codes saved; rows are neither added nor removed.
TEST_F(FormEnvioTest, SendConfigurationWindow) {
    Abrir("VIV240");
    auto* f = qobject_cast<TFormConfigEnvio*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormConfigEnvio(o); }, 0,
        QStringLiteral("COD_ENTORNO=VIV240")));
    ASSERT_NE(f, nullptr);
    Procesar();
    EXPECT_EQ(f->Titulo().toStdString(), "Configuración envío");
    EXPECT_EQ(EtiquetasEnBruto(f), "");
    TQelIBDataSet* cab = f->Cab();
    ASSERT_TRUE(cab->Active());
    QStringList filas;
    for (cab->First(); !cab->Eof(); cab->Next())
        filas << Texto(cab, "COD_ENTORNO") + u'|' + Texto(cab, "COD_LIBRO") + u'|' +
                     Texto(cab, "TIPO_OPER") + u'|' + Texto(cab, "COD_WS") + u'|' +
                     Texto(cab, "COD_WS_OP") + u'|' + Texto(cab, "COD_WS_OP_TBAI");
    EXPECT_TRUE(filas.contains("VIV240|240_1_1|A00|LROE|ENVIO_HOJA|REG_ALTA"))
        << filas.join(u';').toStdString();
    EXPECT_TRUE(filas.contains("VIV240|240_2|A00|LROE|ENVIO_RECIBIDAS|"))
        << filas.join(u';').toStdString();
    for (const QString& fila : filas)
        EXPECT_TRUE(fila.startsWith("VIV240|")) << fila.toStdString();
    for (const char* campo :
         {"COD_ENTORNO", "COD_LIBRO", "TIPO_OPER", "COD_WS", "COD_WS_OP", "COD_WS_OP_TBAI"}) {
        auto* e = f->findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(campo));
        ASSERT_NE(e, nullptr) << campo;
        const bool clave = QByteArray(campo).startsWith("COD_WS") == false;
        EXPECT_EQ(e->GetReadOnly(), clave) << campo;
    }
    EXPECT_TRUE(cab->InsertSQLText().trimmed().isEmpty());
    EXPECT_TRUE(cab->DeleteSQLText().trimmed().isEmpty());

    ASSERT_TRUE(cab->Locate(
        QStringLiteral("COD_LIBRO;TIPO_OPER"),
        VarArrayOf({Variant(QStringLiteral("240_2")), Variant(QStringLiteral("A00"))}), {}));
    cab->Edit();
    cab->FieldByName(QStringLiteral("COD_WS_OP"))->SetAsString(QStringLiteral("RECIBIDAS_2"));
    cab->Post();
    Procesar();
    EXPECT_EQ(Rows("select COD_WS, COD_WS_OP from SII_ENVIO_CONFIG where COD_ENTORNO = 'VIV240' "
                   "and COD_LIBRO = '240_2' and TIPO_OPER = 'A00'"),
              "LROE|RECIBIDAS_2");
    Captura(f->Ventana(), "config_envio.png");
}

} // namespace
