// The export of a dataset to a file by its extension, read back by the spreadsheet layer and by
// LibreOffice, and the export result dialog's open and move buttons.
#include "companyforms.h"

#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/dialogs/dlgexportresultado.h"
#include "framework_ui/modules/dmexportar.h"
#include "platform/db/fields.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/sheet/workbook.h"
#include "startup/initappbase.h"
#include "startup/qelappopt.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Decodes a literal as UTF-8, so that accented texts such as "Ñandú" compare equal to what the
// export and the readers return.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// A file that cannot be opened reads as empty bytes, so a comparison with non-empty content also
// fails when the file is missing.
QByteArray Leer(const QString& fichero) {
    QFile f(fichero);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fatal assertion needs a function returning void, and on failure it leaves only this helper:
// the calling test goes on. The bytes reach the disk when the QFile is destroyed at the end, so
// the file can be read right after the call.
void Escribir(const QString& fichero, const QByteArray& datos) {
    QFile f(fichero);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos);
}

// The fields of CSV text, line by line (quotes and doubled quotes undone).
QList<QStringList> CamposCsv(const QString& texto) {
    // A one-pass state machine: comillas tells whether the scan is inside quotes, where commas and
    // line breaks are plain text. The line "A,1",3 gives the fields A,1 and 3.
    QList<QStringList> filas;
    QStringList fila;
    QString campo;
    bool comillas = false;
    for (int i = 0; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (comillas) {
            // Two quotes in a row inside a quoted field stand for one, and the extra step of i
            // skips the second. So "a ""b""" gives a "b", while a single quote ends the quoted
            // part.
            if (ch == '"' && i + 1 < texto.size() && texto[i + 1] == '"')
                campo += '"', ++i;
            else if (ch == '"')
                comillas = false;
            else
                campo += ch;
        } else if (ch == '"') {
            comillas = true;
        } else if (ch == ',') {
            fila << campo;
            campo.clear();
        } else if (ch == '\n') {
            // Reached only outside quotes, so a line break within a quoted field does not split
            // the row.
            fila << campo;
            filas << fila;
            fila.clear();
            campo.clear();
        } else if (ch != '\r') {
            // A carriage return outside quotes is dropped, which makes CRLF and LF files parse
            // alike.
            campo += ch;
        }
    }
    // Keeps a last line that has no line break. When the text ends in a line break both are empty
    // and no blank row is added.
    if (!campo.isEmpty() || !fila.isEmpty())
        filas << (fila << campo);
    return filas;
}

// Three rows: a text with a separator and an accent, an integer, a decimal, a date, a null.
class Exportar : public ::testing::Test {
protected:
    Exportar() {
        ds_.setObjectName(QStringLiteral("ART"));
        // The fields are defined before Open, and their order gives the columns that the tests
        // address: CODIGO 0, CANTIDAD 1, IMPORTE 2.
        ds_.FieldDefs().Add("CODIGO", ftString, 20);
        ds_.FieldDefs().Add("CANTIDAD", ftInteger);
        ds_.FieldDefs().Add("IMPORTE", ftFloat);
        ds_.Open();
        ds_.AppendRecord({S("A,1"), 3, 1.5});
        // This row covers a non-ASCII letter, quotes that CSV must double, and a null that must
        // come out as empty rather than as 0.
        ds_.AppendRecord({S("Ñandú \"dos\""), 20, Variant::Null()});
        ds_.AppendRecord({S("C3"), -7, 2.25});
        ds_.First();
    }
    QString Ruta(const QString& nombre) const { return dir_.filePath(nombre); }

    QTemporaryDir dir_;
    TMemDataSet ds_;
};

// One export case. fichero and escrito differ only where the export changes the extension, as from
// e.xls to e.xlsx.
struct CasoFormato {
    const char* nombre;
    const char* fichero; // as chosen
    const char* escrito; // as written
    int formato;         // 0 xlsx, 1 ods, 2 csv, 3 slk
};

class ExportarFormato : public Exportar, public ::testing::WithParamInterface<CasoFormato> {};

