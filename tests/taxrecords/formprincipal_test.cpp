// The application's main window on the offscreen platform, on a company database with its data
// modules: menu items and their visibility by mode and user, the forms its menus and record
// requests open (with the parameter texts they get), the pending counts of the status bar and
// the close question, and the QR re-stamping tool. With QEL_CAPTURAS set to a folder the window
// is also saved there as a PNG image.
#include "taxrecords/app/formprincipalpendrel.h"
#include "ventanas.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/dmexportar.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/db/fields.h"
#include "platform/report/frexport.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/records/textosregistro.h"
#include "taxrecords/sending/formenvio.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A form that stands in for a book form of another module: it keeps the text it was opened with.
class FormEspia : public TQelFormBase {
public:
    explicit FormEspia(QObject* owner) : TQelFormBase(owner) {}
};

// SII_ENVIO_TEST answering fixed counts: unsent records first, invoices to correct sixth.
// The sheet's checks, and the environment's pending counts that the status bar reads.
QString StubEnvioTest(int sinEnviar, int subsanar) {
    return QStringLiteral("create or alter procedure SII_ENVIO_TEST (ID integer, COD_ENTORNO "
                          "varchar(20) = null) returns (S_REGS_ANTERIORES integer, S_REGS "
                          "integer, S_OPERACIONES integer, S_SEGUNDOS_ESPERA integer, "
                          "S_ES_CONSULTA char(1), S_REGS_SIN_CONFIRMAR integer, S_CONFIRMADO "
                          "char(1)) as begin S_REGS_ANTERIORES = %1; S_REGS = 0; S_OPERACIONES "
                          "= 0; S_SEGUNDOS_ESPERA = 0; S_REGS_SIN_CONFIRMAR = %2; suspend; end")
        .arg(sinEnviar)
        .arg(subsanar);
}
QString StubPendientes(int sinEnviar, int subsanar) {
    return QStringLiteral(
               "create or alter procedure SII_ENVIO_PENDIENTES (COD_ENTORNO varchar(20)) "
               "returns (S_REGS_SIN_ENVIAR integer, S_FACTURAS_SUBSANAR integer) as "
               "begin S_REGS_SIN_ENVIAR = %1; S_FACTURAS_SUBSANAR = %2; suspend; end")
        .arg(sinEnviar)
        .arg(subsanar);
}

// Puts the report dialogs back as they were when it goes.
struct DialogosInforme {
    TfrDialogs d = frDialogs();
    ~DialogosInforme() { frDialogs() = d; }
};

class FormPrincipalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegisterFrameworkForms();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosPrincipal();
    }
    void TearDown() override {
        for (const auto& [nombre, f] : espias_)
            f ? RegisterClass(nombre, f) : UnregisterClass(nombre);
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
    }
    void Abrir(const char* entorno, const char* usuario = "SYSDBA") {
        app_ = env_.Start<TQelAppOptPendrel>(db_.connectionString());
        auto* opt = qobject_cast<TQelAppOptPendrel*>(app_->PrgOpt());
        ASSERT_NE(opt, nullptr);
        opt->InterfazPendrel()->SetEntorno(QString::fromLatin1(entorno));
        opt->BaseDeDatos()->SetUsuario(QString::fromLatin1(usuario));
        ventana_ = new TFormPrincipalPendrel();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
        ventana_->show();
        Procesar();
    }
    // Opening the class `nombre` makes a spy form (the real one is put back after the test).
    void Espiar(const QString& nombre) {
        espias_.emplace_back(nombre, FindClassFactory(nombre));
        RegisterClass(nombre, [](QObject* owner) -> QObject* { return new FormEspia(owner); });
    }
    static TQelFormBase* Ultimo() {
        const auto fs = TQelFormBase::Formularios();
        return fs.isEmpty() ? nullptr : fs.last();
    }
    bool Visible(const char* item) const {
        QAction* a = ventana_->Item(QLatin1String(item));
        EXPECT_NE(a, nullptr) << item;
        return a && a->isVisible();
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // The first column of the first row, read through the program's connection.
    QString Valor(const QString& sql) {
        TIBQuery* q = dm_->IBDBProd()->GetDefaultROQuery();
        q->SetSQLText(sql);
        q->Open();
        const QString r = q->Eof() ? QString() : q->Fields()[0]->AsString();
        q->Close();
        return r;
    }
    void Pendientes(int sinEnviar, int subsanar) {
        Sql(StubEnvioTest(sinEnviar, subsanar));
        Sql(StubPendientes(sinEnviar, subsanar));
    }
    void Captura(QWidget* w, const char* nombre) {
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty())
            return;
        w->resize(900, 420);
        Procesar();
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(nombre)));
    }

    TestDatabase db_;
    QTemporaryDir dir_;
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipalPendrel> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
    std::vector<std::pair<QString, TClassFactory>> espias_;
};

