// The prepared-report file (".frp"): what the engine saves opens again page for page (a page of
// only lines, every report template of the demo database), and files made elsewhere are refused
// with the file's message or stay bounded: coordinates, page sizes, the pages' total length,
// pictures and their text chunks; the preview reaches every page of a long report.
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frlimits.h"
#include "platform/report/frpreview.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"
#include "support/pngtrozos.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

const char* const kMensaje = "Fichero de informe preparado no válido: ";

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

// A file written field by field as the engine writes it, so that any value can be put in.
struct Obj {
    qint32 kind = 0;
    double x = 10, y = 10, w = 50, h = 5;
    QByteArray text = "texto", font = "DejaVu Sans";
    double size = 9;
    quint8 marcas = 8;
    qint32 align = 0;
    quint32 color = 0xff000000;
    QByteArray png;
    double linea = 0.3;
};

struct Pag {
    double w = 210, h = 297;
    std::vector<Obj> objs;
};

QByteArray Fichero(const std::vector<Pag>& paginas) {
    QByteArray b;
    QDataStream out(&b, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out.writeRawData("QELFRP", 6);
    out << quint32(1) << quint32(paginas.size());
    for (const Pag& p : paginas) {
        out << p.w << p.h << quint32(p.objs.size());
        for (const Obj& o : p.objs)
            out << o.kind << o.x << o.y << o.w << o.h << o.text << o.font << o.size << o.marcas
                << o.align << o.color << o.png << o.linea;
    }
    return b;
}

QByteArray Png(const QImage& imagen) {
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    imagen.save(&b, "PNG");
    return png;
}

quint32 Crc(const QByteArray& datos) {
    quint32 c = 0xffffffffu;
    for (char ch : datos) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

QByteArray Be32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray Trozo(const char* tipo, const QByteArray& datos) {
    const QByteArray cuerpo = QByteArray(tipo, 4) + datos;
    return Be32(quint32(datos.size())) + cuerpo + Be32(Crc(cuerpo));
}

// A PNG with a chunk put after its header.
QByteArray ConTrozo(const QByteArray& png, const QByteArray& trozo) {
    return png.left(8 + 25) + trozo + png.mid(8 + 25);
}

QImage Imagen(QRgb color) {
    QImage img(6, 4, QImage::Format_ARGB32);
    img.fill(color);
    img.setPixel(2, 1, qRgb(255, 200, 0));
    return img;
}

// The string literals of an SQL script (comments skipped, '' read as one quote).
QStringList Literales(const QString& sql) {
    QStringList out;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        if (sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype fin = sql.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? sql.size() : fin + 1;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype fin = sql.indexOf(QLatin1Char('\n'), i);
            i = fin < 0 ? sql.size() : fin;
        } else if (sql.at(i) == QLatin1Char('\'')) {
            QString lit;
            for (++i; i < sql.size(); ++i) {
                if (sql.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('\'')) {
                        lit += QLatin1Char('\'');
                        ++i;
                        continue;
                    }
                    break;
                }
                lit += sql.at(i);
            }
            out << lit;
        }
    }
    return out;
}

struct Plantilla {
    QString donde;
    QString texto;
};

// Every report template the database scripts store (the demo's reports among them).
std::vector<Plantilla> PlantillasDeLaBase() {
    std::vector<Plantilla> out;
    const QDir db(QStringLiteral(QEL_SOURCE_DIR "/db"));
    for (const QString& nombre : db.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile f(db.filePath(nombre));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QStringList lits = Literales(QString::fromUtf8(f.readAll()));
        for (qsizetype i = 0; i < lits.size(); ++i) {
            const QString t = lits[i].trimmed();
            if (t.startsWith(QLatin1String("<?xml")) && t.contains(QLatin1String("<report")))
                out.push_back({nombre + QStringLiteral(" #%1").arg(i), t});
        }
    }
    return out;
}

} // namespace

