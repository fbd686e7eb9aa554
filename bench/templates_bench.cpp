// Script statements split per second (the repository's db scripts, and a generated script of
// tables, inserts and SET TERM procedures) and templates applied per second (a form caption and
// a printed block with fixed fields, conditions and wrapped notes).
#include "dbutils/scripts/qelscripts.h"
#include "platform/db/memdataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/stringlist.h"
#include "support/scriptstatements.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

namespace {

// Splits the whole script; returns the number of statements.
int SplitAll(const QByteArray& script) {
    // Reading from memory keeps disk access out of the timing. setData has to come before open,
    // because QBuffer ignores it on an open buffer.
    QBuffer buffer;
    buffer.setData(script);
    buffer.open(QIODevice::ReadOnly);
    return int(ReadStatements(&buffer).statements.size());
}

// Common loop of both split benchmarks; the caller builds the script beforehand, so only splitting
// is timed.
void RunSplit(benchmark::State& state, const QByteArray& script) {
    int statements = 0;
    for (auto _ : state) {
        statements = SplitAll(script);
        benchmark::DoNotOptimize(statements);
    }
    // The last pass's count stands for all of them, since each pass splits the same text: 3 passes
    // over 50 statements count as 150 items.
    state.SetItemsProcessed(state.iterations() * statements);
    state.SetBytesProcessed(state.iterations() * script.size());
    state.counters["statements"] = statements;
}

// db/*.sql of the repository, in name order, as one script.
QByteArray DbScripts() {
    // Starts from the source path recorded at compile time, so the db folder is looked for beside
    // bench in the source tree.
    const QDir dir(QFileInfo(QStringLiteral(__FILE__))
                       .absoluteDir()
                       .absoluteFilePath(QStringLiteral("../db")));
    QByteArray all;
    for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened is left out. The added newline separates files: without it,
        // a file ending in a "--" comment would swallow the first line of the next one.
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll() + '\n';
    }
    return all;
}

void BM_SplitDbScripts(benchmark::State& state) {
    const QByteArray script = DbScripts();
    // A missing folder yields an empty list and so an empty script; stopping here avoids reporting
    // the speed of splitting nothing.
    if (script.isEmpty()) {
        state.SkipWithError("db/*.sql not found");
        return;
    }
    RunSplit(state, script);
}
BENCHMARK(BM_SplitDbScripts);

// Tables, inserts with quoted texts and comments, and procedures under SET TERM.
QByteArray GeneratedScript(int objects) {
    QByteArray script;
    for (int i = 0; i < objects; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Each round puts semicolons where a statement must not end: in both comment styles, in a
        // quoted default, after doubled quotes and in a procedure body. For n = 0 the inserted
        // text is Compañía '0'; S.L. SET TERM makes ^ the terminator, so the body runs up to END^,
        // and then restores the semicolon.
        script += "/* Table " + n +
                  ": one row per document; ';' in comments is no end. */\n"
                  "CREATE TABLE T" +
                  n +
                  " (\n  ID INTEGER NOT NULL, -- key; never reused\n"
                  "  NOMBRE VARCHAR(60) DEFAULT 'sin nombre;',\n"
                  "  CONSTRAINT PK_T" +
                  n +
                  " PRIMARY KEY (ID)\n);\n"
                  "INSERT INTO T" +
                  n + " (ID, NOMBRE) VALUES (1, 'Compañía ''" + n +
                  "''; S.L.');\n"
                  "SET TERM ^ ;\n"
                  "CREATE OR ALTER PROCEDURE P" +
                  n +
                  " (A INTEGER) RETURNS (B INTEGER)\nAS\n"
                  "BEGIN\n  B = A * 2; /* doubled; */\n  IF (B > 10) THEN\n    B = 10;\n"
                  "  SUSPEND;\nEND^\nSET TERM ; ^\nCOMMIT WORK\n";
    }
    return script;
}