// The application's items stand in the framework's menus by object name, the reports menu
// before the help menu; the items of books not kept are disabled.
TEST_F(FormPrincipalTest, MenuItems) {
    Abrir("VIV240");
    EXPECT_EQ(ventana_->objectName(), "FormPrincipalPendrel");
    const std::pair<const char*, const char*> items[] = {
        {"ConfEntorno", "Entorno"},
        {"ConfConfigEnvio", "Config. envío"},
        {"ConfMotivoAbonoFacVta", "Motivo abono factura venta"},
        {"FormFacturasEmitidas", "Facturas emitidas"},
        {"FormImportesMetalico", "Importes >6000 percibidos en metálico"},
        {"MIFormRegsTBAI", "Regs. encadenados"},
        {"FormEnvios", "Envíos"},
        {"InfDetalleFactRecibidas", "Detalle fact. recibidas"},
        {"InfComprobacion", "Comprobación"},
        {"Prueba1", "Prueba"},
        {"MIAyudaDeclResp", "Declaración responsable"}};
    for (const auto& [nombre, texto] : items) {
        QAction* a = ventana_->Item(QLatin1String(nombre));
        ASSERT_NE(a, nullptr) << nombre;
        EXPECT_EQ(a->text(), QString::fromUtf8(texto)) << nombre;
    }
    for (const char* nombre :
         {"FormBienesInversion", "FormOperacionesIntracom", "FormBienesConsigna",
          "FormOperacionesSeguros", "FormAgenciasViajes"})
        EXPECT_FALSE(ventana_->Item(QLatin1String(nombre))->isEnabled()) << nombre;
    QStringList barra;
    for (QAction* a : ventana_->MainMenu()->actions())
        if (a->isVisible())
            barra << a->text();
    EXPECT_EQ(barra, (QStringList{"&Archivo", QString::fromUtf8("&Configuración"), "F&ormularios",
                                  "&Herramientas", "Informes", "A&yuda"}));
}

// What is shown depends on the mode and on the user the connection works as.
TEST_F(FormPrincipalTest, VisibilityByModeAndUser) {
    struct Caso {
        const char* entorno;
        const char* usuario;
        bool admin, verifactu;
    };
    const Caso casos[] = {{"VIV240", "SYSDBA", true, false},
                          {"VERIFACTU_PRUEBA", "SYSDBA", true, true},
                          {"VIV240", "PEPE", false, false}};
    // An ordinary user with the rights of the program's users.
    Sql("insert into USUARIO (CODIGO) values ('PEPE')");
    Sql("execute block as declare n varchar(63); begin "
        "for select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 into :n "
        "do execute statement 'grant all on \"' || n || '\" to PEPE'; "
        "for select trim(rdb$procedure_name) from rdb$procedures into :n "
        "do execute statement 'grant execute on procedure \"' || n || '\" to PEPE'; "
        "for select trim(rdb$generator_name) from rdb$generators where rdb$system_flag = 0 "
        "into :n do execute statement 'grant usage on sequence \"' || n || '\" to PEPE'; end");
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.entorno) + " " + c.usuario);
        Abrir(c.entorno, c.usuario);
        EXPECT_EQ(dm_->UsuarioConexion().toStdString(), c.usuario);
        EXPECT_EQ(Visible("ConfConfigEnvio"), c.admin);
        EXPECT_EQ(Visible("Prueba1"), c.admin);
        EXPECT_EQ(ventana_->Menu(QStringLiteral("Herramientas"))->menuAction()->isVisible(),
                  c.admin);
        for (const char* item : {"FormFacturasRecibidas", "MIFormCobros", "MIFormPagos",
                                 "FormImportesMetalico", "InfDetalleFactRecibidas"})
            EXPECT_EQ(Visible(item), !c.verifactu) << item;
        EXPECT_EQ(Visible("MIAyudaDeclResp"), c.verifactu);
        EXPECT_TRUE(Visible("FormFacturasEmitidas"));
        TearDown();
        SetUp();
    }
}

