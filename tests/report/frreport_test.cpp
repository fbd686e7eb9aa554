// The report engine: expressions, bands over datasets and pages, events, the stored template,
// the exports read back (the PDF through poppler's pdftotext, pdftoppm and pdfinfo), printing
// through the print dialog's hook, the preview and the designer.
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frdesigner.h"
#include "platform/report/frexport.h"
#include "platform/report/frpreview.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"
#include "support/pngtrozos.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

// Runs a program; its standard output (empty when it failed to run).
QString Programa(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString Leer(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A list: page header with the page number, one row per record, a footer with the total.
const char* const kLista = R"(<report title="Lista" pageWidth="210" pageHeight="297">
  <band type="PageHeader" height="10">
    <memo left="0" top="0" width="100" height="6" bold="1">Lista de prueba</memo>
    <memo left="150" top="0" width="40" height="6" align="right">Página [PAGE#]</memo>
  </band>
  <band type="MasterData" height="6" dataset="Lineas">
    <memo left="0" top="0" width="20" height="5">[LINE#]</memo>
    <memo left="20" top="0" width="30" height="5">[Lineas."CODIGO"]</memo>
    <memo left="60" top="0" width="80" height="5">[NOMBRE]</memo>
    <memo left="150" top="0" width="40" height="5" align="right" format="#,##0.00">[IMPORTE]</memo>
  </band>
  <band type="MasterFooter" height="8">
    <memo left="0" top="1" width="60" height="5">Fin de la lista</memo>
  </band>
  <band type="PageFooter" height="8">
    <memo left="0" top="0" width="100" height="5">Pie [PAGE#]</memo>
  </band>
</report>)";

class Informe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        datos_ = std::make_unique<TMemDataSet>();
        datos_->FieldDefs().Add(QStringLiteral("CODIGO"), ftString, 10);
        datos_->FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
        datos_->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
        datos_->FieldDefs().Add(QStringLiteral("COPIA"), ftInteger);
        datos_->CreateDataSet();
    }
    void Filas(int n, int copias = 1) {
        for (int c = 1; c <= copias; ++c)
            for (int i = 1; i <= n; ++i)
                datos_->AppendRecord({QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0')),
                                      QStringLiteral("Nombre %1").arg(i), 1000.5 * i, c});
    }
    QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    QTemporaryDir dir_;
    std::unique_ptr<TMemDataSet> datos_;
    TfrReport report_;
};

TEST(FrExpression, ValuesOfExpressionsAndTheirErrors) {
    const TfrGetName nombres = [](const QString& n, Variant& v) {
        if (n == QLatin1String("X"))
            v = Variant(4);
        else if (n == QLatin1String("T"))
            v = Variant(QStringLiteral("<&>"));
    };
    const struct {
        const char* expr;
        const char* text;
    } casos[] = {
        {"1+2", "3"},        {"'a'+'b'", "ab"}, {"'it''s'", "it's"}, {"7/2", "3,5"},
        {"X*(2+1)", "12"},   {"-X+1", "-3"},    {"'n'+X", "n4"},     {"T", "<&>"},
        {"DESCONOCIDO", ""}, {"[X]", "4"},      {"'[no]'", "[no]"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(frValueText(frEvaluate(S(c.expr), nombres)), S(c.text)) << c.expr;
    EXPECT_EQ(frExpandText(S("a [X] b [X+1] [[X]]"), nombres), S("a 4 b 5 4"));
    EXPECT_EQ(frExpandText(S("[X]"), nombres, S("0.00")), S("4,00"));
    EXPECT_EQ(frExpandText(S("sin cerrar [X"), nombres), S("sin cerrar [X"));
    const struct {
        const char* expr;
        const char* message;
    } errores[] = {
        {"1+", "Expresión errónea: 1+"},     {"(1", "Expresión errónea: (1"},
        {"'abc", "Expresión errónea: 'abc"}, {"NOEXISTE(1)", "Función desconocida: NOEXISTE"},
        {"1/0", "División por cero"},
    };
    for (const auto& e : errores) {
        try {
            frEvaluate(S(e.expr), nombres);
            ADD_FAILURE() << e.expr;
        } catch (const Exception& ex) {
            EXPECT_EQ(ex.Message(), S(e.message));
        }
    }
}

// Nesting without bound must end in the engine's error, not in a stack overflow; a depth a
// template really writes still reads.
TEST(FrExpression, DeepNestingIsAnErrorNotACrash) {
    const TfrGetName nada;
    const auto anidada = [](const char* abre, qsizetype n, const char* centro, const char* cierra) {
        return QString(QLatin1String(abre)).repeated(n) + QLatin1String(centro) +
               QString(QLatin1String(cierra)).repeated(n);
    };
    EXPECT_EQ(frValueText(frEvaluate(anidada("(", 100, "1", ")"), nada)), S("1"));
    EXPECT_EQ(frValueText(frEvaluate(anidada("-", 100, "1", ""), nada)), S("1"));
    for (const QString& honda : {anidada("(", 10000, "1", ")"), anidada("-", 30000, "1", ""),
                                 anidada("[", 10000, "1", "]"), anidada("(-", 5000, "1", ")")}) {
        try {
            frEvaluate(honda, nada);
            ADD_FAILURE() << "sin error";
        } catch (const EfrExpressionError& e) {
            EXPECT_TRUE(
                e.Message().startsWith(S("Expresión errónea (anidada a más de 200 niveles)")))
                << e.Message().toStdString();
        }
    }
    // The memo of a report shows it as any other wrong expression would, and the count is back
    // to zero afterwards.
    EXPECT_THROW(
        frExpandText(QLatin1Char('[') + anidada("(", 10000, "1", ")") + QLatin1Char(']'), nada),
        EfrExpressionError);
    EXPECT_EQ(frValueText(frEvaluate(anidada("(", 199, "2", ")"), nada)), S("2"));
}

// A template is refused, keeping the one loaded before, when it brings a DOCTYPE (its entities
// would expand a few kilobytes into a memo of gigabytes) or a picture larger than its page.
TEST(FrTemplate, DoctypesAndPicturesLargerThanThePageAreRefused) {
    // Entities nested to a billion characters are met by the parser's own guard; any entity at
    // all is refused here.
    const QString entidades = S("<!DOCTYPE report [<!ENTITY a \"0123456789\">]>");
    const struct {
        QString texto;
        const char* mensaje;
    } casos[] = {
        {entidades + S("<report><band type=\"MasterData\"><memo>&a;</memo></band></report>"),
         "Plantilla de informe no válida: no se admiten documentos con declaración DOCTYPE."},
        {S("<!DOCTYPE report SYSTEM \"file:///etc/passwd\"><report/>"),
         "Plantilla de informe no válida: no se admiten documentos con declaración DOCTYPE."},
        {S("<report><band type=\"MasterData\"><picture name=\"QR\" width=\"9000\" "
           "height=\"9000\"/></band></report>"),
         "Plantilla de informe no válida: la imagen QR no cabe en la página"},
        {S("<report pageWidth=\"100\"><band type=\"MasterData\"><picture name=\"Ancha\" "
           "width=\"101\" height=\"10\"/></band></report>"),
         "Plantilla de informe no válida: la imagen Ancha no cabe en la página"},
    };
    TfrTemplate t;
    t.LoadFromString(S("<report title=\"antes\"/>"));
    for (const auto& c : casos) {
        try {
            t.LoadFromString(c.texto);
            ADD_FAILURE() << c.mensaje;
        } catch (const EfrError& e) {
            EXPECT_EQ(e.Message(), S(c.mensaje));
        }
        EXPECT_EQ(t.Title, S("antes"));
    }
    // A picture as large as the page still reads.
    t.LoadFromString(S("<report pageWidth=\"100\" pageHeight=\"50\"><band type=\"MasterData\">"
                       "<picture name=\"P\" width=\"100\" height=\"50\"/></band></report>"));
    EXPECT_EQ(t.Bands.size(), 1u);
}

// A template's picture is read as every picture is: without its texts and colour profile, and
// refused with the reason when its pixels would take more than a picture may.
TEST(FrTemplate, PicturesAreReadWithinTheBudget) {
    using namespace pngtrozos;
    QImage muestra(5, 3, QImage::Format_ARGB32);
    muestra.fill(qRgb(10, 120, 30));
    const QByteArray cargada = ConTrozos(
        Png(muestra),
        TrozoIcc(PerfilIcc(1 << 20)) +
            Trozo("tEXt", QByteArray("C") + '\0' + QByteArray(4 << 20, 'x')) +
            Trozo("zTXt", QByteArray("Z") + '\0' + '\0' + Zlib(QByteArray(32 << 20, 'z'))));
    const auto plantilla = [](const QByteArray& png) {
        return S("<report><band type=\"MasterData\"><picture name=\"Logo\" width=\"20\" "
                 "height=\"10\"><image>") +
               QString::fromLatin1(png.toBase64()) + S("</image></picture></band></report>");
    };
    TfrTemplate t;
    t.LoadFromString(plantilla(cargada));
    ASSERT_EQ(t.Bands.size(), 1u);
    const auto& logo = static_cast<const TfrPictureView&>(*t.Bands[0]->Views.at(0));
    EXPECT_EQ(logo.Picture.convertToFormat(QImage::Format_ARGB32), muestra);
    EXPECT_TRUE(logo.Picture.textKeys().isEmpty());
    EXPECT_TRUE(logo.Picture.colorSpace().iccProfile().isEmpty());

    t.LoadFromString(S("<report title=\"antes\"/>"));
    const struct {
        QByteArray png;
        const char* mensaje;
    } malos[] = {
        {Cabecera(30000, 30000),
         "Plantilla de informe no válida: imagen errónea en Logo: La imagen es demasiado grande: "
         "30000 x 30000 píxeles ocupan 3434 MB en memoria y se admiten como mucho 128 MB."},
        {Png(muestra).left(40), "Plantilla de informe no válida: imagen errónea en Logo"},
    };
    for (const auto& m : malos) {
        try {
            t.LoadFromString(plantilla(m.png));
            ADD_FAILURE() << m.mensaje;
        } catch (const EfrError& e) {
            EXPECT_EQ(e.Message(), S(m.mensaje));
        }
        EXPECT_EQ(t.Title, S("antes"));
    }
}

TEST(FrPrint, PageListsAndTheirErrors) {
    EXPECT_EQ(frParsePageList(S(" 1, 3-5 ,2")), (QList<int>{1, 3, 4, 5, 2}));
    EXPECT_TRUE(frParsePageList(QString()).isEmpty());
    for (const char* malo : {"0", "3-1", "a", "1-2-3", "1,,2"}) {
        try {
            frParsePageList(S(malo));
            ADD_FAILURE() << malo;
        } catch (const EfrError& e) {
            EXPECT_EQ(e.Message(), S("Lista de páginas errónea: ") + S(malo));
        }
    }
}

TEST_F(Informe, ListRunsOverThePagesWithItsHeadersFootersAndNumbers) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    ASSERT_TRUE(report_.PrepareReport());
    ASSERT_EQ(report_.PreparedPages().size(), 2u);
    const QStringList paginas = frExportText(report_.PreparedPages()).split(QLatin1Char('\f'));
    ASSERT_EQ(paginas.size(), 2);
    EXPECT_TRUE(paginas[0].contains(S("Página 1"))) << paginas[0].toStdString();
    EXPECT_TRUE(paginas[0].contains(S("Pie 1")));
    EXPECT_TRUE(paginas[1].contains(S("Página 2")));
    EXPECT_TRUE(paginas[1].contains(S("Pie 2")));
    EXPECT_FALSE(paginas[0].contains(S("Fin de la lista")));
    EXPECT_TRUE(paginas[1].contains(S("Fin de la lista")));
    // Every row once, in order, with its row number and formatted amount.
    const QString todo = paginas.join(QString());
    qsizetype desde = 0;
    for (int i = 1; i <= 60; ++i) {
        const QRegularExpression fila(
            QStringLiteral("(^|\\n) *%1 +C%2 +Nombre %1 +[0-9.]+,%3\\n")
                .arg(i)
                .arg(i, 3, 10, QLatin1Char('0'))
                .arg(i % 2 ? QStringLiteral("50") : QStringLiteral("00")));
        const auto m = fila.match(todo, desde);
        ASSERT_TRUE(m.hasMatch()) << i << todo.left(400).toStdString();
        desde = m.capturedEnd() - 1;
    }
    EXPECT_TRUE(todo.contains(S("60.030,00")));
}

// A view with a print condition (an option such as "Imp. logos") is left out where the
// condition says no ("N", 0) and printed otherwise, a null value included; the condition
// survives the template's round trip.
TEST_F(Informe, AViewWithAPrintConditionIsLeftOutWhereItSaysNo) {
    datos_->AppendRecord({QStringLiteral("S"), QStringLiteral("uno"), 1.0, 1});
    datos_->AppendRecord({QStringLiteral("N"), QStringLiteral("dos"), 0.0, 1});
    datos_->AppendRecord({Variant::Null(), QStringLiteral("tres"), 3.0, 1});
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(R"(<report title="Condiciones">
  <band type="MasterData" height="6" dataset="Lineas">
    <memo left="0" top="0" width="40" height="5" printIf="[CODIGO]">nombre [NOMBRE]</memo>
    <memo left="50" top="0" width="40" height="5" printIf="IMPORTE">importe [IMPORTE]</memo>
    <line left="100" top="0" width="40" height="0" printIf="[Lineas.&quot;CODIGO&quot;]"/>
  </band>
</report>)"));
    ASSERT_TRUE(report_.PrepareReport());
    const QString texto = frExportText(report_.PreparedPages());
    EXPECT_EQ(texto.count(S("nombre")), 2) << texto.toStdString();
    EXPECT_TRUE(texto.contains(S("nombre uno")));
    EXPECT_TRUE(texto.contains(S("nombre tres")));
    EXPECT_FALSE(texto.contains(S("dos")));
    EXPECT_EQ(texto.count(S("importe")), 2);
    int lineas = 0;
    for (const TfrPreparedObject& o : report_.PreparedPages().front().Objects)
        lineas += o.Kind == TfrViewKind::Line ? 1 : 0;
    EXPECT_EQ(lineas, 2);

    TfrReport otro;
    otro.LoadFromString(report_.SaveToString());
    EXPECT_EQ(otro.Template().Bands.at(0)->Views.at(0)->PrintIf, S("[CODIGO]"));
    EXPECT_EQ(otro.Template().Bands.at(0)->Views.at(2)->PrintIf, S("[Lineas.\"CODIGO\"]"));
}

// SUM(FIELD) adds a numeric field over the rows of the master data printed so far: a running
// total in the data band, the whole in the summary; a null row adds nothing, a field that is not
// there (or not a number) sums to 0; a second preparation starts again.
TEST_F(Informe, SumAddsAFieldOverThePrintedRows) {
    datos_->AppendRecord({QStringLiteral("A"), QStringLiteral("uno"), 10.25, 1});
    datos_->AppendRecord({QStringLiteral("B"), QStringLiteral("dos"), Variant::Null(), 2});
    datos_->AppendRecord({QStringLiteral("C"), QStringLiteral("tres"), 100.5, 3});
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(R"(<report title="Sumas">
  <band type="MasterData" height="6" dataset="Lineas">
    <memo left="0" top="0" width="60" height="5">fila [CODIGO] acumulado [SUM(IMPORTE)]</memo>
  </band>
  <band type="ReportSummary" height="6">
    <memo left="0" top="0" width="190" height="5">total [SUM([IMPORTE])] copias [SUM(COPIA)] nombre [SUM(NOMBRE)] falta [SUM(NO_EXISTE)] doble [SUM(IMPORTE) * 2]</memo>
  </band>
</report>)"));
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        ASSERT_TRUE(report_.PrepareReport());
        const QString texto = frExportText(report_.PreparedPages());
        for (const char* esperado :
             {"fila A acumulado 10,25", "fila B acumulado 10,25", "fila C acumulado 110,75",
              "total 110,75 copias 6 nombre 0 falta 0 doble 221,5"})
            EXPECT_TRUE(texto.contains(S(esperado))) << esperado << "\n" << texto.toStdString();
    }
}

// A memo of many lines (a long text field) puts each line on a row of its own, beside what other
// objects print on the same rows. Its time, linear in the lines, is measured by the report
// benchmark (BM_MemoLargoExportar), not here.
TEST(FrExport, AMemoOfManyLinesExportsEachLineOnItsRow) {
    const auto pagina = [](int lineas) {
        TfrPreparedPage p;
        p.Height = 10000; // the text export writes the rows on the page: a page for 1000 lines
        TfrPreparedObject memo;
        memo.Rect = QRectF(10, 10, 100, 5);
        QStringList texto;
        for (int i = 0; i < lineas; ++i)
            texto << QStringLiteral("linea %1").arg(i);
        memo.Text = texto.join(QLatin1Char('\n'));
        p.Objects.push_back(memo);
        TfrPreparedObject derecha = memo; // beside the first lines, on their rows
        derecha.Rect = QRectF(120, 10, 50, 5);
        derecha.Text = QStringLiteral("a\nb");
        p.Objects.push_back(derecha);
        return std::vector<TfrPreparedPage>{p};
    };
    const std::vector<TfrPreparedPage> muchas = pagina(400000);
    const QString csv = frExportCsv(muchas);
    EXPECT_EQ(csv.count(QLatin1Char('\n')), 400000);

    const std::vector<TfrPreparedPage> pocas = pagina(1000);
    const QStringList texto = frExportText(pocas).split(QLatin1Char('\n'));
    ASSERT_EQ(texto.size(), 1001);
    EXPECT_TRUE(texto[0].trimmed().startsWith(S("linea 0 ")) && texto[0].endsWith(S(" a")));
    EXPECT_TRUE(texto[1].trimmed().startsWith(S("linea 1 ")) && texto[1].endsWith(S(" b")));
    EXPECT_EQ(texto[999], S("     linea 999"));
    EXPECT_TRUE(frExportCsv(pocas).startsWith(S("linea 0;a\r\nlinea 1;b\r\nlinea 2\r\n")));
    EXPECT_EQ(frExportHtml(pocas, S("t")).count(S("<tr>")), 1000);
}

// The text export writes a page's texts where they start on its grid of 2 mm columns: rows below
// its bottom are not written, a text right of its edge is left out, one at its edge starts at
// its last column, and a text that starts on the page is written whole (a chained record's
// identifier near the right margin). A memo of many lines at a large page's right edge once
// wrote gigabytes.
TEST(FrExport, TheTextOfAPageStaysWithinItsRowsAndColumns) {
    const auto memo = [](double x, double y, const QString& texto, double puntos = 9) {
        TfrPreparedObject o;
        o.Rect = QRectF(x, y, 10, 5);
        o.Text = texto;
        o.FontSize = puntos;
        return o;
    };
    const auto blancos = [](int n) { return QString(n, QLatin1Char(' ')); };
    const struct {
        const char* caso;
        std::vector<TfrPreparedObject> objetos;
        QString esperado;
    } casos[] = {
        {"the last row that starts on the page is written, whole",
         {memo(140, 290, S("TBAI-B12345674-050324-ABCDEFGHIJKLM-123\nsegunda\ntercera"))},
         blancos(70) + S("TBAI-B12345674-050324-ABCDEFGHIJKLM-123\n") + blancos(70) +
             S("segunda\n")},
        {"a text right of the page is left out, the row's others stay",
         {memo(0, 10, S("izquierda")), memo(210, 10, S("fuera")), memo(500, 50, S("lejos")),
          memo(10, 297, S("debajo"))},
         S("izquierda\n")},
        {"a text at the page's right edge starts at its last column",
         {memo(209.9, 10, S("borde")), memo(1e4, 10, S("lejos"))},
         blancos(104) + S("borde\n")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        TfrPreparedPage p;
        p.Objects = c.objetos;
        EXPECT_EQ(frExportText({p}), c.esperado);
    }

    // 200,000 lines of a memo at the right edge of a page of 10 m a side (and of one at its left,
    // at the bottom), and the same with a font of no height (all the lines on the memo's first
    // row): no more rows are written than fit on the page, none pushed past its 5,000 columns,
    // the text no larger than those rows and columns and the memos' own characters.
    const QString lineas = S("ab\n").repeated(200000);
    for (double puntos : {9.0, 0.0}) {
        SCOPED_TRACE(puntos);
        TfrPreparedPage p;
        p.Width = p.Height = 10000;
        p.Objects = {memo(9999, 0, lineas, puntos), memo(0, 9990, lineas, puntos)};
        const QString todo = frExportText({p});
        const QStringList texto = todo.split(QLatin1Char('\n'));
        const qsizetype filas = puntos > 0 ? qsizetype(10000 / (puntos * 25.4 / 72 * 1.2)) + 2 : 3;
        EXPECT_LE(texto.size(), filas);
        EXPECT_LE(todo.size(), filas * 5000 + 2 * lineas.size());
        EXPECT_TRUE(texto[0].startsWith(blancos(4999) + S("ab")));
    }
}

// A text longer than its memo is drawn smaller or wrapped inside the memo, whole: a chained
// record's identifier in a narrow centred memo once lost both its ends at the memo's edges.
// Every case is one memo of a PDF page; poppler's word boxes must lie inside it and its words
// read back in order. One text too long even at the smallest size is cut at its edges and
// leaves no ink outside them.
TEST(FrExport, ALongTextIsDrawnWholeInsideItsMemo) {
    const QString id = S("TBAI-B12345674-050324-ABCDEFGHIJKLM-123");
    const QString largo = S("Suministro de material de papelería con entrega a domicilio y montaje "
                            "de las estanterías en el almacén del cliente, en tres plazos");
    struct Caso {
        const char* nombre;
        QString texto;
        double ancho, alto;
        TfrAlign align;
        bool wrap;
    };
    const Caso casos[] = {
        {"identifier, right, no wrap", id, 40, 5, TfrAlign::Right, false},
        {"identifier, centred, no wrap", id, 40, 5, TfrAlign::Center, false},
        {"identifier, left, wrap, one line high", id, 30, 4, TfrAlign::Left, true},
        {"long description, wrap", largo, 40, 8, TfrAlign::Left, true},
        {"long description, right, no wrap", largo, 170, 5, TfrAlign::Right, false},
        {"short text, as it is", S("Total"), 40, 5, TfrAlign::Right, false},
    };
    TfrPreparedPage p;
    double top = 10;
    for (const Caso& c : casos) {
        TfrPreparedObject m;
        m.Rect = QRectF(20, top, c.ancho, c.alto);
        m.Text = c.texto;
        m.FontSize = 9;
        m.Align = c.align;
        m.WordWrap = c.wrap;
        p.Objects.push_back(m);
        top += 20;
    }
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("ajuste.pdf"));
    frExportPdf({p}, pdf, S("ajuste"));
    const QString cajas =
        Programa(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    ASSERT_FALSE(cajas.isEmpty());
    // <word xMin="..." yMin="..." xMax="..." yMax="...">text</word>, in points.
    static const QRegularExpression palabra(
        S("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
          "([^<]*)</word>"));
    const double mm = 72 / 25.4;
    std::vector<QStringList> leidas(std::size(casos));
    for (auto it = palabra.globalMatch(cajas); it.hasNext();) {
        const auto w = it.next();
        const QRectF caja(QPointF(w.captured(1).toDouble() / mm, w.captured(2).toDouble() / mm),
                          QPointF(w.captured(3).toDouble() / mm, w.captured(4).toDouble() / mm));
        size_t n = 0;
        while (n < p.Objects.size() &&
               !p.Objects[n].Rect.adjusted(0, -3, 0, 3).contains(caja.center()))
            ++n;
        ASSERT_LT(n, p.Objects.size()) << w.captured(5).toStdString();
        SCOPED_TRACE(casos[n].nombre);
        // Poppler's boxes run from the font's ascent to its descent: a little above and below.
        EXPECT_TRUE(p.Objects[n].Rect.adjusted(-0.2, -1, 0.2, 1).contains(caja))
            << w.captured(5).toStdString() << " at " << caja.left() << ", " << caja.top() << " - "
            << caja.right() << ", " << caja.bottom();
        leidas[n] << w.captured(5); // our texts hold nothing poppler escapes
    }
    for (size_t n = 0; n < std::size(casos); ++n) {
        SCOPED_TRACE(casos[n].nombre);
        QString esperado = casos[n].texto;
        EXPECT_EQ(leidas[n].join(QString()), esperado.remove(QLatin1Char(' ')));
    }

    // Too long for its memo even at the smallest size: cut, no ink outside.
    const double k = 8; // pixels a millimetre
    TfrPreparedPage q;
    q.Width = 100;
    q.Height = 40;
    TfrPreparedObject m;
    m.Rect = QRectF(30, 10, 15, 3);
    m.Text = largo + largo + largo;
    q.Objects.push_back(m);
    QImage img(int(q.Width * k), int(q.Height * k), QImage::Format_RGB32);
    {
        QPainter painter(&img);
        frPaintPage(painter, q, k);
    }
    const QRect dentro =
        QRectF(m.Rect.left() * k, m.Rect.top() * k, m.Rect.width() * k, m.Rect.height() * k)
            .toAlignedRect();
    int fuera = 0, tinta = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 160)
                ++(dentro.contains(x, y) ? tinta : fuera);
    EXPECT_EQ(fuera, 0);
    EXPECT_GT(tinta, 20) << "the text is drawn, not dropped";
}

// Cells a spreadsheet program would run as formulas open as text; numbers stay numbers.
TEST(FrExport, CsvCellsThatLookLikeFormulasAreNeutralised) {
    TfrPreparedPage pagina;
    const char* textos[] = {"=1+1",
                            "=HYPERLINK(\"http://x\";\"y\")",
                            "@SUM(A1:A2)",
                            "+SUM(A1)",
                            "-2+3+cmd|' /C calc'!A0",
                            "\tTAB",
                            "-12,50",
                            "+3",
                            "-1.234,56 €",
                            "7",
                            "texto",
                            "-"};
    double top = 0;
    for (const char* t : textos) {
        TfrPreparedObject o;
        o.Rect = QRectF(0, top, 100, 5);
        o.Text = S(t);
        pagina.Objects.push_back(o);
        top += 10;
    }
    EXPECT_EQ(frExportCsv({pagina}),
              S("'=1+1\r\n\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"\r\n'@SUM(A1:A2)\r\n"
                "'+SUM(A1)\r\n'-2+3+cmd|' /C calc'!A0\r\n\"'\tTAB\"\r\n-12,50\r\n+3\r\n"
                "-1.234,56 €\r\n7\r\ntexto\r\n'-\r\n"));
}

// Read with "," or a tab instead of ";", a formula behind that separator would run: it is
// neutralised, and a cell with a tab is quoted.
TEST(FrExport, CsvFormulasBehindAnySeparatorAreNeutralised) {
    struct Caso {
        const char* texto;
        const char* celda;
    } casos[] = {
        {"x,=1+1", "x,'=1+1"},         {"x;=1+1", "\"x;'=1+1\""},
        {"x\t=1+1", "\"x\t'=1+1\""},   {"importe,-12,50", "importe,-12,50"},
        {"a,@SUM(A1)", "a,'@SUM(A1)"},
    };
    for (const Caso& c : casos) {
        TfrPreparedPage pagina;
        TfrPreparedObject o;
        o.Rect = QRectF(0, 0, 100, 5);
        o.Text = S(c.texto);
        pagina.Objects.push_back(o);
        EXPECT_EQ(frExportCsv({pagina}), S(c.celda) + S("\r\n")) << c.texto;
    }
}

TEST_F(Informe, GroupsAndForcedPageBreaksRaiseTheEventsInOrder) {
    Filas(2, 2);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(R"(<report>
  <band type="PageFooter" name="Pie" height="6"><memo width="50">[VARIABLE]</memo></band>
  <band type="GroupHeader" name="Cab" height="6" groupCondition="[Lineas.COPIA]">
    <memo width="50">Copia [COPIA]</memo></band>
  <band type="MasterData" name="Datos" height="6" dataset="Lineas"><memo width="50">[NOMBRE]</memo></band>
  <band type="GroupFooter" name="FinCopia" height="6" forceNewPage="1">
    <memo width="50">Ultima [NOMBRE]</memo></band>
</report>)"));
    QStringList log;
    report_.OnBeginDoc = [&] { log << QStringLiteral("doc"); };
    report_.OnBeginPage = [&](int n) { log << QStringLiteral("pagina %1").arg(n); };
    report_.OnEndBand = [&](TfrBand* b) { log << b->Name; };
    report_.OnGetValue = [&](const QString& n, Variant& v) {
        if (n == QLatin1String("VARIABLE"))
            v = Variant(QStringLiteral("valor de la variable"));
    };
    ASSERT_TRUE(report_.PrepareReport());
    EXPECT_EQ(log.join(QLatin1Char(',')),
              S("doc,pagina 1,Cab,Datos,Datos,Pie,FinCopia,pagina 2,Cab,Datos,Datos,Pie,FinCopia"));
    const QStringList paginas = frExportText(report_.PreparedPages()).split(QLatin1Char('\f'));
    ASSERT_EQ(paginas.size(), 2); // no empty page after the last forced break
    EXPECT_TRUE(paginas[0].contains(S("Copia 1")));
    EXPECT_TRUE(paginas[0].contains(S("Ultima Nombre 2"))); // the footer shows its group's row
    EXPECT_TRUE(paginas[1].contains(S("Copia 2")));
    EXPECT_TRUE(paginas[1].contains(S("valor de la variable")));
}

TEST_F(Informe, ViewsAreFilledFromCopiesSoAPictureSetForOneRowDoesNotStay) {
    Filas(2);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(R"(<report><band type="MasterData" height="20" dataset="Lineas">
      <picture name="Foto" width="10" height="10"><text>CMD</text></picture></band></report>)"));
    int llamadas = 0;
    report_.OnEnterRect = [&](QStringList& memo, TfrView* view) {
        EXPECT_EQ(memo, QStringList{QStringLiteral("CMD")});
        memo.clear();
        if (++llamadas == 1) {
            QImage img(4, 4, QImage::Format_RGB32);
            img.fill(Qt::black);
            static_cast<TfrPictureView*>(view)->Picture = img;
        }
    };
    ASSERT_TRUE(report_.PrepareReport());
    const auto& objs = report_.PreparedPages().at(0).Objects;
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_FALSE(objs[0].Picture.isNull());
    EXPECT_TRUE(objs[1].Picture.isNull());
    // The template keeps its command for the next run.
    EXPECT_TRUE(report_.SaveToString().contains(S("<text>CMD</text>")));
}

TEST_F(Informe, TemplatesRoundTripAndAFaultyTextKeepsTheLoadedOne) {
    report_.LoadFromString(S(kLista));
    const QString guardado = report_.SaveToString();
    TfrReport otro;
    otro.LoadFromString(guardado);
    EXPECT_EQ(otro.SaveToString(), guardado);
    EXPECT_EQ(otro.Template().Bands.size(), 4u);
    const struct {
        const char* text;
        const char* message;
    } malos[] = {
        {"<report><band", "Plantilla de informe no válida: "},
        {"<otro/>", "Plantilla de informe no válida: falta el elemento report"},
        {"<report><band type=\"Banda\"/></report>",
         "Plantilla de informe no válida: tipo de banda desconocido \"Banda\""},
        {"<report><band type=\"MasterData\" height=\"x\"/></report>",
         "Plantilla de informe no válida: medida errónea height=\"x\""},
        {"<report pageWidth=\"15\"/>",
         "Plantilla de informe no válida: los márgenes no dejan sitio en la página"},
    };
    for (const auto& m : malos) {
        try {
            otro.LoadFromString(S(m.text));
            ADD_FAILURE() << m.text;
        } catch (const EfrError& e) {
            EXPECT_TRUE(e.Message().startsWith(S(m.message))) << e.Message().toStdString();
        }
        EXPECT_EQ(otro.SaveToString(), guardado);
    }
    // A band taller than the page cannot be placed.
    otro.LoadFromString(
        S("<report><band type=\"MasterData\" name=\"Alta\" height=\"290\"/></report>"));
    try {
        otro.PrepareReport();
        ADD_FAILURE();
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(), S("La banda Alta no cabe en la página"));
    }
    // A band over a dataset that is not bound.
    otro.LoadFromString(S("<report><band type=\"MasterData\" dataset=\"Nada\"/></report>"));
    EXPECT_THROW(otro.PrepareReport(), EfrError);
    EXPECT_TRUE(otro.PreparedPages().empty());
    otro.LoadFromString(S("<report/>"));
    EXPECT_FALSE(otro.PrepareReport());
}

TEST_F(Informe, ExportsToTextHtmlAndCsvReadBack) {
    datos_->AppendRecord({QStringLiteral("A;1"), QStringLiteral("<b>\"ñandú\" & co</b>"), 2.5, 1});
    datos_->AppendRecord({QStringLiteral("B"), QStringLiteral("segunda"), 3.0, 1});
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    ASSERT_TRUE(report_.PrepareReport());
    report_.ExportTo(Path("lista.txt"));
    report_.ExportTo(Path("lista.html"));
    report_.ExportTo(Path("lista.csv"));
    const QString txt = Leer(Path("lista.txt"));
    EXPECT_TRUE(txt.contains(S("A;1")));
    EXPECT_TRUE(txt.contains(S("<b>\"ñandú\" & co</b>")));

    QTextDocument html;
    html.setHtml(Leer(Path("lista.html")));
    const QString visto = html.toPlainText();
    EXPECT_TRUE(visto.contains(S("<b>\"ñandú\" & co</b>"))) << visto.toStdString();
    EXPECT_TRUE(visto.contains(S("Página 1")));

    const QStringList lineas = Leer(Path("lista.csv")).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lineas.contains(S("1;\"A;1\";\"<b>\"\"ñandú\"\" & co</b>\";2,50")))
        << lineas.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lineas.contains(S("2;B;segunda;3,00")));

    EXPECT_THROW(report_.ExportTo(Path("lista.doc")), EfrError);
    // A folder that does not exist: an error, and no file.
    EXPECT_THROW(report_.ExportTo(Path("no/existe.pdf")), EInOutError);
    EXPECT_THROW(report_.ExportTo(Path("no/existe.csv")), EInOutError);
    EXPECT_FALSE(QDir(Path("no")).exists());
}