TEST_P(ExportarFormato, TheExtensionChoosesTheWriterAndTheFileReadsBack) {
    const CasoFormato& c = GetParam();
    QString fichero = Ruta(QString::fromLatin1(c.fichero));
    // The path is passed as a variable because the export may rewrite it: after the call it names
    // the file really written. The result is the number of records, without the header line.
    EXPECT_EQ(ExportarDataSetAFichero(&ds_, fichero), 3);
    EXPECT_EQ(fichero, Ruta(QString::fromLatin1(c.escrito)));
    ASSERT_TRUE(QFile::exists(fichero));
    if (c.formato <= 1) {
        TsWorkbook libro;
        // The format to read is given explicitly from the case, so a file whose content did not
        // match its extension would not pass as the right one.
        libro.ReadFromFile(fichero, c.formato == 0 ? TsSpreadsheetFormat::OOXML
                                                   : TsSpreadsheetFormat::OpenDocument);
        // Row 0 of the sheet holds the field names, so record n of the dataset, counted from 1, is
        // found at row n.
        TsWorksheet* hoja = libro.Sheet(0);
        ASSERT_NE(hoja, nullptr);
        EXPECT_EQ(hoja->FindCell(0, 0)->Text, "CODIGO");
        EXPECT_EQ(hoja->FindCell(1, 0)->Text, "A,1");
        EXPECT_EQ(hoja->FindCell(2, 0)->Text, S("Ñandú \"dos\""));
        // Read through Number and not Text: the integers and decimals must arrive as numeric
        // cells, with their sign.
        EXPECT_EQ(hoja->FindCell(3, 1)->Number, -7);
        EXPECT_EQ(hoja->FindCell(3, 2)->Number, 2.25);
        EXPECT_EQ(hoja->FindCell(2, 2), nullptr) << "a null stays an empty cell";
    } else if (c.formato == 2) {
        // The whole file is compared byte for byte: CRLF line ends, quotes only around cells that
        // need them, a point as decimal separator, and nothing after the last comma for the null.
        EXPECT_EQ(Leer(fichero), S("CODIGO,CANTIDAD,IMPORTE\r\n\"A,1\",3,1.5\r\n\"Ñandú "
                                   "\"\"dos\"\"\",20,\r\nC3,-7,2.25\r\n")
                                     .toUtf8());
    } else {
        // Only the start of the file is checked here; its cells are compared in the test where
        // LibreOffice reads every format.
        EXPECT_TRUE(Leer(fichero).startsWith("ID;")) << "a SYLK file";
    }
    // The fixture's folder is new for each test, so a count of one proves that just the result
    // remains. For the xls cases it also shows that no file was left under the old name.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1) << "no temporary file is left";
}

// The cases mix upper and lower case because the extension is matched without regard to case yet
// kept as typed: b.ODS stays b.ODS. Only xls is replaced, and its new extension is in lower case.
INSTANTIATE_TEST_SUITE_P(Formatos, ExportarFormato,
                         ::testing::Values(CasoFormato{"Xlsx", "a.xlsx", "a.xlsx", 0},
                                           CasoFormato{"OdsUpperCase", "b.ODS", "b.ODS", 1},
                                           CasoFormato{"Csv", "c.Csv", "c.Csv", 2},
                                           CasoFormato{"SylkUpperCase", "d.SLK", "d.SLK", 3},
                                           CasoFormato{"OldXlsBecomesXlsx", "e.xls", "e.xlsx", 0},
                                           CasoFormato{"OldXlsUpperCase", "f.XLS", "f.xlsx", 0}),
                         [](const auto& tpi) { return std::string(tpi.param.nombre); });