// Menu items open their forms by class name with the environment code or the record type read
// at the click; a class nobody registered gives the framework's error.
TEST_F(FormPrincipalTest, MenusOpenTheirForms) {
    Abrir("VIV240");
    const std::pair<const char*, const char*> casos[] = {{"ConfEntorno", "CODIGO=VIV240"},
                                                         {"FormFacturasEmitidas", "TIPO_REG=P"},
                                                         {"MIFormCobros", "TIPO_REG=P"},
                                                         {"FormImportesMetalico", "TIPO_REG=P"},
                                                         {"MIFormRegsTBAI", "COD_ENTORNO=VIV240"}};
    for (const char* clase :
         {"TFormEntorno", "TFormFacturaEmitida", "TFormCobros", "TFormImpSup", "TFormRegsTBAI"})
        Espiar(QLatin1String(clase));
    for (const auto& [item, code] : casos) {
        ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QLatin1String(item)))) << item;
        ASSERT_NE(Ultimo(), nullptr);
        EXPECT_EQ(Ultimo()->Code().toStdString(), code) << item;
    }
    // The submission form is the real one.
    ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QStringLiteral("FormEnvios"))));
    EXPECT_NE(qobject_cast<TFormEnvio*>(Ultimo()), nullptr);
    EXPECT_EQ(Ultimo()->Code().toStdString(), "INTERNO=N");
    // The options item opens the application's options form.
    ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QStringLiteral("Opciones"))));
    EXPECT_EQ(Ultimo()->objectName().left(19).toStdString(), "FormOpcionesPendrel");
    // The signature tab, where a real certificate replaces the demo's test certificate.
    if (const QByteArray dir = qgetenv("QEL_CAPTURAS"); !dir.isEmpty()) {
        QWidget* opciones = Ultimo()->Ventana();
        opciones->resize(900, 420);
        Procesar();
        for (QTabWidget* t : Ultimo()->findChildren<QTabWidget*>())
            for (int i = 0; i < t->count(); ++i)
                if (t->tabText(i).remove(QLatin1Char('&')) == QLatin1String("Firma")) {
                    QTest::mouseClick(t->tabBar(), Qt::LeftButton, {},
                                      t->tabBar()->tabRect(i).center());
                    Procesar();
                    EXPECT_EQ(t->currentIndex(), i);
                    opciones->grab().save(
                        QDir(QString::fromLocal8Bit(dir)).filePath("opciones_firma.png"));
                }
    }
    // The reports open the query form over their sources.
    for (const char* item :
         {"InfDetalleFactEmitidas", "InfDetalleFactRecibidas", "InfComprobacion"}) {
        ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QLatin1String(item)))) << item;
        EXPECT_NE(qobject_cast<TFormConsulta*>(Ultimo()), nullptr) << item;
    }
    // A form of a module that is not there.
    Espiar(QStringLiteral("TFormPagos"));
    UnregisterClass(QStringLiteral("TFormPagos"));
    EXPECT_EQ(
        ErrorOf([&] { ventana_->EjecutarMenu(ventana_->Item(QStringLiteral("MIFormPagos"))); }),
        "Class TFormPagos not found");
}

// Record requests: the book tables open their forms with the record type made a plain pair;
// annual operations only for the cash-amount books; other tables open nothing.
TEST_F(FormPrincipalTest, RecordRequests) {
    Abrir("VIV240");
    for (const char* clase : {"TFormFacturaEmitida", "TFormFacturaRecibida", "TFormImpSup"})
        Espiar(QLatin1String(clase));
    struct Caso {
        const char* tabla;
        const char* params;
        const char* abierto; // null: nothing opens
    };
    const Caso casos[] = {
        {"SII_FAC_VTA", "TIPO_REG==D;NRO_FACTURA==7", "TIPO_REG=D;NRO_FACTURA==7"},
        {"SII_FAC_COM", "NRO_FACTURA==R-1;TIPO_REG==D", "NRO_FACTURA==R-1;TIPO_REG=D"},
        {"SII_OPER_ANUAL", "TIPO_REG==P;COD_LIBRO==240_6_1;ANO==2024", "TIPO_REG=P;ANO==2024"},
        {"SII_OPER_ANUAL", "TIPO_REG==P;COD_LIBRO==240_5;ANO==2024", nullptr},
        {"SII_ENTORNO", "CODIGO==VIV240", nullptr}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tabla);
        TQelFormBase* f = ventana_->AbrirFormTabla(nullptr, QLatin1String(c.tabla), QString(),
                                                   QString(), false, 0, QLatin1String(c.params));
        if (!c.abierto) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Code().toStdString(), c.abierto);
    }
}