// A template's picture printed on every row is one picture: the HTML export shows it on every
// row, and the prepared file opens again with the same picture shared by all its objects.
TEST_F(Informe, APictureOnManyRowsIsExportedToHtmlAndLoadsBackShared) {
    Filas(30);
    QImage logo(7, 5, QImage::Format_ARGB32);
    logo.fill(qRgb(200, 30, 30));
    logo.setPixel(3, 2, qRgb(0, 0, 0));
    QImage otra(3, 3, QImage::Format_ARGB32);
    otra.fill(qRgb(0, 90, 200));
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(
        S("<report><band type=\"PageHeader\" height=\"12\"><picture name=\"Cabecera\" "
          "width=\"10\" height=\"10\"><image>") +
        QString::fromLatin1(pngtrozos::Png(otra).toBase64()) +
        S("</image></picture></band><band type=\"MasterData\" height=\"8\" "
          "dataset=\"Lineas\"><memo width=\"30\" height=\"5\">[CODIGO]</memo><picture "
          "name=\"Logo\" left=\"40\" width=\"10\" height=\"6\"><image>") +
        QString::fromLatin1(pngtrozos::Png(logo).toBase64()) +
        S("</image></picture></band></report>"));
    ASSERT_TRUE(report_.PrepareReport());
    std::vector<const TfrPreparedObject*> logos;
    for (const TfrPreparedPage& p : report_.PreparedPages())
        for (const TfrPreparedObject& o : p.Objects)
            if (o.Kind == TfrViewKind::Picture && o.Picture.size() == logo.size())
                logos.push_back(&o);
    ASSERT_EQ(logos.size(), 30u);
    const int paginas = int(report_.PreparedPages().size());

    report_.ExportTo(Path("logos.html"));
    const QString html = Leer(Path("logos.html"));
    // Every object shows its template's picture, the same bytes for every copy.
    const QRegularExpression datos(S("<img alt=\"\" src=\"data:image/png;base64,([^\"]+)\">"));
    QHash<QString, int> vistas;
    for (const QRegularExpressionMatch& m : datos.globalMatch(html))
        ++vistas[m.captured(1)];
    ASSERT_EQ(vistas.size(), 2);
    for (auto it = vistas.cbegin(); it != vistas.cend(); ++it) {
        const QImage leida = QImage::fromData(QByteArray::fromBase64(it.key().toLatin1()));
        const bool esLogo = leida.size() == logo.size();
        EXPECT_EQ(leida.convertToFormat(QImage::Format_ARGB32), esLogo ? logo : otra);
        EXPECT_EQ(it.value(), esLogo ? 30 : paginas);
    }

    report_.ExportTo(Path("logos.frp"));
    TfrReport otro;
    otro.LoadPreparedFrom(Path("logos.frp"));
    ASSERT_EQ(otro.PreparedPages().size(), report_.PreparedPages().size());
    std::vector<const TfrPreparedObject*> cargados;
    for (const TfrPreparedPage& p : otro.PreparedPages())
        for (const TfrPreparedObject& o : p.Objects)
            if (o.Kind == TfrViewKind::Picture && o.Picture.size() == logo.size())
                cargados.push_back(&o);
    ASSERT_EQ(cargados.size(), 30u);
    for (const TfrPreparedObject* o : cargados) {
        EXPECT_EQ(o->Picture.convertToFormat(QImage::Format_ARGB32), logo);
        EXPECT_EQ(o->Picture.constBits(), cargados[0]->Picture.constBits());
    }
    EXPECT_EQ(otro.PreparedPages()[0].Objects.size(), report_.PreparedPages()[0].Objects.size());
}

