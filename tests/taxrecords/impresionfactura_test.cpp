// The printed issued invoice, as the customer gets it: one invoice of each kind of the demo
// company is confirmed into its chain (TicketBAI or Verifactu) and printed through the invoice's
// report to a PDF, which poppler reads back as a person would: pdftotext for the texts (issuer,
// customer, kind, breakdown by rate, totals that add up, the TicketBAI identifier or the
// "VERI*FACTU" legend), pdftoppm and zbarimg for the QR code (the stored address, its symbol
// between 30 and 40 mm at error-correction level M), pdfimages for the logo that "Imp. logos"
// switches.
#include "taxrecords/books/formfacturaemitida.h"
#include "ventanas.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "datasets/qelquery.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/report/frpreview.h"
#include "platform/report/frprint.h"
#include "platform/ui/uiservice.h"
#include "support/qeldbrows.h"
#include "support/qrsymbol.h"
#include "support/spinefixture.h"
#include "support/testcerts.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/enviohoja.h"
#include "taxrecords/sending/formenvio.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"
#include "webservices/signsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

QString U(const char* t) {
    return QString::fromUtf8(t);
}

// A program's standard output; empty when it could not run or failed.
QString Programa(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// An amount as the print shows it: thousands "." and decimals "," (two, or up to two for a
// rate).
QString Importe(double v, bool tipo = false) {
    QString t = QString::number(std::abs(v), 'f', 2);
    if (tipo) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    QString entero = t.section(QLatin1Char('.'), 0, 0);
    const QString dec = t.contains(QLatin1Char('.')) ? t.section(QLatin1Char('.'), 1) : QString();
    for (qsizetype i = entero.size() - 3; i > 0; i -= 3)
        entero.insert(i, QLatin1Char('.'));
    return (v < 0 ? QStringLiteral("-") : QString()) + entero +
           (dec.isEmpty() ? QString() : QStringLiteral(",") + dec);
}

// An amount of the print read back.
double Leer(QString t) {
    t.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
    return t.toDouble();
}

// One kind of invoice of the demo company and what its print must say of it.
struct Clase {
    const char* nombre;
    const char* entorno;
    const char* factura;
    QStringList textos;
};

const char* const kTicketBai = "VIV240";
const char* const kVerifactu = "VERIFACTU_PRUEBA";

const std::vector<Clase>& Clases() {
    static const std::vector<Clase> c = {
        {"con productos y tres tipos",
         kTicketBai,
         "T-0001",
         {U("Factura T-0001"), U("Cliente Primero, S.A."), U("NIF: A48123459"), U("Papel A4, caja"),
          U("Tipo de factura: F1")}},
        {"exenta",
         kTicketBai,
         "K-0001",
         {U("Exenta (E1): Exenta por el artículo 20"), U("Curso de formación")}},
        {"no sujeta, cliente extranjero",
         kTicketBai,
         "K-0002",
         {U("No sujeta (N2)"), U("NIF-IVA (Francia): FR40303265045"), U("Importe no sujeto")}},
        {"rectificativa por diferencias",
         kTicketBai,
         "K-0003",
         {U("Factura rectificativa K-0003"),
          U("Rectifica la factura T-0002 de 06/03/2024, por diferencias.")}},
        {"rectificativa por sustitución",
         kTicketBai,
         "K-0004",
         {U("Factura rectificativa K-0004"),
          U("Rectifica la factura K-0001 de 07/03/2024, por sustitución.")}},
        {"simplificada",
         kTicketBai,
         "K-0005",
         {U("Factura K-0005"), U("Tipo de factura: F2 - Factura simplificada (ticket)")}},
        {"sustitutiva de simplificada",
         kTicketBai,
         "K-0006",
         {U("Sustituye a la factura simplificada K-0005 de 08/03/2024.")}},
        {"régimen especial, arrendamiento de un local",
         kTicketBai,
         "K-0007",
         {U("Fecha de operación: 01/03/2024"),
          U("Inmueble: referencia catastral 9872023VH5797S0001WX. Situación: 1 - En territorio "
            "español, salvo País Vasco y Navarra, con referencia catastral.")}},
        {"varios destinatarios",
         kTicketBai,
         "K-0008",
         {U("Ana Núñez, NIF: 44556677L"), U("Jon Etxeberria, NIF: 12345678Z")}},
        {"emitida por tercero",
         kTicketBai,
         "K-0009",
         {U("Factura expedida por un tercero: Gestoría Facturadora, S.L. (NIF B01234566)")}},
        {"emitida por el destinatario",
         kTicketBai,
         "K-0010",
         {U("Factura expedida por el destinatario.")}},
        {"verifactu", kVerifactu, "V-0002", {U("Factura V-0002"), U("NIF: 44556677L")}},
        {"verifactu simplificada",
         kVerifactu,
         "V-0003",
         {U("Factura V-0003"), U("Tipo de factura: F2 - Factura simplificada (ticket)")}},
    };
    return c;
}

class ImpresionFacturaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadOpenSSLProviders();
        TQelFirmaCK::SetSigningClock(&FixedSigningTime);
    }
    static void TearDownTestSuite() { TQelFirmaCK::SetSigningClock(nullptr); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        cert_.SetFileName(TestCerts::Get().ModernP12());
        cert_.SetPassword(TestCerts::Password());
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegisterFrameworkForms();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosVentas();
        guardados_ = frDialogs();
        frDialogs().PrintDialog = [this](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf_);
            return true;
        };
    }
    void TearDown() override {
        frDialogs() = guardados_;
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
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
    }
    // The committed rows of a statement, columns joined by "|", NULL as "", rows by ";".
    QStringList Filas(const QString& sql) {
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        return ListaFilas(db, sql, QString());
    }
    // Confirms the demo invoices of an environment into its chain, as the window's worker does.
    // Runs `hacer` for each invoice with the workers' context of the environment, committing
    // after each.
    template <class F> void PorFactura(const char* entorno, const QStringList& facturas, F hacer) {
        TModoPendrel modo;
        TQelDB db(db_.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TEntornoPendrel env(db, modo, QStringLiteral("PENDREL"), QStringLiteral("1.0"));
        env.CargarEntorno(QString::fromLatin1(entorno));
        TContextoEnvio c;
        c.Db = &db;
        c.Entorno = &env;
        c.Modo = &modo;
        c.CertFirma = &cert_;
        for (const QString& nro : facturas) {
            hacer(c.Facturas(), db.RWTransaction(), nro);
            if (db.RWTransaction()->Active())
                db.RWTransaction()->Commit();
        }
    }
    void Confirmar(const char* entorno, const QStringList& facturas) {
        PorFactura(entorno, facturas, [](const auto& c, TIBTransaction* t, const QString& nro) {
            TFormFacturaEmitida::Confirmar(c, t, QStringLiteral("P"), nro, -1);
        });
    }
    void Anular(const char* entorno, const QStringList& facturas) {
        PorFactura(entorno, facturas, [](const auto& c, TIBTransaction* t, const QString& nro) {
            QString r1, r2;
            TFormFacturaEmitida::Anular(c, t, QStringLiteral("P"), nro, false, false, false, r1, r2,
                                        -1);
        });
    }
    // Prints an invoice through its report, as the print of the query and report form does
    // once every parameter has its value; the PDF's path.
    QString Imprimir(const QString& nro) {
        pdf_ = dir_.filePath(nro + QStringLiteral(".pdf"));
        QPointer<TFormConsulta> f = GenFormConsulta(
            ventana_.data(), QStringLiteral("FACTURA_EMITIDA"),
            QStringLiteral("TIPO_REG=P;NRO_FACTURA=") + nro +
                QStringLiteral(";AUTO_IMPRIMIR=S;IMPRESORA=No existe;AUTO_CIERRE=S"),
            {}, false, nullptr);
        EXPECT_FALSE(f.isNull());
        QDeadlineTimer limite(30000);
        while (!(QFile::exists(pdf_) && f.isNull()) && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return QFile::exists(pdf_) ? pdf_ : QString();
    }

    // The invoice in the program's print preview, at the page's width, as the user sees it; saved
    // to `png`.
    void Previsualizar(const QString& nro, const QString& png) {
        bool hecho = false;
        frDialogs().ShowPreview = [&](TfrReport& report, QWidget* parent) {
            TfrPreview preview(&report, parent);
            preview.resize(1000, 1100);
            preview.show();
            preview.ZoomPageWidth();
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            preview.grab().save(png);
            hecho = true;
        };
        QPointer<TFormConsulta> f =
            GenFormConsulta(ventana_.data(), QStringLiteral("FACTURA_EMITIDA"),
                            QStringLiteral("TIPO_REG=P;NRO_FACTURA=") + nro +
                                QStringLiteral(";AUTO_PRELIMINAR=S;AUTO_CIERRE=S"),
                            {}, false, nullptr);
        QDeadlineTimer limite(30000);
        while (!(hecho && f.isNull()) && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        frDialogs().ShowPreview = guardados_.ShowPreview;
    }

    TestDatabase db_;
    QTemporaryDir dir_;
    SpineEnv env_;
    TQelCert cert_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TfrDialogs guardados_;
    QString pdf_;
};

// Every kind of invoice prints as an invoice: its kind and parties, one breakdown line for each
// rate with its base, rate and quota (and the causes of exempt and not-subject lines), totals
// that add up to the invoice's total, and the chained record's QR at the authorities' size
// with the TicketBAI identifier above it or the "VERI*FACTU" legend beside it.
TEST_F(ImpresionFacturaTest, EveryKindOfInvoicePrintsAsASpanishInvoice) {
    for (const char* entorno : {kTicketBai, kVerifactu}) {
        QStringList facturas;
        for (const Clase& c : Clases())
            if (QLatin1String(c.entorno) == QLatin1String(entorno))
                facturas << QLatin1String(c.factura);
        Confirmar(entorno, facturas);
    }
    Abrir(kTicketBai);
    for (const Clase& c : Clases()) {
        SCOPED_TRACE(c.nombre);
        const QString nro = QLatin1String(c.factura);
        const bool verifactu = QLatin1String(c.entorno) == QLatin1String(kVerifactu);
        const QStringList registro = Filas(
            "select n.TBAI_ID, n.TBAI_QR, e.TITULAR_NIF, cast(f.IMPORTE_TOTAL as varchar(20)) "
            "from SII_FAC_VTA f "
            "join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO "
            "join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO where f.TIPO_REG = 'P' and "
            "f.NRO_FACTURA = '" +
            nro + "'");
        ASSERT_EQ(registro.size(), 1) << "confirmed with its chained record";
        const QStringList r = registro.first().split(u'|');
        const QString id = r[0], url = r[1], nif = r[2];
        const double total = r[3].toDouble();

        const QString pdf = Imprimir(nro);
        ASSERT_FALSE(pdf.isEmpty()) << S(ui_->registro.join(u'\n'));
        // pdftotext gives the font's ligatures (fi, fl, ...) as single characters; a signature
        // excerpt in the identifier may hold any of them.
        const auto sinLigaduras = [](QString t) {
            static const char* const kLigaduras[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
            for (int i = 0; i < 7; ++i)
                t.replace(QChar(0xFB00 + i), QLatin1String(kLigaduras[i]));
            return t;
        };
        const QString texto = sinLigaduras(
            Programa(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, "-"}));
        ASSERT_FALSE(texto.isEmpty());
        const QStringList lineas = texto.split(u'\n');
        // The texts in reading order, words one space apart (the layout spreads large ones).
        const QString plano =
            sinLigaduras(Programa(QStringLiteral("pdftotext"), {pdf, "-"}).replace(u'\n', u' '));
        for (const QString& t : c.textos)
            EXPECT_TRUE(plano.contains(t)) << S(t) << " in\n" << S(plano);
        EXPECT_TRUE(plano.contains(QStringLiteral("NIF: ") + nif)) << "the issuer";
        // A lease names each of its properties, and no other invoice speaks of one.
        EXPECT_EQ(plano.count(U("Inmueble: ")),
                  Filas("select 1 from SII_FAC_VTA_INMUEBLE where TIPO_REG = 'P' and "
                        "NRO_FACTURA = '" +
                        nro + "'")
                      .size());

        // The TicketBAI identifier on a line of its own above the QR; the Verifactu legend.
        if (verifactu) {
            EXPECT_TRUE(texto.contains(U("VERI*FACTU")));
            EXPECT_FALSE(texto.contains(id)) << "no TicketBAI identifier on a Verifactu invoice";
        } else {
            ASSERT_TRUE(id.startsWith(U("TBAI-"))) << S(id);
            EXPECT_EQ(texto.count(id), 1) << S(texto);
            EXPECT_FALSE(texto.contains(U("VERI*FACTU")));
        }

        // One breakdown line for each line of the invoice's breakdown.
        const QStringList desglose =
            Filas("select cast(coalesce(NOSUJ_IMPORTE, BASE_IMPONIBLE) as varchar(20)), "
                  "cast(NOEX_TIPO_IMPOSITIVO as varchar(20)), "
                  "cast(NOEX_CUOTA_REPERCUTIDA as varchar(20)), coalesce('Exenta (' || "
                  "EXENTA_CAUSA || ')', 'No sujeta (' "
                  "|| NOSUJ_CAUSA || ')', 'IVA') from SII_FAC_VTA_DGL where TIPO_REG = 'P' and "
                  "NRO_FACTURA = '" +
                  nro + "' order by NRO_LINEA");
        ASSERT_FALSE(desglose.isEmpty());
        for (const QString& d : desglose) {
            const QStringList v = d.split(u'|');
            QString patron = QRegularExpression::escape(v[3]) + QStringLiteral(".*\\s") +
                             QRegularExpression::escape(Importe(v[0].toDouble()));
            if (!v[1].isEmpty())
                patron += QStringLiteral("\\s+") +
                          QRegularExpression::escape(Importe(v[1].toDouble(), true)) +
                          QStringLiteral("\\s+") +
                          QRegularExpression::escape(Importe(v[2].toDouble()));
            const QRegularExpression linea(QStringLiteral("^\\s*") + patron +
                                           QStringLiteral("\\s*$"));
            EXPECT_EQ(lineas.filter(linea).size(), 1) << S(patron) << " in\n" << S(texto);
        }

        // Totals that add up to the invoice's total.
        const auto total_de = [&](const char* etiqueta) {
            const QRegularExpression e(U(etiqueta) + QStringLiteral("\\s+(-?[0-9.]+,[0-9]{2})"));
            const auto m = e.match(texto);
            return m.hasMatch() ? Leer(m.captured(1)) : 0.0;
        };
        const double base = total_de("Base imponible"), cuota = total_de("Cuota IVA"),
                     nosuj = total_de("Importe no sujeto"),
                     recargo = total_de("Recargo de equivalencia"),
                     impreso = total_de("Total factura");
        EXPECT_NEAR(impreso, total, 0.001);
        EXPECT_NEAR(base + cuota + nosuj + recargo, impreso, 0.001)
            << base << " + " << cuota << " + " << nosuj << " + " << recargo;
        EXPECT_TRUE(texto.contains(Importe(total) + U(" €")));

        // The QR reads back as the stored address; its symbol is between 30 and 40 mm.
        Programa(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("300"),
                  QStringLiteral("-singlefile"), pdf, dir_.filePath(nro)});
        const QImage pagina(dir_.filePath(nro + QStringLiteral(".png")));
        ASSERT_FALSE(pagina.isNull());
        // With QEL_CAPTURAS naming a folder, the printed page is kept there as a person sees it.
        // and in the print preview.
        if (const QByteArray capturas = qgetenv("QEL_CAPTURAS"); !capturas.isEmpty()) {
            const QDir carpeta(QString::fromLocal8Bit(capturas));
            pagina.save(
                carpeta.filePath(QStringLiteral("factura_") + nro + QStringLiteral(".png")));
            Previsualizar(nro, carpeta.filePath(QStringLiteral("preliminar_") + nro +
                                                QStringLiteral(".png")));
        }
        EXPECT_EQ(Programa(QStringLiteral("zbarimg"),
                           {QStringLiteral("--quiet"), dir_.filePath(nro + QStringLiteral(".png"))})
                      .trimmed(),
                  U("QR-Code:") + url);
        // The QR's picture, 44 mm square at the top of the page, centred.
        const double px = 300 / 25.4;
        const QImage zona = pagina.copy(QRectF(83 * px, 17 * px, 44 * px, 44 * px).toAlignedRect());
        const TQrLeido qr = LeerQr(zona);
        EXPECT_EQ(qr.texto, url);
        int x0 = zona.width(), x1 = -1;
        for (int y = 0; y < zona.height(); ++y)
            for (int x = 0; x < zona.width(); ++x)
                if (qGray(zona.pixel(x, y)) < 128) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
        const double lado = (x1 - x0 + 1) / px;
        EXPECT_GE(lado, 30.0);
        EXPECT_LE(lado, 40.0);
        EXPECT_GE(qr.margen, 4.0) << "its quiet zone";
        EXPECT_EQ(qr.nivel, 'M') << "the error-correction level the tax services ask for";
    }
}

// The print of the issued-invoice window asks for "Imp. logos": the company's logo prints with
// it on and is left out with it off; the invoice's QR prints either way.
TEST_F(ImpresionFacturaTest, TheWindowsPrintLeavesTheLogoOutWhenImpLogosIsOff) {
    Confirmar(kTicketBai, {QStringLiteral("T-0001")});
    Abrir(kTicketBai);
    auto* f = qobject_cast<TFormFacturaEmitida*>(AbrirFormulario(
        ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); }, 0,
        QString()));
    ASSERT_NE(f, nullptr);
    Procesar();
    ASSERT_TRUE(
        f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("T-0001")), {}));
    for (const char* logo : {"S", "N"}) {
        SCOPED_TRACE(logo);
        pdf_ = dir_.filePath(QStringLiteral("logo_%1.pdf").arg(QLatin1String(logo)));
        f->EjecutarInforme(true);
        Procesar();
        const auto formularios = TQelFormBase::Formularios();
        ASSERT_FALSE(formularios.isEmpty());
        QPointer<TFormConsulta> c = qobject_cast<TFormConsulta*>(formularios.last());
        ASSERT_FALSE(c.isNull());
        ASSERT_FALSE(c->TablasParams().isEmpty());
        TQelMemoryTable* params = c->TablasParams().first();
        TField* campo = params->FindField(QStringLiteral("IMP_LOGO"));
        ASSERT_NE(campo, nullptr);
        EXPECT_EQ(S(campo->AsString()), "S") << "on unless the user says otherwise";
        if (params->State() == dsBrowse)
            params->Edit();
        campo->SetAsString(QLatin1String(logo));
        params->Post();
        c->BtnAceptarClick();
        c->EjecutarInforme(true);
        ASSERT_TRUE(QFile::exists(pdf_)) << S(ui_->registro.join(u'\n'));
        // pdfimages lists one image a line below its two header lines.
        const QStringList imagenes =
            Programa(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf_})
                .split(u'\n', Qt::SkipEmptyParts)
                .mid(2);
        EXPECT_EQ(imagenes.size(), QLatin1String(logo) == QLatin1String("S") ? 2 : 1)
            << S(imagenes.join(u'\n'));
        EXPECT_TRUE(Programa(QStringLiteral("pdftotext"), {pdf_, "-"}).contains(U("TBAI-")));
        delete c->Ventana();
        Procesar();
    }
}

