// The report extension on the report engine: the functions CHR and ORD on Windows-1252 codes,
// "PAGEDOC#" over copies of a document, the picture commands CODIGOBARRA and LOAD, and how the
// helper hooks and gives back a report's events.
#include "framework_ui/reports/qelreporthelper.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"
#include "support/pngtrozos.h"
#include "support/qrsymbol.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

// What zbarimg reads in a picture ("QR-Code:<text>" lines), empty when nothing.
QString Leer(const QImage& img, const QTemporaryDir& dir) {
    const QString f = dir.filePath(QStringLiteral("simbolo.png"));
    img.save(f);
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), f});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Extension : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterReportExtension();
        datos_ = std::make_unique<TMemDataSet>();
        datos_->FieldDefs().Add(QStringLiteral("COPIA"), ftInteger);
        datos_->FieldDefs().Add(QStringLiteral("TEXTO"), ftString, 200);
        datos_->CreateDataSet();
        report_.SetDataSet(QStringLiteral("frDatos"), datos_.get());
    }
    // Runs a one-band template whose picture holds `comando`; the picture's memo and image.
    std::pair<QString, QImage> Picture(const QString& comando, const char* texto = "valor") {
        datos_->EmptyTable();
        datos_->AppendRecord({1, S(texto)});
        report_.LoadFromString(
            QStringLiteral("<report><band type=\"MasterData\" height=\"40\" dataset=\"frDatos\">"
                           "<picture name=\"P\" width=\"30\" height=\"30\"><text/></picture>"
                           "</band></report>"));
        report_.Template().Bands[0]->Views[0]->Memo = QStringList{comando};
        report_.PrepareReport();
        const TfrPreparedObject& o = report_.PreparedPages().at(0).Objects.at(0);
        return {o.Text, o.Picture};
    }
    QString Memo(const QString& comando) {
        try {
            return Picture(comando).first;
        } catch (const Exception& e) {
            return QStringLiteral("! ") + e.Message();
        }
    }

    std::unique_ptr<TMemDataSet> datos_;
    TfrReport report_;
    TQelLRHelper helper_{nullptr, &report_};
};