TEST_F(Informe, PdfExportIsReadByPopplerPageByPage) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    report_.Title = S("Lista de prueba");
    ASSERT_TRUE(report_.PrepareReport());
    report_.ExportTo(Path("lista.pdf"));
    const QString info = Programa(QStringLiteral("pdfinfo"), {Path("lista.pdf")});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +2"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size: +595.* x 84[12]"))))
        << info.toStdString();
    const QString texto =
        Programa(QStringLiteral("pdftotext"),
                 {QStringLiteral("-layout"), Path("lista.pdf"), QStringLiteral("-")});
    EXPECT_TRUE(texto.contains(S("Página 2")));
    EXPECT_TRUE(texto.contains(S("Nombre 60")));
    EXPECT_TRUE(texto.contains(S("60.030,00")));
    // pdftoppm renders the first page at 50 dpi: an A4 page with ink on it.
    Programa(QStringLiteral("pdftoppm"),
             {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"),
              QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
              Path("lista.pdf"), Path("pagina")});
    QImage pagina(Path("pagina-1.png"));
    ASSERT_FALSE(pagina.isNull());
    EXPECT_NEAR(pagina.width(), 413, 2);
    EXPECT_NEAR(pagina.height(), 585, 2);
    int oscuros = 0;
    for (int y = 0; y < pagina.height(); ++y)
        for (int x = 0; x < pagina.width(); ++x)
            oscuros += qGray(pagina.pixel(x, y)) < 128;
    EXPECT_GT(oscuros, 1000);
}

