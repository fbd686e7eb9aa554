// The submission windows on the offscreen platform, on a company database with the program's
// main window and data modules: the sheet window's books and line lists, its layout in Verifactu
// mode, its header write that fails, and the results window after a run with a refused record.
// With QEL_CAPTURAS set to a folder the windows are also saved there as PNG images.
#include "taxrecords/unitformenvio.h"

#include "base/qelcompress.h"
#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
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
#include "taxrecords/unitdmpendrel.h"
#include "taxrecords/unitdmprincipalpendrel.h"
#include "taxrecords/unitformenvioresultado.h"
#include "taxrecords/unitoptionpendrel.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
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

void Procesar() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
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
    }
    void TearDown() override {
        TFormEnvio::SetAbrirResultados({});
        TFormEnvioResultado::SetElegirCarpeta({});
        for (bool otra = true; otra;) {
            otra = false;
            for (TQelFormBase* f : TQelFormBase::Formularios())
                if (f != ventana_.data()) {
                    delete f->Ventana();
                    otra = true;
                    break;
                }
        }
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
              "Pregunta: Hay 1 registros encadenados confirmados sin enviar. ¿Cerrar de todos "
              "modos?");
    ui_->registro.clear();
    // Sending an unconfirmed sheet is refused before anything is asked.
    EXPECT_EQ(ErrorOf([&] { f->Enviar1Click(); }).toStdString(),
              "Tiene que confirmar la hoja antes de enviarla.");
    EXPECT_TRUE(ui_->registro.isEmpty());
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
              "Pregunta: ¿Confirmar los documentos no confirmados y enviarlos al entorno de "
              "PRUEBAS?");
    EXPECT_EQ(ui_->registro.value(1).toStdString(),
              "Mensaje: De un total de 3 registros se han\r\nconfirmado 3 registros\r\nenviado 2 "
              "registros sin y 0 con error\r\ny 1 registros NO han sido enviado");
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(Texto(f->Cab(), "CONFIRMADO").toStdString(), "S");
    EXPECT_EQ(f->Item("Confirmar1")->text(), "Desconfirmar");
    EXPECT_FALSE(f->CBLibro(0)->isEnabled());
    f->LinLibro(0)->First();
    f->LinLibro(0)->Next();
    EXPECT_EQ(Texto(f->LinLibro(0), "RES_ESTADO_REG").toStdString(), "INCORRECTO");
    EXPECT_EQ(Texto(f->LinLibro(0), "ES_ERROR").toStdString(), "S");
    Captura(f->Ventana(), "hoja_envio_enviada.png");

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
    EXPECT_TRUE(cab->DeleteSQLText().trimmed().isEmpty()) << "the results window deletes nothing";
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

} // namespace
