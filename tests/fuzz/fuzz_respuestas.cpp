// libFuzzer target: replies read against every stored reply template (the XML and JSON forms
// of the template engine, TQelDBParser::Importar) of the company database whose path
// QEL_FUZZ_DB gives; what a reply writes is rolled back after each input. The first byte
// chooses the template, the rest is the reply. The engine's errors are answers; a crash or a
// sanitizer report is a finding.
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qeldbjsonparser.h"
#include "webservices/qeldbxmlparser.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Plantilla {
    QString esquema;
    bool json;
};

struct Engine {
    TIBDatabase db;
    TIBTransaction tr;
    std::unique_ptr<TIBSQL> sys;
    std::vector<Plantilla> plantillas;
};

Engine* engine = nullptr;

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
    {
        TIBSQL q;
        q.SetDatabase(&engine->db);
        q.SetTransaction(&engine->tr);
        q.SetSQLText(QStringLiteral("select TIPO, ESQUEMA from WS_DATOS_FORMATO order by CODIGO"));
        q.ExecQuery();
        for (; !q.Eof(); q.Next())
            engine->plantillas.push_back(
                {q.Fields(1).AsString(),
                 q.Fields(0).AsString().trimmed() == QLatin1String("JSON")});
        q.Close();
    }
    engine->tr.Commit();
    if (engine->plantillas.empty())
        std::abort();
    engine->sys = std::make_unique<TIBSQL>();
    engine->sys->SetDatabase(&engine->db);
    engine->sys->SetTransaction(&engine->tr);
    engine->sys->SetSQLText(
        QStringLiteral("select 1 as COD_EMPRESA, 1 as ID_ENVIO, 1 as ID_FACTURA, cast(null as "
                       "varchar(10)) as NULO, 'dato' as TEXTO from RDB$DATABASE"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const Plantilla& p = engine->plantillas[data[0] % engine->plantillas.size()];
    const QString respuesta =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    engine->tr.StartTransaction();
    try {
        std::unique_ptr<TQelDBParser> parser;
        if (p.json)
            parser = std::make_unique<TQelDBJsonParser>(engine->sys.get(), nullptr);
        else
            parser = std::make_unique<TQelDBXmlParser>(engine->sys.get(), nullptr);
        parser->SetEsquema(p.esquema);
        parser->SetDatos(respuesta);
        (void)parser->Importar();
    } catch (const std::exception&) {
        // The engine's own errors are answers, not findings.
    }
    if (engine->tr.Active())
        engine->tr.Rollback();
    return 0;
}