TEST_F(Informe, PrintDialogChoosesPagesCopiesAndCollation) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    report_.Copies = 2;
    report_.Collate = false;
    ASSERT_TRUE(report_.PrepareReport());
    const TfrDialogs guardados = frDialogs();
    struct Restaurar {
        TfrDialogs d;
        ~Restaurar() { frDialogs() = d; }
    } restaurar{guardados};
    int copiasOfrecidas = 0;
    bool intercaladoOfrecido = true;
    const QString pdf = Path("impreso.pdf");
    frDialogs().PrintDialog = [&](QPrinter& printer, QWidget*) {
        copiasOfrecidas = printer.copyCount();
        intercaladoOfrecido = printer.collateCopies();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 2);
        printer.setCopyCount(3);
        return true;
    };
    ASSERT_TRUE(frPrintWithDialog(report_, nullptr));
    EXPECT_EQ(copiasOfrecidas, 2);
    EXPECT_FALSE(intercaladoOfrecido);
    const QString info = Programa(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +3"))))
        << info.toStdString();
    const QString texto = Programa(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_EQ(texto.count(S("Página 2")), 3);
    EXPECT_FALSE(texto.contains(S("Página 1")));

    frDialogs().PrintDialog = [](QPrinter&, QWidget*) { return false; };
    EXPECT_FALSE(frPrintWithDialog(report_, nullptr));
    EXPECT_FALSE(frPrintOnPrinter(report_, S("Impresora que no existe")));
}

TEST_F(Informe, PreviewZoomsFindsSavesAndFollowsItsReport) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    ASSERT_TRUE(report_.PrepareReport());
    const TfrDialogs guardados = frDialogs();
    struct Restaurar {
        TfrDialogs d;
        ~Restaurar() { frDialogs() = d; }
    } restaurar{guardados};
    auto preview = std::make_unique<TfrPreview>(&report_);
    preview->show();
    const int alto = preview->PagesWidget()->height();
    preview->SetZoom(2.0);
    EXPECT_DOUBLE_EQ(preview->Zoom(), 2.0);
    EXPECT_GT(preview->PagesWidget()->height(), alto * 3 / 2);
    preview->ZoomOut();
    EXPECT_DOUBLE_EQ(preview->Zoom(), 1.6);
    preview->SetZoom(50);
    EXPECT_DOUBLE_EQ(preview->Zoom(), 5.0);
    preview->ZoomPageWidth();
    EXPECT_LT(preview->Zoom(), 5.0);

    EXPECT_TRUE(preview->Find(S("nombre 5"), true)); // ignores case
    EXPECT_EQ(preview->FoundPage(), 1);
    EXPECT_TRUE(preview->Find(S("nombre 5"))); // "Nombre 50" ... on the same page or later
    EXPECT_TRUE(preview->Find(S("Nombre 60")));
    EXPECT_EQ(preview->FoundPage(), 2);
    EXPECT_EQ(preview->CurrentPage(), 2);
    EXPECT_FALSE(preview->Find(S("Nombre 60")));
    EXPECT_EQ(preview->FoundPage(), 0);

    // The save dialog starts in the user's documents with the report's title as the name.
    QString propuesto;
    frDialogs().SaveFile = [&](QWidget*, const QString&, const QString&, const QString& p) {
        propuesto = p;
        return Path("desde_preliminar.csv");
    };
    QAction* guardar = preview->findChild<QAction*>(QStringLiteral("Guardar"));
    ASSERT_NE(guardar, nullptr);
    guardar->trigger();
    EXPECT_EQ(propuesto, frProposedSavePath(S("Lista"), S("pdf")));
    EXPECT_TRUE(Leer(Path("desde_preliminar.csv")).contains(S("Nombre 60")));
    frDialogs().SaveFile = [](QWidget*, const QString&, const QString&, const QString&) {
        return QString();
    };
    EXPECT_FALSE(preview->Save());

    // The preview closes when its report goes.
    auto* otro = new TfrReport;
    TfrPreview huerfano(otro);
    huerfano.show();
    delete otro;
    EXPECT_FALSE(huerfano.isVisible());
}