// The status bar shows the environment's pending counts in red, and nothing on the default
// colour when nothing is pending; a text of a notification is shown as it comes.
TEST_F(FormPrincipalTest, StatusBarCounts) {
    EXPECT_FALSE(TFormPrincipalPendrel().RefrescarBarraEstado(QString()));
    Pendientes(3, 0);
    Abrir("VIV240");
    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QString()));
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "3 regs. sin enviar. ");
    EXPECT_TRUE(ventana_->BarraEstadoEnRojo());
    EXPECT_EQ(ventana_->StatusBar()->palette().color(QPalette::Window), QColor(255, 0, 0));
    Captura(ventana_.data(), "principal_barra_estado.png");

    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QStringLiteral("Hoja 4 enviada")));
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "Hoja 4 enviada");
    EXPECT_TRUE(ventana_->BarraEstadoEnRojo());

    // A run of the submission, even a failed one, reads the counts again once the bar's delay
    // has passed (the refresh after start-up is let pass first).
    const auto esperar = [&](const QString& texto, int ms) {
        QElapsedTimer reloj;
        reloj.start();
        while (ventana_->PanelTexto(2) != texto && reloj.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    esperar(QStringLiteral("3 regs. sin enviar. "), 1000);
    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QString()));
    ASSERT_EQ(ventana_->PanelTexto(2).toStdString(), "3 regs. sin enviar. ");
    Pendientes(0, 0);
    ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QStringLiteral("FormEnvios"))));
    auto* envio = qobject_cast<TFormEnvio*>(Ultimo());
    ASSERT_NE(envio, nullptr);
    int n = 0, ok = 0, err = 0, no = 0;
    EXPECT_EQ(ErrorOf([&] {
                  TFormEnvio::ConfirmarEnviar(envio, envio->IBT(), 0, false, true, n, ok, err, no,
                                              false, true);
              }),
              "No existe la hoja 0");
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "3 regs. sin enviar. ");
    esperar(QString(), 5000);
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "");
    EXPECT_FALSE(ventana_->BarraEstadoEnRojo());
    TearDown();
    SetUp();

    Pendientes(2, 1);
    Abrir("VIV240");
    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QString()));
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "2 regs. sin enviar. 1 fact. a subsanar.");
    TearDown();
    SetUp();

    Pendientes(0, 0);
    Abrir("VIV240");
    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QString()));
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "");
    EXPECT_FALSE(ventana_->BarraEstadoEnRojo());
    EXPECT_EQ(ventana_->StatusBar()->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));
}

// The counts are on the status bar when the window first shows, and the start leaves no timer
// running to read them later.
TEST_F(FormPrincipalTest, StatusBarCountsComeWithTheWindow) {
    Pendientes(2, 1);
    Abrir("VIV240");
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "2 regs. sin enviar. 1 fact. a subsanar.");
    EXPECT_TRUE(ventana_->BarraEstadoEnRojo());
    EXPECT_FALSE(ventana_->TimBarraEstado()->isActive());
}

// The status bar, the closing question and the submission window count the unsent records
// alike, a record on two sheets (a failed send and the sheet that sends it again) once.
TEST_F(FormPrincipalTest, UnsentRecordsCountedOnceEverywhere) {
    Sql("update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = 1 where NRO_FACTURA = 'T-0001'");
    for (int id : {1, 2}) {
        Sql(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (%1, 'VIV240')")
                .arg(id));
        Sql(QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, TIPO_REG, NRO_FAC_VTA) values "
                           "(%1, '240_1_1', 'P', 'T-0001')")
                .arg(id));
        Sql(QStringLiteral("update SII_ENVIO_CAB set CONFIRMADO = 'S' where ID = %1").arg(id));
    }
    Abrir("VIV240");
    ASSERT_TRUE(ventana_->RefrescarBarraEstado(QString()));
    EXPECT_EQ(ventana_->PanelTexto(2).toStdString(), "1 regs. sin enviar. ");
    ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QStringLiteral("FormEnvios"))));
    auto* envio = qobject_cast<TFormEnvio*>(Ultimo());
    ASSERT_NE(envio, nullptr);
    EXPECT_EQ(envio->RegistrosSinEnviar(), 1);
}

