// Pictures and reports that once took gigabytes or minutes, each run once in a process of its
// own so that its peak memory is its own (/usr/bin/time -v):
//   for c in IconoTrozo2GB IconoZtxt OjearQImage OjearLector JpegBarridos Load200 Nueve5792
//            PaginasA4 TextoFrp HtmlSaltos CsvSaltos; do
//     /usr/bin/time -v build/bench/bench_imagenes_bench --benchmark_filter="^BM_$c/"; done
// Every fixture is made here, small (an 82-byte icon, zlib streams of one letter, a JPEG of one
// colour); the counters say what each input gave (a picture read or not, pictures printed,
// characters written, the error's message on the label).
#include "framework_ui/reports/qelreporthelper.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/report/frexport.h"
#include "platform/report/frreport.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/exceptions.h"
#include "startup/memoriaproceso.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <vector>

namespace {

QByteArray Be32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray Trozo(const char* tipo, const QByteArray& datos) {
    const QByteArray cuerpo = QByteArray(tipo, 4) + datos;
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(cuerpo.constData()), uInt(cuerpo.size())));
    return Be32(quint32(datos.size())) + cuerpo + Be32(crc);
}

QByteArray Codificar(const QImage& imagen, const char* formato, bool progresiva = false) {
    QByteArray datos;
    QBuffer b(&datos);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, formato);
    w.setProgressiveScanWrite(progresiva);
    w.write(imagen);
    return datos;
}

QImage Muestra(int ancho, int alto) {
    QImage img(ancho, alto, QImage::Format_RGB32);
    img.fill(qRgb(30, 90, 200));
    return img;
}