// Clicks the preview's toolbar button of an action.
void Pulsar(TfrPreview& preview, const char* action) {
    auto* bar = preview.findChild<QToolBar*>(QStringLiteral("BarraPreliminar"));
    QAction* a = preview.findChild<QAction*>(QLatin1String(action));
    ASSERT_TRUE(bar && a) << action;
    QWidget* boton = bar->widgetForAction(a);
    ASSERT_NE(boton, nullptr) << action;
    QTest::mouseClick(boton, Qt::LeftButton);
}

void EsperarIguales(const std::vector<TfrPreparedPage>& a, const std::vector<TfrPreparedPage>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Width, b[i].Width);
        EXPECT_EQ(a[i].Height, b[i].Height);
        ASSERT_EQ(a[i].Objects.size(), b[i].Objects.size()) << "page " << i;
        for (size_t j = 0; j < a[i].Objects.size(); ++j) {
            const TfrPreparedObject& x = a[i].Objects[j];
            const TfrPreparedObject& y = b[i].Objects[j];
            EXPECT_TRUE(x.Kind == y.Kind && x.Rect == y.Rect && x.Text == y.Text &&
                        x.FontName == y.FontName && x.FontSize == y.FontSize && x.Bold == y.Bold &&
                        x.Italic == y.Italic && x.Frame == y.Frame && x.WordWrap == y.WordWrap &&
                        x.Align == y.Align && x.Color == y.Color && x.KeepAspect == y.KeepAspect &&
                        x.LineWidth == y.LineWidth &&
                        x.Picture.convertToFormat(QImage::Format_ARGB32) ==
                            y.Picture.convertToFormat(QImage::Format_ARGB32))
                << "page " << i << " object " << j << ": " << x.Text.toStdString();
        }
    }
}