// Closing the main window asks in Verifactu mode only, when records are unsent or invoices wait
// to be corrected; the answer decides. In TicketBAI mode it closes without a question.
TEST_F(FormPrincipalTest, CloseQuestionWithUnsentRecords) {
    const QString pregunta = QString::fromUtf8(
        "Pregunta: 3 registros encadenados sin enviar.\r\n2 facturas pendientes de subsanar."
        "\r\n¿Cerrar de todos modos?");
    struct Caso {
        const char* entorno;
        int sinEnviar, subsanar;
        std::deque<bool> respuestas;
        QStringList preguntas;
        bool cerrada;
    };
    const Caso casos[] = {
        {"VIV240", 3, 2, {}, {}, true},
        {"VERIFACTU_PRUEBA", 3, 2, {false}, {pregunta}, false},
        {"VERIFACTU_PRUEBA", 3, 2, {true}, {pregunta}, true},
        {"VERIFACTU_PRUEBA", 0, 0, {}, {}, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.entorno) + " " + std::to_string(c.respuestas.size()));
        TearDown();
        SetUp();
        Pendientes(c.sinEnviar, c.subsanar);
        Abrir(c.entorno);
        ui_->respuestas = c.respuestas;
        ASSERT_TRUE(ventana_->isVisible());
        ventana_->close();
        Procesar();
        EXPECT_EQ(ui_->registro, c.preguntas);
        EXPECT_EQ(!ventana_ || !ventana_->isVisible(), c.cerrada);
    }
}