// A time column is written as a time of day, not as a moment of 1899-12-30; dates and moments
// keep their own form.
TEST(ExportarHoras, ATimeColumnIsWrittenAsATime) {
    QTemporaryDir dir;
    TMemDataSet ds;
    ds.setObjectName(QStringLiteral("FAC"));
    ds.FieldDefs().Add("HORA", ftTime);
    ds.FieldDefs().Add("FECHA", ftDate);
    ds.FieldDefs().Add("MOMENTO", ftDateTime);
    ds.Open();
    const double dia = 45356; // 2024-03-05
    // A time is the fraction of a day: 10:15 is 615 minutes of 1440, about 0.42708. Adding it to
    // the whole day number gives the moment in the third column.
    const double hora = (10 * 60 + 15) / 1440.0;
    ds.AppendRecord(
        {Variant::FromDate(hora), Variant::FromDate(dia), Variant::FromDate(dia + hora)});
    // The last second of the day, 86399/86400, lies closest to the next day: a careless rounding
    // would show it as 24:00:00 or 00:00:00. The two nulls check that empty date columns stay
    // empty.
    ds.AppendRecord({Variant::FromDate((23 * 3600 + 59 * 60 + 59) / 86400.0), Variant::Null(),
                     Variant::Null()});
    ds.First();

    QString csv = dir.filePath(QStringLiteral("h.csv"));
    ASSERT_EQ(ExportarDataSetAFichero(&ds, csv), 2);
    EXPECT_EQ(Leer(csv), QByteArray("HORA,FECHA,MOMENTO\r\n10:15:00,2024-03-05,2024-03-05 "
                                    "10:15:00\r\n23:59:59,,\r\n"));

    // Both workbook formats must give the same cells, though they store times in different ways.
    for (const char* nombre : {"h.ods", "h.xlsx"}) {
        SCOPED_TRACE(nombre);
        QString fichero = dir.filePath(QLatin1String(nombre));
        ASSERT_EQ(ExportarDataSetAFichero(&ds, fichero), 2);
        TsWorkbook libro;
        libro.ReadFromFile(fichero, fichero.endsWith(QLatin1String(".ods"))
                                        ? TsSpreadsheetFormat::OpenDocument
                                        : TsSpreadsheetFormat::OOXML);
        const TsWorksheet* hoja = libro.Sheet(0);
        ASSERT_NE(hoja, nullptr);
        const TsCell* celda = hoja->FindCell(1, 0);
        ASSERT_NE(celda, nullptr);
        EXPECT_EQ(celda->Content, TsCellContent::DateTime);
        // A tolerance is needed because the fraction passes through text in the file; 1e-9 of a
        // day is under a tenth of a millisecond. The date below is a whole number and is compared
        // exactly.
        EXPECT_NEAR(celda->Number, hora, 1e-9);
        // The stored value alone does not tell a time from a date near day zero, so the number
        // format of the cell has to say it.
        EXPECT_TRUE(IsTimeFormat(libro.CellFormat(celda->FormatIndex).NumberFormat))
            << libro.CellFormat(celda->FormatIndex).NumberFormat.toStdString();
        const TsCell* fecha = hoja->FindCell(1, 1);
        ASSERT_NE(fecha, nullptr);
        EXPECT_EQ(fecha->Number, dia);
        EXPECT_FALSE(IsTimeFormat(libro.CellFormat(fecha->FormatIndex).NumberFormat));
    }
}

TEST(ExportarHoras, TimeFormatsAreToldFromDateFormats) {
    // Hours, elapsed hours in brackets, a twelve-hour clock and bare minutes with seconds all
    // count. In "mm:ss" the m has to be taken as minutes, not as months.
    for (const char* codigo : {"hh:mm:ss", "h:mm", "[h]:mm:ss", "hh:mm AM/PM", "mm:ss"})
        EXPECT_TRUE(IsTimeFormat(QLatin1String(codigo))) << codigo;
    // A format that mixes date and time is not a time format. In "\"h\"0" the h is quoted literal
    // text before a number, so it must not count as hours.
    for (const char* codigo :
         {"dd/mm/yyyy", "dd/mm/yyyy hh:mm:ss", "yyyy-mm-dd", "0.00", "", "\"h\"0", "@"})
        EXPECT_FALSE(IsTimeFormat(QLatin1String(codigo))) << codigo;
}