// What the preview saves as a prepared report it loads back, in another preview, page for page
// and object for object (styles, lines and pictures too); a file that is not one whole prepared
// report is refused with the engine's message and the pages shown stay.
TEST_F(Informe, PreviewLoadsTheReportItSavedAndRefusesAnyOtherFile) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(QString(S(kLista)).replace(S(R"(<band type="PageHeader" height="10">)"),
                                                      S(R"(<band type="PageHeader" height="10">
    <memo left="100" top="0" width="40" height="6" italic="1" frame="1" wordWrap="0"
          align="center" color="#c00000">Marca</memo>
    <line left="0" top="9" width="190" height="0"/>
    <picture name="Logo" left="192" top="0" width="8" height="8"><text>LOGO</text></picture>)")));
    report_.OnEnterRect = [](QStringList& memo, TfrView* view) {
        if (view->Kind() != TfrViewKind::Picture)
            return;
        memo.clear();
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::blue);
        img.setPixel(1, 2, qRgb(255, 200, 0));
        static_cast<TfrPictureView*>(view)->Picture = img;
    };
    ASSERT_TRUE(report_.PrepareReport());
    const std::vector<TfrPreparedPage> preparadas = report_.PreparedPages();
    ASSERT_EQ(preparadas.size(), 2u);
    const TfrDialogs guardados = frDialogs();
    struct Restaurar {
        TfrDialogs d;
        ~Restaurar() { frDialogs() = d; }
    } restaurar{guardados};
    QStringList errores;
    frDialogs().Error = [&](QWidget*, const QString& texto) { errores << texto; };
    QString fichero;
    frDialogs().SaveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return fichero;
    };
    frDialogs().OpenFile = frDialogs().SaveFile;

    TfrPreview preview(&report_);
    preview.show();
    fichero = Path("lista.frp");
    Pulsar(preview, "Guardar");
    ASSERT_TRUE(QFileInfo::exists(fichero));

    // Another day, another report: its preview loads the saved one.
    TfrReport otro;
    otro.LoadFromString(S(R"(<report><band type="ReportTitle" height="10">
      <memo width="50" height="5">Otro informe</memo></band></report>)"));
    ASSERT_TRUE(otro.PrepareReport());
    TfrPreview segunda(&otro);
    segunda.show();
    Pulsar(segunda, "Abrir");
    EXPECT_TRUE(errores.isEmpty()) << errores.join(QLatin1Char('\n')).toStdString();
    EsperarIguales(otro.PreparedPages(), preparadas);
    auto* etiqueta = segunda.findChild<QLabel*>(QStringLiteral("Pagina"));
    ASSERT_NE(etiqueta, nullptr);
    EXPECT_EQ(etiqueta->text(), S("Página 1 de 2"));
    EXPECT_EQ(segunda.PagesWidget()->height(), preview.PagesWidget()->height());

    // Bad files: each refused with its message, the loaded pages kept.
    QFile f(fichero);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bueno = f.readAll();
    f.close();
    const auto escribir = [this](const char* nombre, const QByteArray& bytes) {
        QFile g(Path(nombre));
        EXPECT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(bytes);
        return Path(nombre);
    };
    QByteArray muchasPaginas = bueno.left(10);
    muchasPaginas += QByteArray::fromHex("ffffffff");
    QByteArray otraVersion = bueno;
    otraVersion[9] = 2;
    QByteArray textoLargo = bueno.left(14 + 20 + 36); // the first object's text length...
    textoLargo += QByteArray::fromHex("7ffffff0");    // ...far beyond the file
    const struct {
        QString fichero;
        const char* mensaje;
    } malos[] = {
        {escribir("vacio.frp", QByteArray()), "Fichero de informe preparado no válido: "},
        {escribir("texto.frp", "Lista de prueba\n"), "Fichero de informe preparado no válido: "},
        {escribir("cortado.frp", bueno.left(bueno.size() / 2)),
         "Fichero de informe preparado no válido: "},
        {escribir("sobra.frp", bueno + "x"), "Fichero de informe preparado no válido: "},
        {escribir("version.frp", otraVersion), "Fichero de informe preparado no válido: "},
        {escribir("paginas.frp", muchasPaginas), "Fichero de informe preparado no válido: "},
        {escribir("largo.frp", textoLargo), "Fichero de informe preparado no válido: "},
        {Path("no_existe.frp"), "No se puede leer el fichero "},
    };
    for (const auto& m : malos) {
        errores.clear();
        fichero = m.fichero;
        Pulsar(segunda, "Abrir");
        ASSERT_EQ(errores.size(), 1) << m.fichero.toStdString();
        EXPECT_TRUE(errores[0].startsWith(S(m.mensaje) + m.fichero)) << errores[0].toStdString();
        EsperarIguales(otro.PreparedPages(), preparadas);
        EXPECT_EQ(etiqueta->text(), S("Página 1 de 2"));
    }
    // Cancelling the chooser changes nothing and tells nothing.
    errores.clear();
    fichero.clear();
    EXPECT_FALSE(segunda.Load());
    EXPECT_TRUE(errores.isEmpty());
    EsperarIguales(otro.PreparedPages(), preparadas);
    EXPECT_TRUE(segunda.Find(S("Nombre 60"), true));
    EXPECT_EQ(segunda.FoundPage(), 2);
}