// The smallest object the writer writes is a line: a page of only lines (a ruled box) with a
// short total opens again, through the preview's "Guardar" and "Abrir" file as the user does.
TEST(FrPreparado, APageOfOnlyLinesOpensAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* total : {"", "<memo left=\"150\" top=\"21\" width=\"9\" height=\"5\" "
                                  "font=\"\">7</memo>"}) {
        SCOPED_TRACE(total);
        TfrReport report;
        report.LoadFromString(S(R"(<report><band type="ReportTitle" height="30">
          <line left="0" top="0" width="190" height="0"/>
          <line left="0" top="20" width="190" height="0"/>
          <line left="0" top="0" width="0" height="20" lineWidth="0.5"/>
          <line left="190" top="0" width="0" height="20"/>)") +
                              S(total) + S("</band></report>"));
        ASSERT_TRUE(report.PrepareReport());
        const std::vector<TfrPreparedPage> antes = report.PreparedPages();
        const QString fichero = dir.filePath(QStringLiteral("caja.frp"));
        report.ExportTo(fichero);
        TfrReport otro;
        otro.LoadPreparedFrom(fichero);
        EsperarIguales(otro.PreparedPages(), antes);
    }
    // The writer's format stays what stored files hold: the same bytes field by field.
    TfrPreparedPage p;
    TfrPreparedObject linea;
    linea.Kind = TfrViewKind::Line;
    linea.Rect = QRectF(1, 2, 3, 0);
    linea.FontName.clear();
    linea.Text.clear();
    p.Objects.push_back(linea);
    Obj o;
    o.kind = 2;
    o.x = 1;
    o.y = 2;
    o.w = 3;
    o.h = 0;
    o.text.clear();
    o.font.clear();
    o.marcas = 8 | 16;
    EXPECT_EQ(frPreparedToBytes({p}), Fichero({Pag{210, 297, {o}}}));
}

// Every report template of the database, prepared over rows whose values are sometimes empty,
// saved and opened again gives the same pages (objects, texts, styles and pictures).
TEST(FrPreparado, EveryTemplateOfTheDatabaseOpensAgainAsItWasSaved) {
    const std::vector<Plantilla> plantillas = PlantillasDeLaBase();
    QSet<QString> titulos;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    static const QRegularExpression kExpresion(QStringLiteral("\\[([^\\]]*)\\]"));
    static const QRegularExpression kCondicion(QStringLiteral("groupCondition=\"([^\"]*)\""));
    static const QRegularExpression kSuma(QStringLiteral("SUM\\(([A-Z0-9_]+)\\)"));
    static const QRegularExpression kNombre(
        QStringLiteral("(?<![A-Za-z0-9_#])([A-Z][A-Z0-9_]*)(?![A-Za-z0-9_#(])"));
    for (const Plantilla& pl : plantillas) {
        SCOPED_TRACE(pl.donde.toStdString());
        // The fields the template names, as one table under every dataset name it uses.
        QString usos;
        for (const QRegularExpression* re : {&kExpresion, &kCondicion})
            for (auto it = re->globalMatch(QString(pl.texto).replace(S("&quot;"), S("\"")));
                 it.hasNext();)
                usos += it.next().captured(1) + QLatin1Char(' ');
        QSet<QString> numericos;
        for (auto it = kSuma.globalMatch(usos); it.hasNext();)
            numericos << it.next().captured(1);
        QStringList campos;
        for (auto it = kNombre.globalMatch(usos); it.hasNext();) {
            const QString n = it.next().captured(1);
            if (!campos.contains(n))
                campos << n;
        }
        TMemDataSet datos;
        for (const QString& c : campos)
            if (numericos.contains(c))
                datos.FieldDefs().Add(c, ftFloat);
            else
                datos.FieldDefs().Add(c, ftString, 60);
        datos.CreateDataSet();
        for (int r = 0; r < 7; ++r) {
            std::vector<Variant> fila;
            for (const QString& c : campos)
                fila.push_back(numericos.contains(c) ? Variant(12.5 * r)
                               : r % 3 == 0          ? Variant(QString())
                                            : Variant(QStringLiteral("%1 %2").arg(c).arg(r / 2)));
            datos.AppendRecord(fila);
        }
        TfrReport report;
        for (const char* nombre : {"frDSLinDatos", "frDBDataSet41"})
            report.SetDataSet(QLatin1String(nombre), &datos);
        // Names that are no field (the form's variables) read as a short text; the engine's
        // own (PAGE#, LINE#, DATE, TIME) stay its own.
        report.OnGetValue = [](const QString& n, Variant& v) {
            if (!n.endsWith(QLatin1Char('#')) && n != QLatin1String("DATE") &&
                n != QLatin1String("TIME"))
                v = Variant(QStringLiteral("x"));
        };
        report.LoadFromString(pl.texto);
        titulos << report.Template().Title;
        ASSERT_TRUE(report.PrepareReport());
        const std::vector<TfrPreparedPage> antes = report.PreparedPages();
        ASSERT_FALSE(antes.empty());
        const QString fichero = dir.filePath(QStringLiteral("demo.frp"));
        report.ExportTo(fichero);
        TfrReport otro;
        otro.LoadPreparedFrom(fichero);
        EsperarIguales(otro.PreparedPages(), antes);
    }
    for (const char* t : {"Factura emitida", "Registros encadenados"})
        EXPECT_TRUE(titulos.contains(S(t))) << t;
}

