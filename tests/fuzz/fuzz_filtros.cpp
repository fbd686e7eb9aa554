// libFuzzer target: filters to SQL (FiltroToSQL) over a table of every column kind of the
// company database whose path QEL_FUZZ_DB gives, each condition then run by the engine inside
// the system filter. The first byte chooses the column and the case choice, the rest is the
// filter. The filter's errors are answers; an engine error on a condition the filter accepted is
// printed (a filter that should have refused it), a crash or a sanitizer report is a finding.
#include "dbutils/dictionary/qelfiltrosql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Engine {
    TIBDatabase db;
    TIBTransaction tr;
    TIBQuery query;
};

Engine* engine = nullptr;

const char* const kColumnas[] = {"ID",      "GRANDE", "D",      "IMPORTE", "REAL_", "FECHA",
                                 "MOMENTO", "HORA",   "NOMBRE", "LATIN",   "WIN",   "NOTAS"};

void Ejecutar(const QString& sql) {
    TIBSQL q;
    q.SetDatabase(&engine->db);
    q.SetTransaction(&engine->tr);
    q.SetSQLText(sql);
    q.ExecQuery();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    const char* path = std::getenv("QEL_FUZZ_DB");
    if (!path)
        std::abort();
    engine = new Engine;
    engine->db.SetDatabaseName(QString::fromLocal8Bit(path));
    engine->db.Params().Add(QStringLiteral("user_name=SYSDBA"));
    engine->db.Params().Add(QStringLiteral("lc_ctype=UTF8"));
    engine->db.SetLoginPrompt(false);
    engine->db.Open();
    engine->tr.SetDefaultDatabase(&engine->db);
    engine->tr.StartTransaction();
    Ejecutar(QStringLiteral(
        "recreate table FUZZ_FILTRO (ID integer, GRANDE bigint, D smallint, IMPORTE "
        "numeric(15,2), REAL_ double precision, FECHA date, MOMENTO timestamp, HORA time, NOMBRE "
        "varchar(40), LATIN varchar(40) character set ISO8859_1, WIN varchar(40) character set "
        "WIN1252, NOTAS blob sub_type text)"));
    engine->tr.Commit();
    engine->tr.StartTransaction();
    Ejecutar(QStringLiteral("insert into FUZZ_FILTRO values (1, 5000000000, 3, 12.5, 1.5, "
                            "'2024-02-29', '2024-02-29 10:30:00', '10:30:00', 'Ñandú €', 'niño', "
                            "'Precio €', 'Nota de MARÍA')"));
    Ejecutar(QStringLiteral("insert into FUZZ_FILTRO (ID) values (2)"));
    engine->tr.Commit();
    engine->tr.StartTransaction();
    engine->query.SetDatabase(&engine->db);
    engine->query.SetTransaction(&engine->tr);
    engine->query.SetSQLText(QStringLiteral("select * from FUZZ_FILTRO"));
    engine->query.Open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QString campo = QString::fromLatin1(kColumnas[data[0] % std::size(kColumnas)]);
    const bool ignorar = (data[0] / std::size(kColumnas)) % 2;
    const QString filtro =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString condicion;
    try {
        FiltroToSQL(&engine->query, campo, campo, filtro, ignorar, condicion);
    } catch (const std::exception&) {
        return 0; // the filter's own error
    }
    if (condicion.isEmpty())
        return 0;
    try {
        Ejecutar(QStringLiteral("select ID from FUZZ_FILTRO where ID > 0 AND (") + condicion +
                 QStringLiteral(")"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine refused an accepted filter: %s -> %s\n  %s\n",
                     filtro.toUtf8().constData(), condicion.toUtf8().constData(), e.what());
    }
    return 0;
}
