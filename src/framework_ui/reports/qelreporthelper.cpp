#include "framework_ui/reports/qelreporthelper.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "platform/db/fields.h"
#include "platform/report/frlimits.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/sysutils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <zint.h>

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const noexcept { ZBarcode_Delete(s); }
};

// Blanks and control characters off both ends.
QString Recortar(const QString& t) {
    qsizetype a = 0, b = t.size();
    while (a < b && t.at(a).unicode() <= 32)
        ++a;
    while (b > a && t.at(b - 1).unicode() <= 32)
        --b;
    return t.mid(a, b - a);
}

// A picture view's picture is drawn at this resolution: sharp modules on paper.
constexpr double kPxPorMm = 300 / 25.4;
// The longest side of a bar-code image: 20 cm at print resolution.
constexpr int kMaxPxCodigo = 2362;

} // namespace

// ---- functions ----------------------------------------------------------------------------------

TfrQelFunctionLibrary::TfrQelFunctionLibrary() {
    List << QStringLiteral("CHR") << QStringLiteral("ORD");
}

void TfrQelFunctionLibrary::DoFunction(int fno, const QString& p1, const QString&, const QString&,
                                       Variant& val, const TfrCalc& calc) {
    val = Variant(QStringLiteral("0"));
    if (fno == 0) {
        int n = 0;
        try {
            n = StrToInt(VarToStr(calc(p1)));
        } catch (const std::exception&) {
            throw Exception(QStringLiteral("ORD(") + p1 +
                            QString::fromUtf8("): Parámetro no es numérico."));
        }
        const QByteArray byte(1, char(n & 0xFF));
        val = Variant(CodePageToString(byte, kCodePageWin1252));
    } else if (fno == 1) {
        const QString t = VarToStr(calc(p1));
        const QByteArray b = t.size() == 1 ? StringToCodePage(t, kCodePageWin1252) : QByteArray();
        // A character Windows-1252 lacks has no code: it is refused rather than read as "?".
        if (t.size() != 1 || b.size() != 1 || (b.at(0) == '?' && t != QLatin1String("?")))
            throw Exception(QStringLiteral("ORD espera un string de longitud 1 (") + t +
                            QStringLiteral(")."));
        val = Variant(static_cast<unsigned char>(b.at(0)));
    }
}

void TfrQelFunctionLibrary::AddFunctionDescriptions() {
    AddFunctionDesc(QStringLiteral("CHR"), QStringLiteral("String"),
                    QStringLiteral("CHR(<Number>)/Returns character for ascii number."));
    AddFunctionDesc(
        QStringLiteral("ORD"), QStringLiteral("String"),
        QStringLiteral("ORD(<String of length 1>)/Returns ascii number for character."));
}

void RegisterReportExtension() {
    static bool registrada = false;
    if (registrada)
        return;
    registrada = true;
    frRegisterFunctionLibrary(std::make_unique<TfrQelFunctionLibrary>());
}

// ---- barcodes -----------------------------------------------------------------------------------