// "Ayuda" and F1 open the help of the preview's keys and buttons beside it.
TEST_F(Informe, PreviewHelpShowsItsKeysAndButtons) {
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    ASSERT_TRUE(report_.PrepareReport());
    TfrPreview preview(&report_);
    preview.show();
    Pulsar(preview, "Ayuda");
    const auto ayuda = [&preview] {
        return preview.findChild<QDialog*>(QStringLiteral("AyudaPreliminar"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ayuda() && ayuda()->isVisible(); }));
    auto* texto = ayuda()->findChild<QLabel*>(QStringLiteral("TextoAyuda"));
    ASSERT_NE(texto, nullptr);
    for (const char* palabra :
         {"Zoom", "Buscar", "Abrir", "Guardar", "Imprimir", "Cerrar", "Esc", "F1", "Intro"})
        EXPECT_TRUE(texto->text().contains(S(palabra))) << palabra;
    ayuda()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ayuda() || !ayuda()->isVisible(); }));
    preview.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
    QTest::keyClick(&preview, Qt::Key_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ayuda() && ayuda()->isVisible(); }));
}

// A report is proposed to be saved in the user's documents folder (or home), not in the folder
// the program runs in, under its title made a valid file name.
TEST(FrPrint, TheProposedSavePathIsTheTitleInTheUsersDocuments) {
    QTemporaryDir trabajo;
    const QString antes = QDir::currentPath();
    QDir::setCurrent(trabajo.path());
    const struct {
        const char* titulo;
        const char* nombre;
    } casos[] = {{"Detalle de facturas emitidas", "Detalle de facturas emitidas.pdf"},
                 {"Ventas 1/2: \"marzo\"?", "Ventas 1_2_ _marzo_.pdf"},
                 {"", "informe.pdf"},
                 {"..oculto", "oculto.pdf"},
                 {"  ", "informe.pdf"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.titulo);
        const QFileInfo f(frProposedSavePath(S(c.titulo), S("pdf")));
        EXPECT_EQ(f.fileName(), S(c.nombre));
        EXPECT_TRUE(f.isAbsolute());
        EXPECT_TRUE(f.dir().exists());
        EXPECT_NE(f.dir().canonicalPath(), QDir(trabajo.path()).canonicalPath());
        EXPECT_TRUE(f.dir().canonicalPath().startsWith(QDir::home().canonicalPath()));
    }
    QDir::setCurrent(antes);
}