// A zlib stream of `n` bytes 'a', made in pieces.
QByteArray ZlibRelleno(qint64 n) {
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray salida;
    std::array<char, 1 << 16> ceros{}, buf{};
    ceros.fill('a');
    while (n > 0 || z.avail_in > 0) {
        const qint64 trozo = std::min<qint64>(n, qint64(ceros.size()));
        n -= trozo;
        z.next_in = reinterpret_cast<Bytef*>(ceros.data());
        z.avail_in = uInt(trozo);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            salida.append(buf.data(), qsizetype(buf.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return salida;
}

QByteArray IconoConPng(const QByteArray& png) {
    QByteArray ico;
    QDataStream o(&ico, QIODevice::WriteOnly);
    o.setByteOrder(QDataStream::LittleEndian);
    o << quint16(0) << quint16(1) << quint16(1) << quint8(0) << quint8(0) << quint8(0) << quint8(0)
      << quint16(1) << quint16(32) << quint32(png.size()) << quint32(22);
    return ico + png;
}

// 60 bytes: a PNG whose compressed text chunk claims 2 GB and is cut short.
QByteArray PngTrozo2GB() {
    const QByteArray png = Codificar(Muestra(1, 1), "PNG");
    return png.left(8 + 25) + Be32(0x7ffffff0) + "zTXt" + QByteArray(19, 'z');
}

void Leer(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        const TImagenLeida leida = LeerImagen(bytes);
        state.counters["leida"] = leida.Ok();
        state.counters["bytes_fichero"] = double(bytes.size());
        state.SetLabel(leida.Error.toStdString());
    }
}

void BM_IconoTrozo2GB(benchmark::State& state) {
    Leer(state, IconoConPng(PngTrozo2GB()));
}
BENCHMARK(BM_IconoTrozo2GB)->Iterations(1)->Unit(benchmark::kMillisecond);

// An icon whose PNG holds 200 compressed texts of 7.7 KB, each inflating to 7.9 MB: 1.5 MB
// that inflate to 1.5 GB.
void BM_IconoZtxt(benchmark::State& state) {
    const QByteArray png = Codificar(Muestra(4, 4), "PNG");
    const QByteArray z = ZlibRelleno(7'900'000);
    QByteArray trozos;
    for (int i = 0; i < 200; ++i)
        trozos += Trozo("zTXt", QByteArray("C") + QByteArray::number(i) + '\0' + '\0' + z);
    Leer(state, IconoConPng(png.left(33) + trozos + png.mid(33)));
}
BENCHMARK(BM_IconoZtxt)->Iterations(1)->Unit(benchmark::kMillisecond);

// "Ojear" on a blob field: the call it made (QImage of the file) and the reader it uses.
QString FicheroTrozo(const QTemporaryDir& dir) {
    const QString f = dir.filePath(QStringLiteral("trozo.png"));
    QFile out(f);
    out.open(QIODevice::WriteOnly);
    out.write(PngTrozo2GB());
    return f;
}

void BM_OjearQImage(benchmark::State& state) {
    QTemporaryDir dir;
    const QString f = FicheroTrozo(dir);
    for (auto _ : state)
        state.counters["leida"] = !QImage(f).isNull();
}
BENCHMARK(BM_OjearQImage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OjearLector(benchmark::State& state) {
    QTemporaryDir dir;
    const QString f = FicheroTrozo(dir);
    for (auto _ : state)
        state.counters["leida"] = LeerImagenDeFichero(f).Ok();
}
BENCHMARK(BM_OjearLector)->Iterations(1)->Unit(benchmark::kMillisecond);

// A progressive JPEG of 2000 x 1500 (a smooth gradient: its scans are small) whose last scan
// is repeated 6000 times.
void BM_JpegBarridos(benchmark::State& state) {
    QImage img(2000, 1500, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x / 8, y / 6, 128));
    const QByteArray jpeg = Codificar(img, "JPEG", true);
    const qsizetype sos = jpeg.lastIndexOf(QByteArray("\xFF\xDA"));
    const QByteArray barrido = jpeg.mid(sos, jpeg.size() - 2 - sos);
    Leer(state, jpeg.left(jpeg.size() - 2) + barrido.repeated(6000) + jpeg.right(2));
}
BENCHMARK(BM_JpegBarridos)->Iterations(1)->Unit(benchmark::kMillisecond);

// LOAD of one 12-megapixel JPEG (4000 x 3000, one colour) on each of 200 rows.
void BM_Load200(benchmark::State& state) {
    QTemporaryDir dir;
    const QString foto = dir.filePath(QStringLiteral("foto.jpg"));
    Muestra(4000, 3000).save(foto, "JPG");
    TMemDataSet datos;
    datos.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    datos.CreateDataSet();
    for (int i = 0; i < 200; ++i)
        datos.AppendRecord({i});
    TfrReport report;
    report.SetDataSet(QStringLiteral("frDatos"), &datos);
    TQelLRHelper helper(nullptr, &report);
    report.LoadFromString(QStringLiteral(
        "<report><band type=\"MasterData\" height=\"40\" dataset=\"frDatos\">"
        "<picture name=\"P\" width=\"30\" height=\"30\"><text/></picture></band></report>"));
    report.Template().Bands[0]->Views[0]->Memo = QStringList{QStringLiteral("LOAD:") + foto};
    for (auto _ : state) {
        try {
            report.PrepareReport();
        } catch (const Exception& e) {
            state.SetLabel(e.Message().toStdString());
        }
        int impresas = 0;
        for (const TfrPreparedPage& p : report.PreparedPages())
            for (const TfrPreparedObject& o : p.Objects)
                impresas += !o.Picture.isNull();
        state.counters["impresas"] = impresas;
        state.counters["bytes_fichero"] = double(QFileInfo(foto).size());
    }
}
BENCHMARK(BM_Load200)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prepares, saves ("Guardar") and opens ("Abrir") a report.
void GuardarYAbrir(benchmark::State& state, TfrReport& report) {
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("informe.frp"));
    for (auto _ : state) {
        std::string paso = "preparar";
        try {
            report.PrepareReport();
            paso = "guardar";
            report.ExportTo(f);
            paso = "abrir";
            TfrReport otro;
            otro.LoadPreparedFrom(f);
            paso = "abierto";
            state.SetLabel(paso);
        } catch (const Exception& e) {
            state.SetLabel(paso + ": " + e.Message().toStdString());
        }
        state.counters["paginas"] = double(report.PreparedPages().size());
    }
}

void BM_Nueve5792(benchmark::State& state) {
    TfrReport report;
    report.LoadFromString(
        QStringLiteral("<report><band type=\"MasterData\" height=\"100\"/></report>"));
    for (int i = 0; i < 9; ++i) {
        auto p = std::make_unique<TfrPictureView>();
        p->Rect = QRectF(i * 20, 0, 20, 20);
        QImage img(5792, 5792, QImage::Format_ARGB32);
        img.fill(qRgb(i * 20, 100, 200));
        p->Picture = img;
        report.Template().Bands[0]->Views.push_back(std::move(p));
    }
    GuardarYAbrir(state, report);
}
BENCHMARK(BM_Nueve5792)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PaginasA4(benchmark::State& state) {
    TMemDataSet datos;
    datos.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    datos.CreateDataSet();
    for (int i = 0; i < 337000; ++i)
        datos.AppendRecord({i});
    TfrReport report;
    report.SetDataSet(QStringLiteral("frDatos"), &datos);
    report.LoadFromString(
        QStringLiteral("<report><band type=\"MasterData\" height=\"270\" dataset=\"frDatos\">"
                       "<line width=\"10\" height=\"0\"/></band></report>"));
    GuardarYAbrir(state, report);
}
BENCHMARK(BM_PaginasA4)->Iterations(1)->Unit(benchmark::kMillisecond);

void Exportar(benchmark::State& state, const std::vector<TfrPreparedPage>& pages,
              const char* extension) {
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("informe.") + QLatin1String(extension));
    const QString frp = dir.filePath(QStringLiteral("informe.frp"));
    {
        QFile out(frp);
        out.open(QIODevice::WriteOnly);
        out.write(frPreparedToBytes(pages));
    }
    TfrReport report;
    report.LoadPreparedFrom(frp);
    for (auto _ : state) {
        try {
            report.ExportTo(f);
            state.SetLabel("exportado");
        } catch (const Exception& e) {
            state.SetLabel(e.Message().toStdString());
        } catch (const std::exception& e) {
            state.SetLabel(e.what());
        }
        state.counters["bytes_frp"] = double(QFileInfo(frp).size());
        state.counters["bytes_exportados"] = double(QFileInfo(f).size());
    }
}