TEST_F(Extension, ChrAndOrdWorkOnWindows1252Codes) {
    const struct {
        const char* expr;
        const char* valor;
    } casos[] = {
        {"CHR(65)", "A"},       {"CHR(321)", "A"},      {"chr(64+1)", "A"},
        {"CHR(241)", "ñ"},      {"CHR(128)", "€"},      {"ORD('A')", "65"},
        {"ORD('ñ')", "241"},    {"ORD('€')", "128"},    {"ORD(CHR(241))", "241"},
        {"CHR(ORD('Ñ'))", "Ñ"}, {"ORD('x'+'')", "120"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(frValueText(report_.Calc(S(c.expr))), S(c.valor)) << c.expr;
    // Every code goes there and back (the five Windows-1252 leaves undefined included).
    for (int n = 1; n < 256; ++n)
        EXPECT_EQ(VarToInt(report_.Calc(QStringLiteral("ORD(CHR(%1))").arg(n))), n) << n;
    const struct {
        const char* expr;
        const char* mensaje;
    } errores[] = {
        {"CHR('x')", "ORD('x'): Parámetro no es numérico."},
        {"CHR(1.5)", "ORD(1.5): Parámetro no es numérico."},
        {"ORD('')", "ORD espera un string de longitud 1 ()."},
        {"ORD('ab')", "ORD espera un string de longitud 1 (ab)."},
        {"ORD('ā')", "ORD espera un string de longitud 1 (ā)."},
    };
    for (const auto& e : errores) {
        try {
            report_.Calc(S(e.expr));
            ADD_FAILURE() << e.expr;
        } catch (const Exception& ex) {
            EXPECT_EQ(ex.Message(), S(e.mensaje));
        }
    }
    bool descrita = false;
    for (const TfrFunctionDesc& d : frFunctionDescriptions())
        descrita = descrita || d.Description == S("ORD(<String of length 1>)/Returns ascii "
                                                  "number for character.");
    EXPECT_TRUE(descrita);
}

TEST_F(Extension, PageDocNumbersThePagesOfEachCopyFromOne) {
    for (int c = 1; c <= 2; ++c)
        for (int i = 1; i <= 50; ++i)
            datos_->AppendRecord({c, QStringLiteral("linea %1").arg(i)});
    report_.LoadFromString(S(R"(<report>
      <band type="PageHeader" height="8"><memo width="100">Pag [PAGEDOC#]/[PAGE#] [pagedoc#]</memo></band>
      <band type="GroupHeader" height="6" groupCondition="[frDatos.COPIA]"><memo width="50">Copia [COPIA]</memo></band>
      <band type="MasterData" height="6" dataset="frDatos"><memo width="50">[TEXTO]</memo></band>
      <band type="GroupFooter" height="6" forceNewPage="1" groupCondition="[frDatos.COPIA]"><memo width="50">fin</memo></band>
    </report>)"));
    QStringList pedidos;
    // The report's own value handler (saved by the helper) still answers what it is asked.
    helper_.SetFRReport(nullptr);
    report_.OnGetValue = [&](const QString& n, Variant& v) {
        pedidos << n;
        if (n == QLatin1String("pagedoc#"))
            v = Variant(QStringLiteral("x"));
    };
    helper_.SetFRReport(&report_);
    ASSERT_TRUE(report_.PrepareReport());
    QStringList cabeceras;
    for (const TfrPreparedPage& p : report_.PreparedPages())
        cabeceras << p.Objects.front().Text;
    EXPECT_EQ(cabeceras, (QStringList{"Pag 1/1 x", "Pag 2/2 x", "Pag 1/3 x", "Pag 2/4 x"}));
    EXPECT_TRUE(pedidos.contains(QStringLiteral("PAGEDOC#")));
    // Without a copy band the count runs over the whole document.
    report_.Template().Bands[3]->GroupCondition = QStringLiteral("[frDatos.OTRA]");
    ASSERT_TRUE(report_.PrepareReport());
    EXPECT_EQ(report_.PreparedPages().back().Objects.front().Text, QStringLiteral("Pag 4/4 x"));
}

// A code view of metres (its template read by other means than the checked text) still gets an
// image of bounded size that reads back, not a request for gigabytes.
TEST_F(Extension, ABarCodeOfAHugeViewGetsABoundedImage) {
    QTemporaryDir dir;
    datos_->EmptyTable();
    datos_->AppendRecord({1, S("hola")});
    report_.LoadFromString(
        QStringLiteral("<report><band type=\"MasterData\" height=\"40\" dataset=\"frDatos\">"
                       "<picture name=\"P\" width=\"30\" height=\"30\"><text/></picture>"
                       "</band></report>"));
    TfrView& v = *report_.Template().Bands[0]->Views[0];
    v.Memo = QStringList{QStringLiteral("CODIGOBARRA:[frDatos.TEXTO],QR")};
    for (const QRectF& r : {QRectF(0, 0, 9000, 9000), QRectF(0, 0, 9000, 20)}) {
        v.Rect = r;
        ASSERT_TRUE(report_.PrepareReport());
        const QImage img = report_.PreparedPages().at(0).Objects.at(0).Picture;
        ASSERT_FALSE(img.isNull());
        EXPECT_LE(std::max(img.width(), img.height()), 2362);
        if (r.height() > 1000) {
            EXPECT_EQ(img.size(), QSize(2362, 2362));
            EXPECT_EQ(Leer(img, dir), QStringLiteral("QR-Code:hola"));
        }
    }
}

TEST_F(Extension, PictureCommandsDrawCodesAndLoadFiles) {
    QTemporaryDir dir;
    const QString url = S("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&"
                          "numserie=T-0001&fecha=05-03-2024&importe=2140.60");
    const QByteArray urlBytes = url.toUtf8();
    auto [memo, qr] =
        Picture(QStringLiteral("codigobarra:[frDatos.TEXTO],qr"), urlBytes.constData());
    EXPECT_TRUE(memo.isEmpty());
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.size(), QSize(354, 354)); // 30 mm at 300 dpi
    EXPECT_EQ(Leer(qr, dir), QStringLiteral("QR-Code:") + url);
    // The bracket form, ";" between the arguments, a bare value.
    EXPECT_EQ(Leer(Picture(QStringLiteral("CODIGOBARRA( hola ; QR )\n")).second, dir),
              QStringLiteral("QR-Code:hola"));
    for (const char* tipo : {"MICROQR", "AZTEC", "DATAMATRIX"})
        EXPECT_FALSE(
            Picture(QStringLiteral("CODIGOBARRA:abc,") + QLatin1String(tipo)).second.isNull())
            << tipo;

    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString fichero = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(png.save(fichero));
    auto [memoLoad, cargada] = Picture(QStringLiteral("LOAD:") + fichero);
    EXPECT_TRUE(memoLoad.isEmpty());
    EXPECT_EQ(cargada.pixel(0, 0), QColor(Qt::red).rgb());

    // A file whose picture would take gigabytes is not decoded: the view says why.
    const QString enorme = dir.filePath(QStringLiteral("enorme.png"));
    {
        QFile f(enorme);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngtrozos::Cabecera(30000, 30000));
    }
    auto [memoEnorme, nada] = Picture(QStringLiteral("LOAD:") + enorme);
    EXPECT_TRUE(nada.isNull());
    EXPECT_EQ(memoEnorme, enorme + S(": La imagen es demasiado grande: 30000 x 30000 píxeles "
                                     "ocupan 3434 MB en memoria y se admiten como mucho 128 MB."));

    const QString falta = dir.filePath(QStringLiteral("falta.png"));
    const struct {
        QString comando;
        QString memo;
    } casos[] = {
        {QStringLiteral("LOAD( ") + falta + QStringLiteral(" )"), falta + S(" no existe")},
        {S("Hola"), S("Hola")},               // no command: left as it is
        {S("CODIGOBARRA:   ,QR"), QString()}, // blank value: nothing drawn
        {S("CODIGOBARRA:[frDatos.COPIA]x,QR"),
         S("! No se puede encontrar el campo frDatos.COPIA]")},
        {S("CODIGOBARRA:[NOEXISTE],QR"), S("! No se puede encontrar el campo NOEXISTE")},
        {S("CODIGOBARRA:abc,EAN13"),
         S("! Tipo de código de barra desconocido (EAN13). Valores permitidos: QR, MICROQR, "
           "AZTEC o DATAMATRIX.")},
        {S("CODIGOBARRA:abc"), S("! Nro. de parámetros erróneo en el comando: CODIGOBARRA:abc")},
        {S("CODIGOBARRA:,QR"), S("! Nro. de parámetros erróneo en el comando: CODIGOBARRA:,QR")},
        {S("LOAD:a;b"), S("! Nro. de parámetros erróneo en el comando: LOAD:a;b")},
        {S("CODIGOBARRA"), S("! Comando erróneo: CODIGOBARRA")},
        {S("CODIGOBARRA-abc,QR"), S("! Comando erróneo: CODIGOBARRA-abc,QR")},
        {S("CODIGOBARRA(abc,QR"), S("! Comando erróneo: CODIGOBARRA(abc,QR")},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Memo(c.comando), c.memo) << c.comando.toStdString();
    EXPECT_TRUE(Picture(S("CODIGOBARRA:   ,QR")).second.isNull());
    // An empty field value leaves the picture empty.
    EXPECT_TRUE(Picture(S("CODIGOBARRA:[frDatos.TEXTO],QR"), "").second.isNull());

    // A memo is never examined.
    report_.LoadFromString(S("<report><band type=\"MasterData\" height=\"10\"><memo width=\"80\">"
                             "CODIGOBARRA:abc,EAN13</memo></band></report>"));
    ASSERT_TRUE(report_.PrepareReport());
    EXPECT_EQ(report_.PreparedPages()[0].Objects[0].Text, S("CODIGOBARRA:abc,EAN13"));
}

// A QR's kind may fix its error-correction level ("QR-M" for an invoice's chained record); the
// level is measured on the symbol's own format information, and an unknown level is an unknown
// kind.
// A picture LOAD names on every row (a logo, a photo per record) is decoded once per report and
// printed on every row: 200 rows print 200 pictures sharing one decoded picture, run after run.
// A file that cannot be drawn says why where the picture would have been.
TEST_F(Extension, LoadDecodesEachFileOncePerReport) {
    QTemporaryDir dir;
    QImage foto(1200, 900, QImage::Format_RGB32);
    foto.fill(qRgb(20, 120, 220));
    const QString fichero = dir.filePath(QStringLiteral("foto.jpg"));
    ASSERT_TRUE(foto.save(fichero, "JPG"));
    const QString roto = dir.filePath(QStringLiteral("roto.jpg"));
    {
        QFile f(roto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no es una imagen");
    }
    datos_->EmptyTable();
    for (int i = 0; i < 200; ++i)
        datos_->AppendRecord({i, fichero});
    datos_->AppendRecord({200, roto});
    report_.LoadFromString(
        QStringLiteral("<report><band type=\"MasterData\" height=\"40\" dataset=\"frDatos\">"
                       "<picture name=\"P\" width=\"30\" height=\"30\"><text/></picture>"
                       "</band></report>"));
    report_.Template().Bands[0]->Views[0]->Memo = QStringList{S("LOAD:[TEXTO]")};
    for (int vez = 0; vez < 2; ++vez) {
        ASSERT_TRUE(report_.PrepareReport());
        int impresas = 0;
        QSet<qint64> decodificadas;
        QStringList avisos;
        for (const TfrPreparedPage& p : report_.PreparedPages())
            for (const TfrPreparedObject& o : p.Objects) {
                if (o.Picture.isNull()) {
                    avisos << o.Text;
                    continue;
                }
                ++impresas;
                decodificadas << o.Picture.cacheKey();
                EXPECT_EQ(o.Picture.size(), foto.size());
            }
        EXPECT_EQ(impresas, 200);
        EXPECT_EQ(decodificadas.size(), 1);
        ASSERT_EQ(avisos.size(), 1);
        EXPECT_EQ(avisos[0],
                  roto + S(": La imagen no tiene un formato reconocible o está dañada."));
    }
}

TEST_F(Extension, AQrKindFixesItsErrorCorrectionLevel) {
    const QByteArray url = S("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&"
                             "numserie=V-0002&fecha=05-03-2024&importe=121.00")
                               .toUtf8();
    for (const char* kind : {"QR-L", "qr-m", "QR-Q", " QR-H "}) {
        SCOPED_TRACE(kind);
        const QImage img =
            Picture(S("CODIGOBARRA:[frDatos.TEXTO],") + QLatin1String(kind), url.constData())
                .second;
        ASSERT_FALSE(img.isNull());
        const TQrLeido qr = LeerQr(img);
        EXPECT_EQ(qr.texto, QString::fromUtf8(url));
        EXPECT_EQ(qr.nivel, QString::fromLatin1(kind).trimmed().toUpper().back().toLatin1());
    }
    for (const char* kind : {"QR-X", "QR-", "QR-MM", "MICROQR-M"})
        EXPECT_EQ(Memo(S("CODIGOBARRA:abc,") + QLatin1String(kind)),
                  S("! Tipo de código de barra desconocido (") + QLatin1String(kind) +
                      S("). Valores permitidos: QR, MICROQR, AZTEC o DATAMATRIX."))
            << kind;
}

TEST(ReportHelper, BindsOnceAndGivesTheHandlersBack) {
    RegisterReportExtension();
    TfrReport uno, dos;
    int propios = 0;
    uno.OnBeginPage = [&](int) { ++propios; };
    auto helper = std::make_unique<TQelLRHelper>(nullptr, &uno);
    helper->SetFRReport(&uno); // the same report again: hooked once
    uno.LoadFromString(S("<report><band type=\"PageHeader\" height=\"5\"><memo>[PAGEDOC#]</memo>"
                         "</band><band type=\"ReportSummary\"/></report>"));
    ASSERT_TRUE(uno.PrepareReport());
    EXPECT_EQ(propios, 1);
    EXPECT_EQ(uno.PreparedPages()[0].Objects[0].Text, QStringLiteral("1"));
    helper->SetFRReport(&dos);
    EXPECT_EQ(helper->FRReport(), &dos);
    ASSERT_TRUE(uno.PrepareReport());
    EXPECT_EQ(propios, 2);
    EXPECT_EQ(uno.PreparedPages()[0].Objects[0].Text, QString()); // no longer hooked
    EXPECT_TRUE(bool(dos.OnGetValue));
    helper.reset();
    EXPECT_FALSE(bool(dos.OnGetValue)); // its own (none) is back
    // A report that goes away leaves the helper unbound.
    auto tres = std::make_unique<TfrReport>();
    TQelLRHelper otro(nullptr, tres.get());
    tres.reset();
    EXPECT_EQ(otro.FRReport(), nullptr);
}

} // namespace
