// The text of an engine error built from the client library's status vector.
#include "fbaccess/iberrors.h"

#include "support/emptydb.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// An exception raised again by the handlers of a chain of procedures (as the procedures that
// clear their context on any error do) fills the client library's vector with the places it
// passed; the entry that does not fit has no text. The message keeps the error
// and says nothing of what was lost (before, it ended in "<Missing arg #1 - possibly status
// vector overflow>").
TEST(IBErrorFromStatus, ADeepCallStackKeepsTheErrorWithoutAMissingArgument) {
    EmptyDatabase db;
    db.Exec({"create exception E_PRUEBA 'error'"});
    db.Exec({"create procedure P1 as begin exception E_PRUEBA 'La factura T-0002 no se puede "
             "confirmar.'; end"});
    for (int i = 2; i <= 9; ++i) {
        const std::string sql = "create procedure P" + std::to_string(i) +
                                " as begin begin execute procedure P" + std::to_string(i - 1) +
                                "; when any do exception; end end";
        db.Exec({sql.c_str()});
    }
    for (const char* llamada : {"execute procedure P1", "execute procedure P9"}) {
        SCOPED_TRACE(llamada);
        QString error;
        try {
            db.Exec({llamada});
        } catch (const EIBError& e) {
            error = e.Message();
        }
        EXPECT_TRUE(error.contains(QStringLiteral("La factura T-0002 no se puede confirmar.")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("At procedure 'P1'"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("Missing arg"))) << error.toStdString();
    }
}

} // namespace