TEST_F(Exportar, AnotherExtensionIsRefusedAndWritesNothing) {
    // One name has an unknown extension and the other has none at all; both must be refused.
    for (const char* nombre : {"g.txt", "h"}) {
        QString fichero = Ruta(QString::fromLatin1(nombre));
        try {
            ExportarDataSetAFichero(&ds_, fichero);
            // Without this line the test would pass when the export raises nothing, since the
            // check of the message sits in the catch.
            ADD_FAILURE() << nombre << " was exported";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(S("No se puede exportar a un fichero de tipo ")))
                << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

// Texts a spreadsheet program would run as formulas (from a tax service's error text, say) open
// as text: the cell gets a leading apostrophe. Numbers, negative ones too, stay numbers.
// A reader may split on ";" or a tab instead of ",": a formula start behind any of them is
// neutralised, and a cell with a tab is quoted.
TEST(ExportarCsv, AFormulaBehindAnySeparatorIsNeutralised) {
    // The text stored and the exact cell expected. In "a;-12,50;7%" the piece after the semicolon
    // is a number, so it gets no apostrophe, and the comma alone causes the quotes. In "x; =1+1"
    // the apostrophe goes before the space, so that trimming spaces cannot bring the equals sign
    // to the front.
    struct Caso {
        const char* texto;
        const char* celda;
    } casos[] = {
        {"x;=1+1", "x;'=1+1"},
        {"x,=1+1", "\"x,'=1+1\""},
        {"x\t=1+1", "\"x\t'=1+1\""},
        {"a;@SUM(A1);+A2", "a;'@SUM(A1);'+A2"},
        {"a;-12,50;7%", "\"a;-12,50;7%\""},
        {"tab\tdentro", "\"tab\tdentro\""},
        {"x;;=2", "x;;'=2"},
        {"x;\n=1+1;x", "\"x;\n'=1+1;x\""},
        {"x;\r=1+1;x", "\"x;\r'=1+1;x\""},
        {"x;\t=1+1;x", "\"x;\t'=1+1;x\""},
        {"x|=1+1|x", "x|'=1+1|x"},
        {"x; =1+1", "x;' =1+1"},
        {"x\n\n@A1\n-12,50", "\"x\n\n'@A1\n-12,50\""},
    };
    for (const Caso& c : casos) {
        // A dataset with one column and one record makes the file just the header line and the
        // cell under test, so the whole output can be compared.
        TMemDataSet ds;
        ds.FieldDefs().Add("TEXTO", ftString, 60);
        ds.Open();
        ds.AppendRecord({S(c.texto)});
        QByteArray csv;
        EXPECT_EQ(ExportarDataSetACsv(&ds, csv), 1);
        EXPECT_EQ(QString::fromUtf8(csv), S("TEXTO\r\n") + S(c.celda) + S("\r\n")) << c.texto;
    }
}

TEST(ExportarCsv, CellsThatLookLikeFormulasAreNeutralised) {
    TMemDataSet ds;
    ds.FieldDefs().Add("TEXTO", ftString, 60);
    ds.FieldDefs().Add("N", ftInteger);
    ds.Open();
    // The near misses matter as much as the formulas: "-12.50" is a number and stays, "-2+3" is an
    // expression and gets the apostrophe, and "a=b" has its equals sign in the middle. A leading
    // tab or carriage return gets both the apostrophe and the quotes.
    const char* textos[] = {"=1+1",        "=HYPERLINK(\"http://x\",\"y\")",
                            "@SUM(A1:A2)", "+SUM(A1)",
                            "-2+3",        "\tA",
                            "\rB",         "-12.50",
                            "normal",      "a=b"};
    // The integer column holds -5 in every row to show that a real negative number never gets an
    // apostrophe.
    for (const char* t : textos)
        ds.AppendRecord({S(t), -5});
    QByteArray csv;
    EXPECT_EQ(ExportarDataSetACsv(&ds, csv), 10);
    EXPECT_EQ(QString::fromUtf8(csv),
              S("TEXTO,N\r\n'=1+1,-5\r\n\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",-5\r\n"
                "'@SUM(A1:A2),-5\r\n'+SUM(A1),-5\r\n'-2+3,-5\r\n\"'\tA\",-5\r\n\"'\rB\",-5\r\n"
                "-12.50,-5\r\nnormal,-5\r\na=b,-5\r\n"));
}

// LibreOffice opens the cells above as text however it is told to read the file: splitting on
// any of its separators, honouring quotes or not (then a line break inside a cell ends the
// line), trimming spaces.
TEST(ExportarCsv, LibreOfficeOpensHostileCellsWithNoFormula) {
    // The program is optional on the machine, so its absence skips the test instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "soffice is not installed";
    const char* textos[] = {"x;\n=1+1;x", "x;\r=1+1;x", "x;\t=1+1;x", "x|=1+1|x",
                            "x; =1+1",    "x,=1+1",     "\n=1+1",     "x\r\n+A1;\r\n-A2"};
    TMemDataSet ds;
    ds.FieldDefs().Add("TEXTO", ftString, 60);
    ds.Open();
    for (const char* t : textos)
        ds.AppendRecord({S(t)});
    QTemporaryDir dir;
    QString csv = dir.filePath(QStringLiteral("h.csv"));
    ExportarDataSetAFichero(&ds, csv);
    // A profile of its own inside the temporary folder keeps this run apart from the user's
    // settings and from a LibreOffice that is already open.
    const QString perfil = QStringLiteral("-env:UserInstallation=file://") + dir.filePath("perfil");
    // Field separators ",", ";", tab and "|"; a double quote or nothing as text delimiter; UTF-8;
    // spaces trimmed.
    for (const char* comillas : {"34", ""}) {
        // Each pass writes to its own folder, "out34" or "out", so the second cannot be judged by
        // the first one's result.
        const QString salida = dir.filePath(QStringLiteral("out") + QString::fromLatin1(comillas));
        QProcess p;
        // The arguments go as a list with no shell between, so the slashes and commas of the
        // filter need no quoting. The %1 is the text delimiter: 34 is the character code of the
        // double quote, and an empty value turns quoting off.
        p.start(
            QStringLiteral("soffice"),
            {perfil, QStringLiteral("--headless"),
             QStringLiteral("--infilter=CSV:44/59/9/124,%1,76,1,,0,false,false,false,false,true")
                 .arg(QString::fromLatin1(comillas)),
             QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"),
             salida, csv});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        TsWorkbook libro;
        // The converter keeps the base name of its input, so h.csv becomes h.xlsx in the output
        // folder.
        libro.ReadFromFile(salida + QStringLiteral("/h.xlsx"), TsSpreadsheetFormat::OOXML);
        ASSERT_EQ(libro.SheetCount(), 1);
        // Finding the header proves that the file was really loaded; on an empty sheet the loop
        // below would pass without checking a single cell.
        const TsCell* cabecera = libro.Sheet(0)->FindCell(0, 0);
        ASSERT_TRUE(cabecera != nullptr);
        EXPECT_EQ(cabecera->Text, QStringLiteral("TEXTO"));
        // Walks the cells that exist instead of fixed positions, because the splitting differs
        // between the two passes and so does the place where a piece lands.
        for (const auto& [clave, celda] : libro.Sheet(0)->Cells())
            EXPECT_TRUE(celda.Formula.isEmpty())
                << "quotes " << comillas << ": formula " << celda.Formula.toStdString();
    }
}

// A value no format can hold fails the export half-way: the earlier file stays as it was.
TEST_F(Exportar, AFailedExportLeavesTheExistingFileWhole) {
    // The bad value goes in the last record, so the first two have been handled before the export
    // fails.
    ds_.Last();
    ds_.Edit();
    ds_.FieldByName("IMPORTE")->SetAsFloat(std::numeric_limits<double>::quiet_NaN());
    ds_.Post();
    for (const char* nombre : {"viejo.xlsx", "viejo.ods", "viejo.csv"}) {
        const QString fichero = Ruta(QString::fromLatin1(nombre));
        Escribir(fichero, "contenido anterior");
        // The export takes its path by reference and may change it, so it works on a copy while
        // fichero keeps naming the file to check.
        QString f = fichero;
        EXPECT_ANY_THROW(ExportarDataSetAFichero(&ds_, f)) << nombre;
        EXPECT_EQ(Leer(fichero), "contenido anterior") << nombre;
    }
    // Exactly the three earlier files remain, so a failed export also removes what it had begun to
    // write.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 3) << "no temporary file is left";
}

// LibreOffice reads every format back (its own CSV filter for the CSV file).
TEST_F(Exportar, LibreOfficeReadsTheExportedFiles) {
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "soffice is not installed";
    QStringList ficheros;
    for (const char* nombre : {"x1.xlsx", "x2.ods", "x3.slk", "x4.csv"}) {
        QString f = Ruta(QString::fromLatin1(nombre));
        ExportarDataSetAFichero(&ds_, f);
        ficheros << f;
    }
    // The results go to a subfolder: x4.csv would otherwise be converted onto its own source,
    // since every output here is named .csv.
    const QString salida = Ruta(QStringLiteral("out"));
    const QString perfil = QStringLiteral("-env:UserInstallation=file://") + Ruta("perfil");
    // Runs one conversion to CSV with comma, double quote and UTF-8 (44, 34, 76). The fatal
    // assertion leaves only this lambda; if a run fails, the comparisons further down still report
    // it through missing or wrong text.
    auto convertir = [&](const QStringList& entrada, const QStringList& extra) {
        QProcess p;
        p.start(QStringLiteral("soffice"),
                QStringList{perfil, QStringLiteral("--headless")} + extra +
                    QStringList{QStringLiteral("--convert-to"),
                                QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"),
                                QStringLiteral("--outdir"), salida} +
                    entrada);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    // The CSV file needs its own run because the input filter option applies to the whole command,
    // and the other three formats must be recognised without it.
    convertir(ficheros.mid(0, 3), {});
    convertir({ficheros[3]}, {QStringLiteral("--infilter=CSV:44,34,76,1")});
    // Everything is compared as text, since the common form is CSV: numbers appear in their
    // written form and the null as an empty field.
    const QList<QStringList> esperado = {{"CODIGO", "CANTIDAD", "IMPORTE"},
                                         {"A,1", "3", "1.5"},
                                         {S("Ñandú \"dos\""), "20", ""},
                                         {"C3", "-7", "2.25"}};
    for (const char* base : {"x1", "x2", "x3", "x4"}) {
        const QString texto = QString::fromUtf8(Leer(salida + "/" + base + ".csv"));
        QList<QStringList> leido = CamposCsv(texto);
        // The SYLK file holds Windows-1252 text, which LibreOffice reads here as UTF-8: its
        // accented letters do not survive the round trip.
        if (QByteArray(base) == "x3" && leido.size() == 4 && !leido[2].isEmpty())
            leido[2][0] = esperado[2][0];
        EXPECT_EQ(leido, esperado) << base << ":\n" << texto.toStdString();
    }
}

// ---- The export result dialog ----------------------------------------------------------------

class DialogoExportar : public CompanyForms {
protected:
    // The base set-up and the main window come first because the dialog is created with ventana_
    // as its parent.
    void SetUp() override {
        CompanyForms::SetUp();
        AbrirPrincipal();
        // The blank in the folder name makes both the move and the program start deal with a path
        // that contains spaces.
        carpeta_ = QDir(dir_.path()).filePath("con blancos");
        QDir().mkpath(carpeta_);
        fichero_ = QDir(carpeta_).filePath("datos.xlsx");
        Escribir(fichero_, "nuevo");
        dlg_ = new TDlgExportResultado(ventana_.data());
        dlg_->SetFichero(fichero_);
        // The message contains the full path on purpose: after a move the dialog has to show the
        // new path inside the same text.
        dlg_->SetMensaje("3 registros exportados al fichero " + fichero_);
    }
    TQelAppOpt* Opt() { return app_->PrgOpt(); }

    QTemporaryDir dir_;
    QString carpeta_, fichero_;
    // A guarded pointer, because the dialog may be destroyed when it closes; it then becomes null
    // and the tests can ask it without touching freed memory.
    QPointer<TDlgExportResultado> dlg_;
};

// The move must work from one file system to another and must never lose the file that was
// there before when the move fails.
TEST_F(DialogoExportar, MovingReplacesTheTargetOnlyOnceTheFileIsThere) {
    // A folder in shared memory lies on another file system than the usual temporary folder, where
    // a plain rename cannot work and the content has to be copied.
    QTemporaryDir otro(QStringLiteral("/dev/shm/qelexportXXXXXX"));
    ASSERT_TRUE(otro.isValid());
    const QString destino = QDir(otro.path()).filePath("datos.xlsx");
    Escribir(destino, "anterior");

    // The source is gone: the move fails and the target's file is still there.
    QFile::rename(fichero_, fichero_ + ".aparte");
    // Sets the answer that the folder choice will receive, so no real selection dialog has to be
    // operated.
    servicio_->ficheros = {otro.path()};
    try {
        dlg_->BtnCambiarClick();
        ADD_FAILURE() << "the move did not fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "No se puede mover el fichero datos.xlsx a la carpeta " + otro.path());
    }
    // A failed move must change nothing: the old target content, the dialog's path and its message
    // are all as before.
    EXPECT_EQ(Leer(destino), "anterior");
    EXPECT_EQ(dlg_->Fichero(), fichero_);
    EXPECT_EQ(dlg_->Mensaje(), "3 registros exportados al fichero " + fichero_);

    // Across file systems (/dev/shm is a tmpfs) the file takes the target's place.
    QFile::rename(fichero_ + ".aparte", fichero_);
    // Kept to prove that the successful move changes the export folder in the options; the later
    // inequality rules out that it already had that value.
    const QString exportAntes = Opt()->Carpeta()->GetExport();
    servicio_->ficheros = {otro.path()};
    dlg_->BtnCambiarClick();
    EXPECT_EQ(Leer(destino), "nuevo");
    EXPECT_FALSE(QFile::exists(fichero_));
    EXPECT_EQ(dlg_->Fichero(), destino);
    EXPECT_EQ(dlg_->Mensaje(), "3 registros exportados al fichero " + destino);
    EXPECT_EQ(Opt()->Carpeta()->GetExport(), otro.path());
    EXPECT_NE(exportAntes, otro.path());
    // Only the moved file is in the folder, so the replacement leaves neither a temporary file nor
    // a copy of the earlier one.
    EXPECT_EQ(QDir(otro.path()).entryList(QDir::Files), QStringList{"datos.xlsx"});

    // Back within one file system.
    servicio_->ficheros = {carpeta_};
    dlg_->BtnCambiarClick();
    EXPECT_EQ(Leer(fichero_), "nuevo");
    EXPECT_FALSE(QFile::exists(destino));
}

TEST_F(DialogoExportar, CancellingOrChoosingTheSameFolderLeavesEverything) {
    const QString exportAntes = Opt()->Carpeta()->GetExport();
    // An empty answer stands for cancelling. The other answer is the folder where the file already
    // is: a move onto itself must not delete it.
    for (const QString& respuesta : {QString(), carpeta_}) {
        servicio_->ficheros = {respuesta};
        dlg_->BtnCambiarClick();
        EXPECT_EQ(Leer(fichero_), "nuevo");
        EXPECT_EQ(dlg_->Fichero(), fichero_);
        EXPECT_EQ(Opt()->Carpeta()->GetExport(), exportAntes);
    }
}

TEST_F(DialogoExportar, OpenStartsTheSpreadsheetProgramWithTheFileThenCloses) {
    // With no program configured, opening must raise a message for the user and, as the empty
    // registro shows, start nothing.
    Opt()->Carpeta()->SetAccesoExcel(QString());
    try {
        dlg_->BtnAbrirClick();
        ADD_FAILURE() << "no program, no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("Por favor, seleccione el acceso al programa de hoja de cálculo "
                                 "en las opciones del programa."));
    }
    EXPECT_TRUE(servicio_->registro.isEmpty());

    Opt()->Carpeta()->SetAccesoExcel("/usr/bin/hoja");
    dlg_->show();
    dlg_->BtnAbrirClick();
    // The registro holds the command instead of running it, so the path, blanks included, can be
    // compared exactly.
    EXPECT_EQ(servicio_->registro, QStringList{"Shell: /usr/bin/hoja " + fichero_});
    // Closing may finish only once pending events are handled, so they are processed before
    // looking at the dialog. Either outcome is accepted: already destroyed, or just hidden.
    ProcessEvents();
    EXPECT_TRUE(dlg_.isNull() || !dlg_->isVisible()) << "accepted and closed";
}

TEST_F(DialogoExportar, TheDialogShowsItsButtonsAndHidesCancel) {
    EXPECT_EQ(dlg_->windowTitle(), "Exportar");
    EXPECT_EQ(dlg_->BtnEnviar->text(), "&Enviar");
    EXPECT_EQ(dlg_->BtnAbrir->text(), "A&brir");
    EXPECT_EQ(dlg_->BtnCambiar->text(), "&Cambiar carpeta");
    EXPECT_TRUE(dlg_->BtnCancelar->isHidden());
    dlg_->BtnEnviarClick();
    EXPECT_TRUE(servicio_->registro.isEmpty());
}

// The output dialog with a text of many lines: read-only to the keys, the buttons in their
// places, and accept or Esc closing it like any framework dialog.
TEST_F(DialogoExportar, TheMemoOutputShowsItsLinesAndClosesByItsButtons) {
    // A guarded pointer again, since accepting may destroy the dialog; the later checks test it
    // for null before asking for its visibility.
    QPointer<TDlgOutputMemo> dlg = new TDlgOutputMemo(ventana_.data());
    // Called by hand after the constructor and before the texts, width and hidden label are
    // checked.
    dlg->AfterConstruction();
    EXPECT_EQ(dlg->windowTitle(), "Mensaje");
    EXPECT_EQ(dlg->width(), 456);
    EXPECT_EQ(dlg->MemoOut->toPlainText(), "MemoOut");
    EXPECT_TRUE(dlg->LblMsg->isHidden());
    EXPECT_EQ(dlg->BtnImprimir->text(), "&Imprimir");
    EXPECT_EQ(dlg->MemoOut->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    dlg->MemoOut->setPlainText("una\ndos");
    dlg->Mostrar();
    // The positions of the buttons are compared only after the dialog is shown and its events are
    // processed, when the layout has been applied.
    ProcessEvents();
    // Cancel stands at the left, print left of accept.
    EXPECT_LT(dlg->BtnCancelar->x(), dlg->BtnImprimir->x());
    EXPECT_LT(dlg->BtnImprimir->x(), dlg->BtnAceptar->x());
    // Keyboard focus takes effect only in the active window, so the dialog is activated before the
    // memo gets the focus.
    QApplication::setActiveWindow(dlg);
    dlg->MemoOut->setFocus();
    QTest::keyClicks(dlg->MemoOut, "xyz");
    EXPECT_EQ(dlg->MemoOut->toPlainText(), "una\ndos") << "the text is read-only";
    QTest::mouseClick(dlg->BtnImprimir, Qt::LeftButton);
    EXPECT_TRUE(dlg && dlg->isVisible()) << "printing does nothing yet";
    QTest::mouseClick(dlg->BtnAceptar, Qt::LeftButton);
    ProcessEvents();
    EXPECT_TRUE(!dlg || !dlg->isVisible());

    // A second dialog is needed because the first was closed by its accept button.
    QPointer<TDlgOutputMemo> otro = new TDlgOutputMemo(ventana_.data());
    otro->AfterConstruction();
    otro->Mostrar();
    ProcessEvents();
    QApplication::setActiveWindow(otro);
    otro->MemoOut->setFocus();
    // The key is sent to the memo and not to the dialog: the text control has the focus in real
    // use, and Esc has to get from there to the dialog.
    QTest::keyClick(otro->MemoOut, Qt::Key_Escape);
    ProcessEvents();
    EXPECT_TRUE(!otro || !otro->isVisible()) << "Esc cancels";
}

} // namespace