// Every report of the menu prints its data with its own design: the parameter form shows
// Spanish captions, the query finds the rows, and the preview's text carries them; a print of
// several invoices gives each one its own pages with its own totals.
TEST_F(FormPrincipalTest, EveryReportOfTheMenuPrintsItsData) {
    const DialogosInforme restaurar;
    QStringList paginas;
    QString texto;
    QString capturaInforme;
    frDialogs().ShowPreview = [&](TfrReport& r, QWidget*) {
        paginas.clear();
        for (const TfrPreparedPage& p : r.PreparedPages())
            paginas << frExportText({p});
        texto = frExportText(r.PreparedPages());
        // With QEL_CAPTURAS the first page as a person sees it in the preview.
        const QByteArray dir = qgetenv("QEL_CAPTURAS");
        if (dir.isEmpty() || r.PreparedPages().empty())
            return;
        const TfrPreparedPage& pagina = r.PreparedPages().front();
        QImage imagen(int(pagina.Width * 4), int(pagina.Height * 4), QImage::Format_RGB32);
        imagen.fill(Qt::white);
        QPainter pintor(&imagen);
        frPaintPage(pintor, pagina, 4);
        pintor.end();
        imagen.save(QDir(QString::fromLocal8Bit(dir)).filePath(capturaInforme));
    };
    Sql("update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = 7 where NRO_FACTURA = 'T-0002'");
    Abrir("VIV240");
    // A caption's leader dots.
    static const QRegularExpression kPuntos(QStringLiteral("[ .]+$"));
    struct Caso {
        const char* item;
        QList<std::pair<const char*, const char*>> params; // name, value typed in
        QStringList etiquetas;                             // captions the form shows
        QStringList contiene;                              // texts of the preview
    };
    const Caso casos[] = {
        {"InfFacturasEmitidas",
         {{"TIPO_REG", "P"}, {"NRO_DESDE", "T-0001"}, {"NRO_HASTA", "T-0003"}},
         {"Factura desde", "Factura hasta", "Tipo de registro"},
         {"Factura T-0001", "Factura T-0002", "Factura T-0003", "Papel A4, caja"}},
        {"InfDetalleFactEmitidas",
         {{"TIPO_REG", "P"}, {"COD_ENTORNO", "VIV240"}},
         {"Tipo de registro", "Entorno", "Fecha desde", "Fecha hasta"},
         {"Detalle de facturas emitidas", "T-0001", "T-0002", "1.000,00", "210,00", "Totales",
          "5.331,25", "594,35"}},
        {"InfDetalleFactRecibidas",
         {{"TIPO_REG", "P"}},
         {"Tipo de registro", "Entorno", "Fecha desde", "Fecha hasta"},
         {"Detalle de facturas recibidas"}},
        {"InfComprobacion",
         {{"COD_ENTORNO", "VIV240"}},
         {"Entorno"},
         {QString::fromUtf8("Comprobación de los libros"), "T-0002"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.item);
        ASSERT_TRUE(ventana_->EjecutarMenu(ventana_->Item(QLatin1String(c.item))));
        auto* f = qobject_cast<TFormConsulta*>(Ultimo());
        ASSERT_NE(f, nullptr);
        Procesar();
        // The parameter table of level 0 and its captions.
        QList<TDataSet*> params, datos;
        f->GetDatasetsNivel(0, params);
        f->GetDatasetsNivel(1, datos);
        ASSERT_FALSE(params.isEmpty());
        ASSERT_FALSE(datos.isEmpty());
        TDataSet* p = params.first();
        QStringList etiquetas;
        for (QLabel* l : f->findChildren<QLabel*>())
            if (l->isVisibleTo(f))
                etiquetas << l->text().remove(QLatin1Char('&')).remove(kPuntos);
        for (const QString& e : c.etiquetas)
            EXPECT_TRUE(etiquetas.contains(e))
                << e.toStdString() << " in " << etiquetas.join('|').toStdString();
        // No raw names, and the inputs the print keeps only for old callers are not shown.
        for (const char* oculto :
             {"COD_EMPRESA", "RESERVA1", "NRO_DESDE", "COD_ENTORNO", "Empresa", "Reserva 1"})
            EXPECT_FALSE(etiquetas.contains(QLatin1String(oculto))) << oculto;
        if (p->State() == dsBrowse)
            p->Edit();
        for (const auto& [nombre, valor] : c.params)
            p->FieldByName(QLatin1String(nombre))->SetAsString(QLatin1String(valor));
        p->Post();
        f->BtnAceptarClick();
        ASSERT_TRUE(datos.first()->Active());
        EXPECT_FALSE(datos.first()->IsEmpty());
        texto.clear();
        capturaInforme = QStringLiteral("informe_%1.png").arg(QLatin1String(c.item));
        Captura(f->Ventana(),
                qPrintable(QStringLiteral("informe_%1_parametros.png").arg(QLatin1String(c.item))));
        f->EjecutarInforme(false);
        for (const QString& t : c.contiene)
            EXPECT_TRUE(texto.contains(t)) << t.toStdString() << " in\n" << texto.toStdString();
        if (QLatin1String(c.item) == QLatin1String("InfFacturasEmitidas")) {
            // One page for each invoice, each with its own total and its own page number.
            ASSERT_EQ(paginas.size(), 3) << texto.toStdString();
            const char* totales[] = {"2.140,60", "121,00", "12,10"};
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(paginas[i].contains(QStringLiteral("Factura T-000%1").arg(i + 1)));
                EXPECT_TRUE(paginas[i].contains(QLatin1String(totales[i])))
                    << paginas[i].toStdString();
                EXPECT_TRUE(paginas[i].contains(QStringLiteral("Página 1")));
            }
        }
        // Exporting writes the rows of the data, not the parameters.
        QString csv = QDir(dir_.path()).filePath(QLatin1String(c.item) + ".csv");
        EXPECT_GT(ExportarDataSetAFichero(datos.first(), csv), 0);
        f->close();
        Procesar();
    }
}

