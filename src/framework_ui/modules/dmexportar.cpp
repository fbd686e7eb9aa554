/*
 * Reads a dataset into a workbook with one sheet and writes that sheet out as a workbook file or
 * as CSV text, choosing by the file's extension. CSV goes through the same sheet as the workbooks,
 * so the rows are read the same way and only the rendering of cells differs. SYLK skips the sheet
 * and goes straight from the dataset to its own writer. An unknown extension raises before the
 * dataset is touched.
 */
#include "framework_ui/modules/dmexportar.h"

#include "dbutils/select/qeldssql.h"
#include "platform/db/dataset.h"
#include "platform/rtl/csvtext.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"
#include "platform/sheet/sheetdataset.h"
#include "platform/sheet/workbook.h"

#include <QDateTime>
#include <QFileInfo>
#include <cmath>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

QString Extension(const QString& fichero) {
    const QString sufijo = QFileInfo(fichero).suffix();
    return sufijo.isEmpty() ? QString() : QLatin1Char('.') + sufijo.toLower();
}

// Whole values below 1e15 go through qint64, and the bound keeps the cast in range. Others get 15
// significant digits, so 0.1 + 0.2 comes out as 0.3.
QString NumeroCsv(double v) {
    if (std::floor(v) == v && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

QString FechaCsv(double dias) {
    // Day numbers count from 1899-12-30.
    const qint64 ms = qint64(std::llround(dias * 86400000.0));
    const QDateTime t = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(ms);
    return t.time() == QTime(0, 0) ? t.toString(QStringLiteral("yyyy-MM-dd"))
                                   : t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString HoraCsv(double dias) {
    // Taking floor away leaves a fraction from 0 up even for negative values: -0.25 becomes 0.75,
    // 18:00:00. The modulo catches a fraction that rounds up to a full day, which would be no
    // valid time; it wraps to 00:00:00.
    const qint64 ms = qint64(std::llround((dias - std::floor(dias)) * 86400000.0)) % 86400000;
    return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss"));
}

QString TextoCsv(const QString& texto) {
    return CsvCell(texto, u',');
}

QByteArray HojaACsv(const TsWorksheet& hoja) {
    QByteArray out;
    // LastRow and LastCol are inclusive indexes, hence the <= in both loops.
    const int64_t filas = hoja.LastRow(), columnas = hoja.LastCol();
    for (int64_t r = 0; r <= filas; ++r) {
        QStringList linea;
        for (int64_t c = 0; c <= columnas; ++c) {
            // A missing cell still adds an empty field, so each line has the same number of
            // columns.
            const TsCell* cell = hoja.FindCell(uint32_t(r), uint32_t(c));
            QString v;
            if (cell) {
                switch (cell->Content) {
                case TsCellContent::Number:
                    v = NumeroCsv(cell->Number);
                    break;
                case TsCellContent::DateTime:
                    v = hoja.Workbook() &&
                                IsTimeFormat(
                                    hoja.Workbook()->CellFormat(cell->FormatIndex).NumberFormat)
                            ? HoraCsv(cell->Number)
                            : FechaCsv(cell->Number);
                    break;
                case TsCellContent::Boolean:
                    v = cell->Number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                    break;
                case TsCellContent::Text:
                    v = TextoCsv(cell->Text);
                    break;
                case TsCellContent::Empty:
                    break;
                }
            }
            linea << v;
        }
        out += linea.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return out;
}

int ALibro(TDataSet* ds, TsWorkbook& libro, const std::function<bool(int)>& progreso) {
    TsWorksheet* hoja = libro.AddWorksheet(QStringLiteral("Datos"));
    return ExportDataSetToSheet(*ds, *hoja, 0, progreso);
}

} // namespace

QString NombreFicheroExportacion(const QString& fichero) {
    if (Extension(fichero) != QLatin1String(".xls"))
        return fichero;
    // The four characters cut are ".xls" in whatever case it was typed: "Datos.XLS" becomes
    // "Datos.xlsx".
    return fichero.left(fichero.size() - 4) + QStringLiteral(".xlsx");
}

int ExportarDataSetACsv(TDataSet* ds, QByteArray& csv, const std::function<bool(int)>& progreso) {
    TsWorkbook libro;
    const int n = ALibro(ds, libro, progreso);
    // Assigned only once the rows are read, so an exception on the way leaves the caller's bytes
    // as they were.
    csv = HojaACsv(*libro.Sheet(0));
    return n;
}

int ExportarDataSetAFichero(TDataSet* ds, QString& fichero,
                            const std::function<bool(int)>& progreso) {
    const QString ext = Extension(fichero);
    // This branch doesn't pass progreso on, so a SYLK export can't be followed or cancelled
    // through it.
    if (ext == QLatin1String(".slk"))
        return DataSetToSylkFile(ds, fichero);
    if (ext == QLatin1String(".csv")) {
        QByteArray csv;
        const int n = ExportarDataSetACsv(ds, csv, progreso);
        SaveFileAtomic(fichero, csv);
        return n;
    }
    if (ext == QLatin1String(".xlsx") || ext == QLatin1String(".xls") ||
        ext == QLatin1String(".ods")) {
        const QString destino = NombreFicheroExportacion(fichero);
        TsWorkbook libro;
        const int n = ALibro(ds, libro, progreso);
        libro.WriteToFile(destino,
                          ext == QLatin1String(".ods") ? TsSpreadsheetFormat::OpenDocument
                                                       : TsSpreadsheetFormat::OOXML,
                          true);
        // Set after the write, so the caller keeps its own name if writing throws.
        fichero = destino;
        return n;
    }
    throw Exception(S("No se puede exportar a un fichero de tipo ") +
                    (ext.isEmpty() ? S("sin extensión") : ext) +
                    S(": use .xlsx, .ods, .csv o .slk."));
}