// Files made elsewhere: each refused with the file's message, or opened with what it holds kept
// within the page and the pictures' bounds.
TEST(FrPreparado, CraftedFilesAreRefusedOrBounded) {
    const QByteArray png = Png(Imagen(qRgb(0, 0, 255)));
    const QByteArray pngFin = png.right(12);
    // 16 MiB of text in a compressed chunk of some 16 KiB.
    const QByteArray texto =
        QByteArray("Comment") + '\0' + '\0' + qCompress(QByteArray(16 << 20, 'a'), 9).mid(4);
    const QByteArray conTexto = ConTrozo(png, Trozo("zTXt", texto));
    const QByteArray conTextos =
        ConTrozo(ConTrozo(png, Trozo("tEXt", QByteArray("Title") + '\0' + "informe")),
                 Trozo("iTXt", QByteArray("Autor") + '\0' + '\1' + '\0' + '\0' + '\0' +
                                   qCompress(QByteArray(1 << 20, 'b'), 9).mid(4)));
    const auto cabecera = [](quint32 ancho, quint32 alto, int bits) {
        QByteArray ihdr = Be32(ancho) + Be32(alto);
        ihdr += char(bits);
        ihdr += char(6);
        ihdr += QByteArray(3, '\0');
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + Trozo("IHDR", ihdr) +
               Trozo("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + Trozo("IEND", {});
    };
    const auto conPng = [](const QByteArray& bytes) {
        Obj o;
        o.kind = 1;
        o.text.clear();
        o.png = bytes;
        return o;
    };
    const auto enX = [](double x) {
        Obj o;
        o.x = x;
        return o;
    };
    const auto enY = [](double y) {
        Obj o;
        o.y = y;
        return o;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* caso;
        std::vector<Pag> paginas;
    } malos[] = {
        {"x = 2e9", {Pag{210, 297, {enX(2e9)}}}},
        {"x = 1e300", {Pag{210, 297, {enX(1e300)}}}},
        {"x = -1e300", {Pag{210, 297, {enX(-1e300)}}}},
        {"x = inf", {Pag{210, 297, {enX(inf)}}}},
        {"y = nan", {Pag{210, 297, {enY(nan)}}}},
        {"y = -2e9", {Pag{210, 297, {enY(-2e9)}}}},
        {"y = 40001 mm", {Pag{210, 297, {enY(40001)}}}},
        {"page 10001 mm wide", {Pag{10001, 297, {}}}},
        {"page of no height", {Pag{210, 0, {}}}},
        {"a picture of 65535 x 65535 pixels", {Pag{210, 297, {conPng(cabecera(65535, 65535, 8))}}}},
        {"a picture 70000 pixels wide", {Pag{210, 297, {conPng(cabecera(70000, 1, 8))}}}},
        {"a picture of 16 bits over 256 MiB", {Pag{210, 297, {conPng(cabecera(6000, 6000, 16))}}}},
        {"a picture of no pixels", {Pag{210, 297, {conPng(cabecera(0, 10, 8))}}}},
        {"a picture cut short", {Pag{210, 297, {conPng(png.left(png.size() - 5))}}}},
        {"a picture without its end", {Pag{210, 297, {conPng(png.left(png.size() - 12))}}}},
        {"a picture with a chunk longer than itself",
         {Pag{210, 297, {conPng(ConTrozo(png, Be32(0x7ffffff0) + "tEXt"))}}}},
        {"a picture without its header first",
         {Pag{210, 297, {conPng(png.left(8) + png.mid(8 + 25))}}}},
        {"a picture with two headers", {Pag{210, 297, {conPng(ConTrozo(png, png.mid(8, 25)))}}}},
        {"no PNG", {Pag{210, 297, {conPng("GIF89a")}}}},
    };
    for (const auto& m : malos) {
        SCOPED_TRACE(m.caso);
        try {
            frPreparedFromBytes(Fichero(m.paginas), S("malo.frp"));
            ADD_FAILURE() << "accepted";
        } catch (const EfrError& e) {
            EXPECT_EQ(e.Message(), S(kMensaje) + S("malo.frp"));
        }
    }
    // The pages of a report are at most 100 km long together: 10,000 pages of 10 m open, one
    // more is refused.
    std::vector<Pag> largas(10000, Pag{10000, 10000, {}});
    EXPECT_EQ(frPreparedFromBytes(Fichero(largas), S("largo.frp")).size(), 10000u);
    largas.push_back(Pag{210, 297, {}});
    EXPECT_THROW(frPreparedFromBytes(Fichero(largas), S("largo.frp")), EfrError);

    // A text far right of its page is not exported; one at its right edge starts at the page's
    // last column, every line of it.
    {
        Obj lejos = enX(39999);
        lejos.text = "lejos\nlejos";
        Obj borde = enX(209);
        borde.y = 30;
        borde.text = "uno\ndos\ntres";
        const auto pages =
            frPreparedFromBytes(Fichero({Pag{210, 297, {lejos, borde}}}), S("a.frp"));
        EXPECT_EQ(frExportText(pages), QString(104, QLatin1Char(' ')) + S("uno\n") +
                                           QString(104, QLatin1Char(' ')) + S("dos\n") +
                                           QString(104, QLatin1Char(' ')) + S("tres\n"));
    }
    // The pictures' text chunks are not read (a compressed one may hold gigabytes), their pixels
    // are; the same picture on many pages is read once and shared.
    {
        std::vector<Pag> paginas;
        for (const QByteArray& bytes : {conTexto, conTextos, conTexto, png})
            paginas.push_back(Pag{210, 297, {conPng(bytes)}});
        const auto pages = frPreparedFromBytes(Fichero(paginas), S("textos.frp"));
        ASSERT_EQ(pages.size(), 4u);
        const QImage esperada = Imagen(qRgb(0, 0, 255));
        for (const TfrPreparedPage& p : pages) {
            ASSERT_EQ(p.Objects.size(), 1u);
            EXPECT_EQ(p.Objects[0].Picture.convertToFormat(QImage::Format_ARGB32), esperada);
            EXPECT_TRUE(p.Objects[0].Picture.textKeys().isEmpty());
        }
        EXPECT_EQ(pages[0].Objects[0].Picture.constBits(), pages[2].Objects[0].Picture.constBits());
    }
}

// The template reader and the prepared-report file's loader keep one set of bounds: a measure
// that is no number (NaN, infinite), negative where it cannot be or above its bound is refused by
// both, the template with the attribute and its value; a measure at its bound reads in both.
// Before, a template took NaN and sizes up to 10,000 that the loader refused: the program saved
// reports it could not open again.
TEST(FrPreparado, TemplatesAndFilesKeepOneSetOfMeasureBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A page has some size.
    const double kMenor = std::numeric_limits<double>::denorm_min();
    const struct {
        const char* elemento; // where the template carries it
        const char* atributo;
        double max;
        // The same measure in a file (none: the file holds no such measure) and its bounds there:
        // objects lie from their page's corner, either way.
        std::function<void(Pag&, double)> enFichero;
        double minFichero, maxFichero;
    } medidas[] = {
        {"report", "pageWidth", kfrMaxLado, [](Pag& p, double v) { p.w = v; }, kMenor, kfrMaxLado},
        {"report", "pageHeight", kfrMaxLado, [](Pag& p, double v) { p.h = v; }, kMenor, kfrMaxLado},
        {"report", "marginTop", kfrMaxLado, nullptr, 0, 0},
        {"band", "height", kfrMaxLado, nullptr, 0, 0},
        {"memo", "left", kfrMaxLado, [](Pag& p, double v) { p.objs[0].x = v; }, -kfrMaxPosicion,
         kfrMaxPosicion},
        {"memo", "top", kfrMaxLado, [](Pag& p, double v) { p.objs[0].y = v; }, -kfrMaxPosicion,
         kfrMaxPosicion},
        {"memo", "width", kfrMaxLado, [](Pag& p, double v) { p.objs[0].w = v; }, 0, kfrMaxLado},
        {"memo", "height", kfrMaxLado, [](Pag& p, double v) { p.objs[0].h = v; }, 0, kfrMaxLado},
        {"memo", "size", kfrMaxPuntos, [](Pag& p, double v) { p.objs[0].size = v; }, 0,
         kfrMaxPuntos},
        {"line", "lineWidth", kfrMaxGrosor, [](Pag& p, double v) { p.objs[1].linea = v; }, 0,
         kfrMaxGrosor},
    };
    const auto plantilla = [](const char* elemento, const QString& atributo) {
        const auto en = [&](const char* e) {
            return elemento == QLatin1String(e) ? atributo : S("");
        };
        return S("<report ") + en("report") + S("><band type=\"MasterData\" ") + en("band") +
               S("><memo ") + en("memo") + S(">x</memo><line ") + en("line") +
               S("/></band></report>");
    };
    const auto fichero = [](const std::function<void(Pag&, double)>& poner, double v) {
        Obj linea;
        linea.kind = 2;
        Pag p{210, 297, {Obj(), linea}};
        poner(p, v);
        return Fichero({p});
    };
    for (const auto& m : medidas) {
        SCOPED_TRACE(m.atributo);
        const auto texto = [](double v) { return QString::number(v, 'g', 17); };
        // At the bound: both read it.
        TfrTemplate t;
        const double bien = m.atributo == QLatin1String("marginTop") ? 100 : m.max;
        EXPECT_NO_THROW(t.LoadFromString(
            plantilla(m.elemento, S(m.atributo) + S("=\"") + texto(bien) + S("\""))));
        if (m.enFichero) {
            EXPECT_NO_THROW(frPreparedFromBytes(fichero(m.enFichero, m.maxFichero), S("a.frp")));
            EXPECT_NO_THROW(frPreparedFromBytes(fichero(m.enFichero, m.minFichero), S("a.frp")));
        }
        for (double v : {nan, inf, -inf, -1.0, std::nextafter(m.max, inf), 1e300}) {
            SCOPED_TRACE(v);
            const QString valor = texto(v);
            try {
                t.LoadFromString(plantilla(m.elemento, S(m.atributo) + S("=\"") + valor + S("\"")));
                ADD_FAILURE() << "template accepted";
            } catch (const EfrError& e) {
                EXPECT_EQ(e.Message(), S("Plantilla de informe no válida: medida errónea ") +
                                           S(m.atributo) + S("=\"") + valor + S("\" (de 0 a ") +
                                           texto(m.max) + S(")"));
            }
            if (!m.enFichero)
                continue;
            // In a file, the same value, and any value past the file's bounds.
            for (double w :
                 {v, std::nextafter(m.maxFichero, inf), std::nextafter(m.minFichero, -inf)}) {
                if (w >= m.minFichero && w <= m.maxFichero)
                    continue;
                try {
                    frPreparedFromBytes(fichero(m.enFichero, w), S("malo.frp"));
                    ADD_FAILURE() << "file accepted " << w;
                } catch (const EfrError& e) {
                    EXPECT_EQ(e.Message(), S(kMensaje) + S("malo.frp"));
                }
            }
        }
    }
    // The message as the user reads it.
    try {
        TfrTemplate().LoadFromString(plantilla("memo", S("size=\"2000\"")));
        ADD_FAILURE();
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(),
                  S("Plantilla de informe no válida: medida errónea size=\"2000\" (de 0 a 1000)"));
    }
}

