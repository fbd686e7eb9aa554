// libFuzzer target: template conditions (TQelDBParser::Evaluate) over a system row of an
// embedded Firebird database whose path QEL_FUZZ_DB gives (tests/fuzz/run.sh creates it). Any
// input may raise the engine's errors; a crash or a sanitizer report is a finding.
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "webservices/qeldbparser.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Members are destroyed in reverse order, so the parser would go before the query it was built on,
// and that query before its transaction and database.
struct Engine {
    TIBDatabase db;
    TIBTransaction tr;
    std::unique_ptr<TIBSQL> sys;
    std::unique_ptr<TQelDBParser> parser;
};

// Set once at start-up and never freed. Every input shares this parser, and nothing here resets
// its variables between runs.
Engine* engine = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Static because the application object must outlive this function.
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
    engine->sys = std::make_unique<TIBSQL>();
    engine->sys->SetDatabase(&engine->db);
    engine->sys->SetTransaction(&engine->tr);
    // RDB$DATABASE holds one row, so this yields exactly one. Its values sit at edges: 5000000000
    // does not fit in 32 bits, MINIMO is the lowest 64-bit integer, and NULO and VACIO set null
    // against empty.
    engine->sys->SetSQLText(QStringLiteral(
        "select cast(42 as integer) as N, cast(5000000000 as bigint) as GRANDE,"
        " cast(-9223372036854775808 as bigint) as MINIMO, cast(1234.5 as numeric(15,2)) as "
        "IMPORTE, cast(1.5 as double precision) as DOBLE, cast('2024-07-01 10:15:00' as "
        "timestamp) as FECHA, true as SI, false as NO_, cast(null as varchar(10)) as NULO,"
        " cast('' as varchar(10)) as VACIO, cast('Ñandú' as varchar(20)) as TEXTO from "
        "RDB$DATABASE"));
    engine->parser = std::make_unique<TQelDBParser>(engine->sys.get(), nullptr);
    TQelVarSL& vars = engine->parser->Variables();
    // A is the largest qint64, so one more would overflow; D is null and F is a zero of floating
    // type.
    vars.SetValorByName(QStringLiteral("A"), Variant(qint64(9223372036854775807LL)));
    vars.SetValorByName(QStringLiteral("B"), Variant(3));
    vars.SetValorByName(QStringLiteral("C"), Variant(QStringLiteral("x")));
    vars.SetValorByName(QStringLiteral("D"), Variant::Null());
    vars.SetValorByName(QStringLiteral("E"), Variant(true));
    vars.SetValorByName(QStringLiteral("F"), Variant(0.0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Invalid UTF-8 becomes replacement characters, and the explicit length keeps embedded zero
    // bytes. An empty input is evaluated as an empty condition.
    const QString cond = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)engine->parser->Evaluate(cond);
    } catch (const std::exception&) {
        // The engine's own errors are answers, not findings.
    }
    // Zero lets libFuzzer keep the input in its corpus, even one that raised an error.
    return 0;
}
