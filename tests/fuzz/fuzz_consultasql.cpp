// libFuzzer target: the query tool's classifier (ClasificarConsultaSQL) over the company database
// whose path QEL_FUZZ_DB gives (tests/fuzz/run.sh creates it from db/). What it decides to open
// must read back as a form code; statements are only prepared, never run. The engine's and the
// classifier's errors are answers; a crash or a sanitizer report is a finding.
#include "base/qelutilsbase.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/admin/formconsultasql.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

namespace {

TIBDatabase* db = nullptr;
TIBTransaction* tr = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    const char* path = std::getenv("QEL_FUZZ_DB");
    if (!path)
        std::abort();
    db = new TIBDatabase;
    db->SetDatabaseName(QString::fromLocal8Bit(path));
    db->Params().Add(QStringLiteral("user_name=SYSDBA"));
    db->Params().Add(QStringLiteral("lc_ctype=UTF8"));
    db->SetLoginPrompt(false);
    db->Open();
    tr = new TIBTransaction;
    tr->SetDefaultDatabase(db);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString texto = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TDecisionConsultaSQL d;
    try {
        d = ClasificarConsultaSQL(texto, db, tr);
    } catch (const std::exception&) {
        return 0;
    }
    if (tr->Active())
        std::abort(); // the classifier leaves no transaction of its own open
    if (d.Code.isEmpty())
        return 0;
    // The form reads its code this way; a code it cannot read is a finding.
    TStringList code;
    try {
        StringToList(d.Code, &code, true, false, ";", "\"'", QLatin1Char('='), false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unreadable form code: %s\n", d.Code.toUtf8().constData());
        std::abort();
    }
    return 0;
}