// A copy of an annulled invoice carries the mark "ANULADA"; the others carry none.
TEST_F(ImpresionFacturaTest, AnAnnulledInvoiceReprintsMarkedAsAnnulled) {
    Confirmar(kTicketBai, {QStringLiteral("T-0001"), QStringLiteral("T-0002")});
    Anular(kTicketBai, {QStringLiteral("T-0001")});
    ASSERT_EQ(Filas("select NRO_FACTURA, ANULADO from SII_FAC_VTA where NRO_FACTURA in "
                    "('T-0001', 'T-0002') order by 1"),
              (QStringList{"T-0001|S", "T-0002|N"}));
    Abrir(kTicketBai);
    for (const auto& [nro, anulada] : {std::pair{"T-0001", true}, std::pair{"T-0002", false}}) {
        SCOPED_TRACE(nro);
        const QString pdf = Imprimir(QLatin1String(nro));
        ASSERT_FALSE(pdf.isEmpty()) << S(ui_->registro.join(u'\n'));
        const QString texto = Programa(QStringLiteral("pdftotext"), {pdf, "-"});
        ASSERT_TRUE(texto.contains(QLatin1String(nro)));
        EXPECT_EQ(texto.contains(U("ANULADA")), anulada) << S(texto);
        if (const QByteArray capturas = qgetenv("QEL_CAPTURAS"); !capturas.isEmpty() && anulada)
            Programa(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                      QStringLiteral("-singlefile"), pdf,
                      QDir(QString::fromLocal8Bit(capturas)).filePath(QStringLiteral("anulada"))});
    }
}

} // namespace
