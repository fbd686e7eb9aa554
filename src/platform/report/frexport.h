#pragma once
// Drawing and exporting prepared report pages: one painter routine serves the preview, the
// printer and the PDF writer (QPdfWriter); the text, HTML and CSV exports lay out the placed
// texts by rows (objects whose tops lie within 1 mm form one row, left to right).

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;
struct TfrPreparedPage;

// Draws a page with its top-left corner at the painter's origin, `pxPerMm` device pixels per
// millimetre; `highlight` (millimetres) is drawn as a found text's mark.
void frPaintPage(QPainter& painter, const TfrPreparedPage& page, double pxPerMm,
                 const QRectF& highlight = QRectF());

// Writes the pages as a PDF file through a temporary file: on failure (EInOutError) the target is
// left as it was.
void frExportPdf(const std::vector<TfrPreparedPage>& pages, const QString& fileName,
                 const QString& title);
// The most characters a text export writes (its file too): each page's grid is bounded, but a
// file of many large pages would still ask for gigabytes of blanks.
constexpr qint64 kfrMaxCaracteresTexto = 200'000'000;
// Plain text: each row's texts at their columns (2 mm a column), pages separated by a form feed.
// Only what starts on the page is written: no row whose top lies below its bottom, no text right
// of its edge; a text starts at its last column at the latest and is written whole. More than
// `maxCaracteres` raise EfrError "El informe exportado a texto pasaría de ...".
QString frExportText(const std::vector<TfrPreparedPage>& pages,
                     qint64 maxCaracteres = kfrMaxCaracteresTexto);
// An HTML document with one table per page, texts escaped, pictures embedded as PNG data
// addresses (each different picture encoded once).
QString frExportHtml(const std::vector<TfrPreparedPage>& pages, const QString& title);
// One CSV line per row, fields separated by ";" and quoted when they hold ";", quotes or line
// breaks. The exports to a file (TfrReport::ExportTo) write as they go: what they hold is the
// pages and one row.
QString frExportCsv(const std::vector<TfrPreparedPage>& pages);

// The prepared pages as our own prepared-report file (".frp"): a signature, a version and the
// placed objects, pictures as PNG (each different picture encoded once), so that a saved report
// is shown again exactly as it was.
QByteArray frPreparedToBytes(const std::vector<TfrPreparedPage>& pages);
// Reads a prepared-report file's bytes; raises EfrError "Fichero de informe preparado no válido: "
// + `fileName` on anything that is not one whole such file.
std::vector<TfrPreparedPage> frPreparedFromBytes(const QByteArray& bytes, const QString& fileName);