// A report whose parameters select nothing (left empty, or naming no invoice) says so instead of
// showing a blank page; with parameters that select rows it shows them.
TEST_F(FormPrincipalTest, AReportThatSelectsNothingSaysSo) {
    const DialogosInforme restaurar;
    int previsualizados = 0;
    frDialogs().ShowPreview = [&](TfrReport&, QWidget*) { ++previsualizados; };
    Abrir("VIV240");
    const QString aviso = QString::fromUtf8("Mensaje: No hay datos que imprimir con estos "
                                            "parámetros. Revise los parámetros del informe.");
    struct Caso {
        QList<std::pair<const char*, const char*>> params; // name, value typed in
        bool datos;
    };
    const Caso casos[] = {
        {{}, false},
        {{{"TIPO_REG", "P"}, {"NRO_DESDE", "X-0001"}, {"NRO_HASTA", "X-0009"}}, false},
        {{{"TIPO_REG", "P"}, {"NRO_DESDE", "T-0001"}, {"NRO_HASTA", "T-0001"}}, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.params.size());
        ventana_->Item(QStringLiteral("InfFacturasEmitidas"))->trigger();
        auto* f = qobject_cast<TFormConsulta*>(Ultimo());
        ASSERT_NE(f, nullptr);
        Procesar();
        QList<TDataSet*> params;
        f->GetDatasetsNivel(0, params);
        ASSERT_FALSE(params.isEmpty());
        TDataSet* p = params.first();
        if (!c.params.isEmpty()) {
            if (p->State() == dsBrowse)
                p->Edit();
            for (const auto& [nombre, valor] : c.params)
                p->FieldByName(QLatin1String(nombre))->SetAsString(QLatin1String(valor));
            p->Post();
        }
        f->BtnAceptarClick();
        ui_->registro.clear();
        previsualizados = 0;
        ASSERT_NE(f->Item("Preliminar1"), nullptr);
        f->Item("Preliminar1")->trigger();
        Procesar();
        EXPECT_EQ(previsualizados, c.datos ? 1 : 0);
        EXPECT_EQ(ui_->registro, c.datos ? QStringList() : QStringList{aviso});
        f->close();
        Procesar();
    }
}

// The re-stamping tool asks first, then rewrites the addresses (and images) that differ from
// the confirmation's rule, which leaves a blank series out, so that the address of a record
// already printed stays; it refuses in Verifactu mode.
TEST_F(FormPrincipalTest, RestampingTool) {
    const QString base = QStringLiteral("https://batuz.eus/QRTBAI/");
    const QString id1 = QStringLiteral("TBAI-B00000000-040324-ABCDEFGHIJKLM-123");
    const QString id2 = QStringLiteral("TBAI-B00000000-050324-NOPQRSTUVWXYZ-045");
    const QString bien =
        TbaiUrlQr(base, id1, QStringLiteral("T"), QStringLiteral("T-0001"), 2140.60, false);
    // A blank series is no series: the confirmation leaves "s" out.
    const QString sinSerie =
        TbaiUrlQr(base, id2, QString(), QStringLiteral("T-0002"), 121.00, false);
    Sql("update SII_FAC_VTA set SERIE_FACTURA = '  ' where NRO_FACTURA = 'T-0002'");
    int nro = 0;
    for (const auto& [fra, id, qr] :
         {std::tuple{"T-0001", id1, bien}, std::tuple{"T-0002", id2, sinSerie},
          std::tuple{"T-0003", QStringLiteral("TBAI-B00000000-060324-0000000000000-001"),
                     QStringLiteral("https://otra.example/QR?id=x")}}) {
        ++nro;
        ExecSql(
            db_,
            QStringLiteral("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, "
                           "NRO_FACTURA, NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, "
                           "TBAI_ID, TBAI_QR) values ('VIV240', %1, 'A', 'P', '%2', 'B00000000', "
                           "'2024-03-04', '04-03-2024', '2024-03-04T10:00:00+01:00', :ID, :QR)")
                .arg(nro)
                .arg(QLatin1String(fra)),
            [&, id = id, qr = qr](TIBSQL& s) {
                s.ParamByName("ID").SetAsString(id);
                s.ParamByName("QR").SetAsString(qr);
            });
        Sql(QStringLiteral("update SII_FAC_VTA set TBAI_NRO = %1 where NRO_FACTURA = '%2'")
                .arg(nro)
                .arg(QLatin1String(fra)));
    }
    Abrir("VIV240");
    const QString pregunta = QString::fromUtf8(
        "Pregunta: ¿Revisar los códigos QR TicketBAI de los registros del entorno VIV240?\r\nSe "
        "vuelven a generar los que no coincidan con los datos de su factura.");
    QAction* prueba = ventana_->Item(QStringLiteral("Prueba1"));
    ASSERT_NE(prueba, nullptr);
    // Refused, nothing is touched.
    ui_->respuestas = {false};
    prueba->trigger();
    EXPECT_EQ(ui_->registro, QStringList{pregunta});
    EXPECT_EQ(Valor("select TBAI_QR from SII_TBAI_NROS where TBAI_NRO = 3"),
              "https://otra.example/QR?id=x");
    ui_->registro.clear();
    ui_->respuestas = {true, true};
    prueba->trigger();
    prueba->trigger();
    EXPECT_EQ(ui_->registro, (QStringList{pregunta, "Mensaje: 1 TBAIs corregidos.", pregunta,
                                          "Mensaje: 0 TBAIs corregidos."}));
    TIBQuery* q = dm_->IBDBProd()->GetDefaultROQuery();
    q->SetSQLText(QStringLiteral("select TBAI_QR, TBAI_QR_IMG from SII_TBAI_NROS where "
                                 "COD_ENTORNO = 'VIV240' and TBAI_NRO = 3"));
    q->Open();
    const QString nueva = TbaiUrlQr(base, QStringLiteral("TBAI-B00000000-060324-0000000000000-001"),
                                    QStringLiteral("T"), QStringLiteral("T-0003"), 12.10, false);
    EXPECT_EQ(q->FieldByName(QStringLiteral("TBAI_QR"))->AsString(), nueva);
    EXPECT_EQ(q->FieldByName(QStringLiteral("TBAI_QR_IMG"))->AsBytes(), ImagenQr(nueva));
    q->Close();
    TearDown();
    SetUp();

    Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(ErrorOf([&] { ventana_->Prueba1Click(); }),
              QString::fromUtf8("La corrección de los códigos QR TicketBAI no se puede usar en "
                                "modo Verifactu."));
    EXPECT_TRUE(ui_->registro.isEmpty());
}