void BM_SplitGeneratedScript(benchmark::State& state) {
    RunSplit(state, GeneratedScript(int(state.range(0))));
}
// Two sizes a hundred times apart: a similar byte rate for both means the time grows in line with
// the script's length.
BENCHMARK(BM_SplitGeneratedScript)->Arg(10)->Arg(1000);

// A header dataset as the forms use it, and the data module's named values.
struct TemplateData {
    // Parent of cab, which it deletes when the struct is destroyed. It must stay declared before
    // cab, whose initializer passes its address.
    QObject owner;
    TMemDataSet* cab = new TMemDataSet(&owner);
    TStringList values;

    TemplateData() {
        cab->setObjectName(QStringLiteral("CAB"));
        cab->FieldDefs().Add(QStringLiteral("SERIE"), ftString, 10);
        cab->FieldDefs().Add(QStringLiteral("NUMERO"), ftInteger);
        cab->FieldDefs().Add(QStringLiteral("CLIENTE"), ftString, 60);
        cab->FieldDefs().Add(QStringLiteral("FECHA"), ftDateTime);
        cab->FieldDefs().Add(QStringLiteral("IMPORTE"), ftFloat);
        cab->FieldDefs().Add(QStringLiteral("NOTAS"), ftMemo);
        cab->CreateDataSet();
        // The values follow the order of the FieldDefs above, and CreateDataSet must have run
        // first. The amount 15320.75 lies above the 10000 that the printed block tests for.
        cab->AppendRecord({"FA", 1234, "Distribuciones del Norte, S.L.",
                           Variant::FromDate(EncodeDateTime(2024, 3, 5, 10, 30, 0, 0)), 15320.75,
                           "Entrega en el almacén de la calle Mayor, de lunes a viernes por la "
                           "mañana; llamar antes al encargado del muelle de carga."});
        values.Add(QStringLiteral("EJERCICIO=2024"));
        // The quotes are part of the stored value; the caption template writes its comparison
        // without them.
        values.Add(QStringLiteral("MODO='Consulta'"));
    }
};

// The data is built once, but the template is passed as plain text in each pass, so interpreting
// it is part of the measured time.
void RunTemplate(benchmark::State& state, const QString& tpl) {
    TemplateData data;
    QString result;
    for (auto _ : state) {
        AplicarPlantilla(tpl, data.cab, &data.values, result);
        benchmark::DoNotOptimize(result.size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ApplyCaptionTemplate(benchmark::State& state) {
    // Mixes both sources: SERIE, NUMERO and CLIENTE are fields of the dataset, while MODO and
    // EJERCICIO come from the named values.
    RunTemplate(state, QStringLiteral("Factura {SERIE}-{NUMERO|R6|000000} de {CLIENTE} "
                                      "{IFDEF MODO=Consulta}(consulta){ELSE}(edición){ENDIF}"
                                      " - ejercicio {EJERCICIO}"));
}
BENCHMARK(BM_ApplyCaptionTemplate);

void BM_ApplyPrintedBlock(benchmark::State& state) {
    // Uses both field notations, #NAME|format and {NAME|format}, together with conditions on a
    // dataset field (IMPORTE) and on a named value (EJERCICIO).
    RunTemplate(state, QStringLiteral("Documento: #SERIE|S4#NUMERO|I8  Fecha: #FECHA|T16\r\n"
                                      "Cliente:   {CLIENTE|L40}\r\n"
                                      "{IFDEF IMPORTE>10000}Importe:   #IMPORTE|D14{ELSE}Importe "
                                      "pequeño{ENDIF}\r\n"
                                      "Notas:     {NOTAS|<40}\r\n"
                                      "{IFDEF EJERCICIO=2024}{$2D2D}fin{ENDIF}\r\n"));
}
BENCHMARK(BM_ApplyPrintedBlock);

} // namespace

BENCHMARK_MAIN();