// 38 pages of 10 x 10 m, each a memo of 10,000 empty lines 1 mm apart at its right edge: every
// row is a page's width of blanks.
void BM_TextoFrp(benchmark::State& state) {
    std::vector<TfrPreparedPage> pages(38);
    for (TfrPreparedPage& p : pages) {
        p.Width = 10000;
        p.Height = 10000;
        TfrPreparedObject o;
        o.Rect = QRectF(9999, 0, 1, 10);
        o.FontSize = 72.0 / 25.4 / 1.2;
        o.Text = QString(9999, QLatin1Char('\n'));
        p.Objects.push_back(o);
    }
    Exportar(state, pages, "txt");
}
BENCHMARK(BM_TextoFrp)->Iterations(1)->Unit(benchmark::kMillisecond);

// A memo of 10 MB of line breaks.
std::vector<TfrPreparedPage> Saltos() {
    std::vector<TfrPreparedPage> pages(1);
    TfrPreparedObject o;
    o.Rect = QRectF(10, 10, 100, 5);
    o.Text = QString(10 << 20, QLatin1Char('\n'));
    pages[0].Objects.push_back(o);
    return pages;
}

void BM_HtmlSaltos(benchmark::State& state) {
    Exportar(state, Saltos(), "html");
}
BENCHMARK(BM_HtmlSaltos)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CsvSaltos(benchmark::State& state) {
    Exportar(state, Saltos(), "csv");
}
BENCHMARK(BM_CsvSaltos)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_SIN_AJUSTE"))
        AjustarMemoriaDelProceso();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