QImage CodigoBarraImagen(const QString& texto, const QString& tipo, const QSize& pixels) {
    const QString k = tipo.trimmed().toUpper();
    int simbologia = 0;
    // A QR may name its error-correction level after a dash ("QR-M"): the tax services ask for
    // level M on an invoice's QR; a bare "QR" keeps the library's own choice.
    int nivelQr = 0;
    if (k == QLatin1String("QR"))
        simbologia = BARCODE_QRCODE;
    else if (k.size() == 4 && k.startsWith(QLatin1String("QR-")) &&
             QStringLiteral("LMQH").contains(k.at(3))) {
        simbologia = BARCODE_QRCODE;
        nivelQr = int(QStringLiteral("LMQH").indexOf(k.at(3))) + 1;
    } else if (k == QLatin1String("MICROQR"))
        simbologia = BARCODE_MICROQR;
    else if (k == QLatin1String("AZTEC"))
        simbologia = BARCODE_AZTEC;
    else if (k == QLatin1String("DATAMATRIX"))
        simbologia = BARCODE_DATAMATRIX;
    else
        throw Exception(QString::fromUtf8("Tipo de código de barra desconocido (") + k +
                        QStringLiteral("). Valores permitidos: QR, MICROQR, AZTEC o DATAMATRIX."));
    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        throw Exception(QString::fromUtf8("No se puede crear el código de barras: falta memoria."));
    symbol->symbology = simbologia;
    symbol->input_mode = UNICODE_MODE;
    if (nivelQr)
        symbol->option_1 = nivelQr;
    const QByteArray datos = texto.toUtf8();
    const int rc = ZBarcode_Encode(
        symbol.get(), reinterpret_cast<const unsigned char*>(datos.constData()), int(datos.size()));
    if (rc >= ZINT_ERROR)
        throw Exception(QString::fromUtf8("No se puede crear el código de barras: ") +
                        QString::fromLatin1(symbol->errtxt));
    const int filas = symbol->rows, columnas = symbol->width;
    Trace(tlTrace, QStringLiteral("bc dims[w/h]: %1/%2").arg(columnas).arg(filas));
    QImage img(pixels.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    Trace(tlTrace, QStringLiteral("bmp dims[w/h]: %1/%2").arg(img.width()).arg(img.height()));
    img.fill(QColor(0xFF, 0xFF, 0xFF));
    constexpr int kZona = 4;
    const int modulo =
        qMax(1, qMin(img.width() / (columnas + 2 * kZona), img.height() / (filas + 2 * kZona)));
    const int x0 = (img.width() - columnas * modulo) / 2;
    const int y0 = (img.height() - filas * modulo) / 2;
    QPainter p(&img);
    for (int r = 0; r < filas; ++r)
        for (int c = 0; c < columnas; ++c)
            if ((symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1)
                p.fillRect(x0 + c * modulo, y0 + r * modulo, modulo, modulo, Qt::black);
    return img;
}

// ---- helper -------------------------------------------------------------------------------------

TQelLRHelper::TQelLRHelper(QObject* owner) : QObject(owner) {}

TQelLRHelper::TQelLRHelper(QObject* owner, TfrReport* report) : QObject(owner) {
    SetFRReport(report);
}

TQelLRHelper::~TQelLRHelper() {
    SetFRReport(nullptr);
}

void TQelLRHelper::Restaurar() {
    if (!report_)
        return;
    if (!Designing) {
        disconnect(aviso_);
        report_->OnBeginDoc = std::move(savedBeginDoc_);
        report_->OnBeginPage = std::move(savedBeginPage_);
        report_->OnEndBand = std::move(savedEndBand_);
        report_->OnGetValue = std::move(savedGetValue_);
        report_->OnEnterRect = std::move(savedEnterRect_);
    }
    savedBeginDoc_ = nullptr;
    savedBeginPage_ = nullptr;
    savedEndBand_ = nullptr;
    savedGetValue_ = nullptr;
    savedEnterRect_ = nullptr;
}

void TQelLRHelper::SetFRReport(TfrReport* report) {
    if (report == report_.data())
        return;
    Restaurar();
    report_ = nullptr;
    if (!report)
        return;
    report_ = report;
    if (Designing)
        return;
    savedBeginDoc_ = std::move(report->OnBeginDoc);
    savedBeginPage_ = std::move(report->OnBeginPage);
    savedEndBand_ = std::move(report->OnEndBand);
    savedGetValue_ = std::move(report->OnGetValue);
    savedEnterRect_ = std::move(report->OnEnterRect);
    report->OnBeginDoc = [this] { DoBeginDoc(); };
    report->OnBeginPage = [this](int n) { DoBeginPage(n); };
    report->OnEndBand = [this](TfrBand* b) { DoEndBand(b); };
    report->OnGetValue = [this](const QString& n, Variant& v) { DoGetValue(n, v); };
    report->OnEnterRect = [this](QStringList& m, TfrView* v) { DoEnterRect(m, v); };
    // The report going away takes its events with it: nothing to give back.
    aviso_ = connect(report, &QObject::destroyed, this, [this] {
        report_ = nullptr;
        savedBeginDoc_ = nullptr;
        savedBeginPage_ = nullptr;
        savedEndBand_ = nullptr;
        savedGetValue_ = nullptr;
        savedEnterRect_ = nullptr;
    });
}

void TQelLRHelper::DoBeginDoc() {
    if (savedBeginDoc_)
        savedBeginDoc_();
    counter_ = 0;
    // A new run reads the files again: they may have changed since the last one.
    cargadas_.clear();
    bytesCargadas_ = 0;
}

void TQelLRHelper::DoBeginPage(int pageNo) {
    if (savedBeginPage_)
        savedBeginPage_(pageNo);
    ++counter_;
}

void TQelLRHelper::DoEndBand(TfrBand* band) {
    if (savedEndBand_)
        savedEndBand_(band);
    if (band && band->ForceNewPage &&
        band->GroupCondition.toUpper().contains(QLatin1String("COPIA")))
        counter_ = 0;
}

void TQelLRHelper::DoGetValue(const QString& name, Variant& value) {
    if (name == QLatin1String("PAGEDOC#"))
        value = Variant(qint32(counter_));
    if (savedGetValue_)
        savedGetValue_(name, value);
}

void TQelLRHelper::DoEnterRect(QStringList& memo, TfrView* view) {
    if (savedEnterRect_)
        savedEnterRect_(memo, view);
    if (!view || view->Kind() != TfrViewKind::Picture)
        return;
    QString texto = memo.join(QLatin1Char('\n'));
    // The template's text may end with line breaks; the command does not.
    while (texto.endsWith(QLatin1Char('\n')) || texto.endsWith(QLatin1Char('\r')))
        texto.chop(1);
    const QString mayus = texto.toUpper();
    QString comando;
    if (mayus.startsWith(QLatin1String("CODIGOBARRA")))
        comando = QStringLiteral("CODIGOBARRA");
    else if (mayus.startsWith(QLatin1String("LOAD")))
        comando = QStringLiteral("LOAD");
    else
        return;
    const QString erroneo = QString::fromUtf8("Comando erróneo: ") + texto;
    if (texto.size() < comando.size() + 2)
        throw Exception(erroneo);
    QString args;
    const QChar sep = texto.at(comando.size());
    if (sep == QLatin1Char(':'))
        args = texto.mid(comando.size() + 1);
    else if (sep == QLatin1Char('(') && texto.endsWith(QLatin1Char(')')))
        args = texto.mid(comando.size() + 1, texto.size() - comando.size() - 2);
    else
        throw Exception(erroneo);
    const TQelCharSet delims(",;");
    const int n = CountWords(args, delims, false);
    if (n != (comando == QLatin1String("LOAD") ? 1 : 2))
        throw Exception(QString::fromUtf8("Nro. de parámetros erróneo en el comando: ") + texto);
    QString valor = Recortar(ExtractWordN(args, 1, delims, false));
    if (valor.startsWith(QLatin1Char('['))) {
        const QString nombre = valor.mid(1, valor.size() - 2);
        TField* f = report_ ? report_->FindField(nombre) : nullptr;
        if (!f)
            throw Exception(QStringLiteral("No se puede encontrar el campo ") + nombre);
        valor = f->AsString().trimmed();
    }
    memo.clear();
    if (valor.isEmpty())
        return;
    auto* pic = static_cast<TfrPictureView*>(view);
    if (comando == QLatin1String("CODIGOBARRA")) {
        // At print resolution, but no larger than what a code needs: the image is scaled to
        // the view when drawn, and a view of metres must not ask for gigabytes.
        QSize px(int(std::min(view->Rect.width(), 10000.0) * kPxPorMm + 0.5),
                 int(std::min(view->Rect.height(), 10000.0) * kPxPorMm + 0.5));
        if (px.width() > kMaxPxCodigo || px.height() > kMaxPxCodigo)
            px.scale(kMaxPxCodigo, kMaxPxCodigo, Qt::KeepAspectRatio);
        pic->Picture = CodigoBarraImagen(valor, ExtractWordN(args, 2, delims, false), px);
        return;
    }
    if (QFileInfo(valor).isFile()) {
        Cargar(valor, memo, pic);
        return;
    }
    memo << valor + QStringLiteral(" no existe");
}

void TQelLRHelper::Cargar(const QString& fichero, QStringList& memo, TfrPictureView* view) {
    const QFileInfo info(fichero);
    const QString clave = info.absoluteFilePath() + QLatin1Char('\n') +
                          QString::number(info.size()) + QLatin1Char('\n') +
                          QString::number(info.lastModified().toMSecsSinceEpoch());
    auto it = cargadas_.constFind(clave);
    if (it == cargadas_.constEnd()) {
        const qint64 quedan = kfrMaxBytesImagenes - bytesCargadas_;
        // The file is held to what one picture may take, its pixels to what is left.
        QFile f(fichero);
        QByteArray datos;
        if (f.open(QIODevice::ReadOnly))
            datos = f.read(kMaxBytesImagen + 1);
        TImagenLeida leida = datos.size() > kMaxBytesImagen ? LeerImagenDeFichero(fichero)
                                                            : LeerImagen(datos, nullptr, quedan);
        // Within what one picture may take, but not within what is left for the report: the
        // report says so rather than print some rows without their picture.
        if (leida.Estado == TImagenLeida::DemasiadoGrande && leida.Bytes > quedan &&
            leida.Bytes <= kMaxBytesImagen)
            throw Exception(QString::fromUtf8("Las imágenes del informe ocupan más de %1 MB en "
                                              "memoria: no se puede cargar %2.")
                                .arg(kfrMaxBytesImagenes >> 20)
                                .arg(fichero));
        if (leida.Ok())
            bytesCargadas_ += leida.Bytes;
        it = cargadas_.insert(clave, std::move(leida));
    }
    // A picture that cannot be drawn says why where it would have been.
    if (it->Ok())
        view->Picture = it->Imagen;
    else
        memo << fichero + QStringLiteral(": ") + it->Error;
}