// A template with every measure at its bound prepares pages that save and open again; the same
// template changed in code to a band of no valid height is refused when prepared, instead of
// printing pages without its rows and what follows them.
TEST(FrPreparado, ATemplateAtItsBoundsSavesAReportThatOpensAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TfrReport report;
    report.LoadFromString(S(R"(<report pageWidth="10000" pageHeight="10000" marginLeft="9990"
        marginTop="9980" marginRight="0" marginBottom="0">
      <band type="MasterData" name="Datos" height="10">
        <memo left="10000" top="10000" width="10000" height="10000" size="1000">fila</memo>
        <line left="10000" top="10000" width="10000" height="10000" lineWidth="1000"/>
      </band>
      <band type="ReportSummary" height="10"><memo>resumen</memo></band>
    </report>)"));
    ASSERT_TRUE(report.PrepareReport());
    const std::vector<TfrPreparedPage> antes = report.PreparedPages();
    const QString fichero = dir.filePath(QStringLiteral("limites.frp"));
    report.ExportTo(fichero);
    TfrReport otro;
    otro.LoadPreparedFrom(fichero);
    EsperarIguales(otro.PreparedPages(), antes);

    for (double alto : {std::numeric_limits<double>::quiet_NaN(), -5.0, 1e9}) {
        SCOPED_TRACE(alto);
        report.Template().Bands[0]->Height = alto;
        try {
            report.PrepareReport();
            ADD_FAILURE() << "prepared";
        } catch (const EfrError& e) {
            EXPECT_EQ(e.Message(), S("Plantilla de informe no válida: medida errónea height=\"") +
                                       QString::number(alto, 'g', 10) + S("\" (de 0 a 10000)"));
        }
        EXPECT_TRUE(report.PreparedPages().empty());
    }
}

// Many different pictures, each with a colour profile of a megabyte (a few kilobytes
// compressed) and other ancillary payloads: none of them is kept in the loaded pictures, so a
// file of small pictures cannot grow to gigabytes once loaded.
TEST(FrPreparado, PicturesAreLoadedWithoutTheirAncillaryPayloads) {
    const QByteArray perfil = pngtrozos::PerfilIcc(1 << 20);
    std::vector<Pag> paginas;
    std::vector<QImage> esperadas;
    for (int i = 0; i < 20; ++i) {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.fill(qRgb(i, 255 - i, 7));
        esperadas.push_back(img);
        Obj o;
        o.kind = 1;
        o.text.clear();
        o.png = pngtrozos::ConTrozos(
            Png(img), pngtrozos::TrozoIcc(perfil) +
                          pngtrozos::Trozo("eXIf", QByteArray("MM\0*", 4) + QByteArray(4096, 'e')) +
                          pngtrozos::Trozo("quUx", QByteArray(4096, 'u')));
        paginas.push_back(Pag{210, 297, {o}});
    }
    ASSERT_EQ(QImage::fromData(paginas[0].objs[0].png).colorSpace().iccProfile().size(),
              perfil.size());
    const auto pages = frPreparedFromBytes(Fichero(paginas), S("perfiles.frp"));
    ASSERT_EQ(pages.size(), esperadas.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const QImage& leida = pages[i].Objects.at(0).Picture;
        EXPECT_EQ(leida.convertToFormat(QImage::Format_ARGB32), esperadas[i]);
        EXPECT_TRUE(leida.colorSpace().iccProfile().isEmpty()) << "page " << i;
        EXPECT_TRUE(leida.textKeys().isEmpty());
    }
    // Saved again, the file holds no profile either.
    EXPECT_FALSE(frPreparedToBytes(pages).contains("iCCP"));
}

// A report longer than a widget can be tall (some 14,800 A4 pages at 100 %, fewer at a larger
// zoom or with larger pages): its last page is reached by the scroll bar and by finding a text
// on it, at 100 % and at 500 % with pages of 10 m.
TEST(FrPreparado, ThePreviewReachesEveryPageOfALongReport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TfrDialogs guardados = frDialogs();
    struct Restaurar {
        TfrDialogs d;
        ~Restaurar() { frDialogs() = d; }
    } restaurar{guardados};
    QString fichero;
    QStringList errores;
    frDialogs().OpenFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return fichero;
    };
    frDialogs().Error = [&](QWidget*, const QString& t) { errores << t; };
    const struct {
        int paginas;
        double lado;
        double zoom;
    } casos[] = {{20000, 297, 1.0}, {9000, 10000, 5.0}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.paginas);
        std::vector<Pag> paginas(size_t(c.paginas), Pag{210, c.lado, {}});
        Obj ultima;
        ultima.text = "Fin del informe";
        ultima.y = c.lado - 20;
        paginas.back().objs.push_back(ultima);
        fichero = dir.filePath(QStringLiteral("largo.frp"));
        QFile f(fichero);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Fichero(paginas));
        f.close();

        TfrReport report;
        report.LoadFromString(S(R"(<report><band type="ReportTitle" height="10">
          <memo width="50" height="5">Corto</memo></band></report>)"));
        ASSERT_TRUE(report.PrepareReport());
        TfrPreview preview(&report);
        preview.resize(800, 600);
        preview.show();
        preview.SetZoom(c.zoom);
        ASSERT_TRUE(preview.Load());
        EXPECT_TRUE(errores.isEmpty()) << errores.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(report.PreparedPages().size(), size_t(c.paginas));

        auto* scroll = preview.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QScrollBar* barra = scroll->verticalScrollBar();
        barra->setValue(barra->maximum());
        EXPECT_EQ(preview.CurrentPage(), c.paginas);
        // What the view shows there is the end of the last page: white paper, its text.
        const QImage vista = scroll->viewport()->grab().toImage();
        EXPECT_EQ(vista.pixelColor(vista.width() / 2, vista.height() / 2), QColor(Qt::white));
        barra->setValue(0);
        EXPECT_EQ(preview.CurrentPage(), 1);
        EXPECT_TRUE(preview.Find(S("Fin del informe"), true));
        EXPECT_EQ(preview.FoundPage(), c.paginas);
        EXPECT_EQ(preview.CurrentPage(), c.paginas);
        // Half way down the scroll bar is half way through the report.
        barra->setValue(barra->maximum() / 2);
        EXPECT_NEAR(preview.CurrentPage(), c.paginas / 2, c.paginas / 100 + 2);
    }
}