TEST_F(Informe, DesignerPreviewsEditsAndPutsTheOriginalBackOnCancel) {
    Filas(60);
    report_.SetDataSet(QStringLiteral("Lineas"), datos_.get());
    report_.LoadFromString(S(kLista));
    const QString original = report_.SaveToString();
    {
        TfrDesigner d(&report_);
        EXPECT_TRUE(d.ErrorText().isEmpty());
        EXPECT_EQ(report_.PreparedPages().size(), 2u);
        QString t = d.Text();
        t.replace(S("Lista de prueba"), S("Lista cambiada"));
        d.SetText(t);
        EXPECT_TRUE(d.Refresh());
        EXPECT_TRUE(frExportText(report_.PreparedPages()).contains(S("Lista cambiada")));
        d.SetText(S("<report><band"));
        EXPECT_FALSE(d.Refresh());
        EXPECT_TRUE(d.ErrorText().startsWith(S("Plantilla de informe no válida")));
        d.accept(); // a text that does not read keeps the designer open
        EXPECT_EQ(d.result(), 0);
        d.reject();
    }
    EXPECT_EQ(report_.SaveToString(), original);
    {
        TfrDesigner d(&report_);
        QString t = d.Text();
        t.replace(S("Lista de prueba"), S("Lista cambiada"));
        d.SetText(t);
        d.accept();
        EXPECT_TRUE(d.Changed());
    }
    EXPECT_TRUE(report_.SaveToString().contains(S("Lista cambiada")));
}

} // namespace