// The about box shows the environment's software data; the responsible declaration opens its
// document, and a link of another kind than http, https or file is refused.
TEST_F(FormPrincipalTest, DeclarationDocument) {
    Sql("update SII_ENTORNO set COD_DOC_DECL_RESP = 'DR' where CODIGO = 'VERIFACTU_PRUEBA'");
    Sql("insert into DOC_PERFIL (NRO_DOC, ENLACE) values ('DR', 'javascript:alert(1)')");
    Abrir("VERIFACTU_PRUEBA");
    EXPECT_EQ(ErrorOf([&] { ventana_->MIAyudaDeclRespClick(); }),
              "Enlace no admitido: javascript:alert(1)");
    EXPECT_TRUE(ui_->registro.isEmpty());
    TearDown();
    SetUp();

    Sql("update DOC_PERFIL set ENLACE = 'https://example.invalid/dr.pdf' where NRO_DOC = 'DR'");
    Abrir("VERIFACTU_PRUEBA");
    ventana_->MIAyudaDeclRespClick();
    EXPECT_EQ(ui_->registro, QStringList{"Url: https://example.invalid/dr.pdf"});
    TearDown();
    SetUp();

    // The document kept in the database is saved as a PDF file and opened; when the system has
    // no program to open it, the user is told where the file lies.
    const QByteArray pdf("%PDF-1.4 declaracion\n%%EOF\n");
    ExecSql(db_, "update DOC_PERFIL set ENLACE = null, DOCUMENTO = :D where NRO_DOC = 'DR'",
            [&](TIBSQL& q) { q.ParamByName("D").SetAsBytes(pdf); });
    Abrir("VERIFACTU_PRUEBA");
    for (const bool abre : {true, false}) {
        SCOPED_TRACE(abre);
        ui_->registro.clear();
        ui_->lanzamientos = {abre};
        ventana_->MIAyudaDeclRespClick();
        ASSERT_FALSE(ui_->registro.isEmpty());
        const QString url = ui_->registro.first();
        ASSERT_TRUE(url.startsWith("Url: file://")) << url.toStdString();
        const QString fichero = QUrl(url.mid(5)).toLocalFile();
        QFile f(fichero);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << fichero.toStdString();
        EXPECT_EQ(f.readAll(), pdf);
        f.close();
        if (abre)
            EXPECT_EQ(ui_->registro.size(), 1);
        else
            EXPECT_EQ(ui_->registro.mid(1),
                      QStringList{QString::fromUtf8("Mensaje: No se puede abrir el documento con "
                                                    "los programas del sistema. Está guardado en "
                                                    "el fichero ") +
                                  fichero});
        QFile::remove(fichero);
    }
}

} // namespace