// What a report may hold is the same when it is prepared, saved and opened: nine different
// pictures of 5792 x 5792 (128 MB each decoded, 1.1 GB together) or pages 100 km long together
// are refused with their message while the report is prepared and when it is saved, rather
// than saved as a file that "Abrir" refuses; at the bounds the report saves and opens again.
TEST(FrPreparado, APreparedReportKeepsTheTotalsItsFileIsOpenedWith) {
    // The pixels are never read: the pictures share one buffer of zeros that is never touched.
    constexpr int kLado = 5792;
    std::unique_ptr<uchar, decltype(&std::free)> ceros(
        static_cast<uchar*>(std::calloc(size_t(kLado) * kLado * 4, 1)), &std::free);
    ASSERT_TRUE(ceros);
    TfrReport report;
    report.LoadFromString(S("<report><band type=\"MasterData\" height=\"100\"/></report>"));
    const auto poner = [&](int n) {
        auto& vistas = report.Template().Bands[0]->Views;
        vistas.clear();
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<TfrPictureView>();
            p->Rect = QRectF(i * 10, 0, 10, 10);
            p->Picture = QImage(ceros.get(), kLado, kLado, QImage::Format_ARGB32);
            vistas.push_back(std::move(p));
        }
    };
    const QString imagenes = S("Las imágenes del informe ocupan más de 1024 MB en memoria.");
    poner(8);
    ASSERT_TRUE(report.PrepareReport());
    EXPECT_EQ(report.PreparedPages().at(0).Objects.size(), 8u);
    poner(9);
    try {
        report.PrepareReport();
        ADD_FAILURE() << "nine pictures of 128 MB were prepared";
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(), imagenes);
    }
    EXPECT_TRUE(report.PreparedPages().empty());
    // Pages made elsewhere (an event, code) are held to the same totals when saved.
    std::vector<TfrPreparedPage> nueve(1);
    for (int i = 0; i < 9; ++i) {
        TfrPreparedObject o;
        o.Kind = TfrViewKind::Picture;
        o.Rect = QRectF(0, 0, 10, 10);
        o.Picture = QImage(ceros.get(), kLado, kLado, QImage::Format_ARGB32);
        nueve[0].Objects.push_back(o);
    }
    try {
        frPreparedToBytes(nueve);
        ADD_FAILURE() << "saved";
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(), imagenes);
    }

    // 10,000 pages of 10 m are the most the file holds: one more is refused while preparing.
    TMemDataSet datos;
    datos.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    datos.CreateDataSet();
    for (int i = 0; i < 10001; ++i)
        datos.AppendRecord({i});
    TfrReport largo;
    largo.SetDataSet(QStringLiteral("frDatos"), &datos);
    largo.LoadFromString(
        S(R"(<report pageWidth="100" pageHeight="10000" marginTop="0" marginBottom="0">
      <band type="MasterData" height="9000" dataset="frDatos"><line width="10" height="0"/></band>
    </report>)"));
    const QString paginas =
        S("El informe es demasiado largo: sus páginas miden más de 100 km una tras otra.");
    try {
        largo.PrepareReport();
        ADD_FAILURE() << "10,001 pages of 10 m were prepared";
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(), paginas);
    }
    datos.Last();
    datos.Delete();
    ASSERT_TRUE(largo.PrepareReport());
    ASSERT_EQ(largo.PreparedPages().size(), 10000u);
    const std::vector<TfrPreparedPage> abiertas =
        frPreparedFromBytes(frPreparedToBytes(largo.PreparedPages()), S("largo.frp"));
    EXPECT_EQ(abiertas.size(), 10000u);
    std::vector<TfrPreparedPage> mas = largo.PreparedPages();
    mas.push_back(mas.back());
    try {
        frPreparedToBytes(mas);
        ADD_FAILURE() << "saved";
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(), paginas);
    }
}

// The text export is bounded for the whole file, not only page by page: many pages, each within
// its own grid, are refused past the bound with the message, and nothing is written.
TEST(FrPreparado, TheTextExportIsBoundedForTheWholeFile) {
    std::vector<TfrPreparedPage> pages(30);
    for (TfrPreparedPage& p : pages) {
        p.Width = 200;
        p.Height = 100;
        TfrPreparedObject o;
        o.Rect = QRectF(190, 0, 10, 5);
        o.FontSize = 3;
        QStringList lineas;
        for (int i = 0; i < 20; ++i)
            lineas << QStringLiteral("x");
        o.Text = lineas.join(QLatin1Char('\n'));
        p.Objects.push_back(o);
    }
    const QString todo = frExportText(pages);
    ASSERT_GT(todo.size(), 30 * 20 * 95);
    EXPECT_EQ(frExportText(pages, todo.size()), todo);
    try {
        frExportText(pages, todo.size() - 1);
        ADD_FAILURE() << "exported";
    } catch (const EfrError& e) {
        EXPECT_EQ(e.Message(),
                  S("El informe exportado a texto pasaría de %1 caracteres.").arg(todo.size() - 1));
    }
}
