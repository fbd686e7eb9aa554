/*
 * Both functions only empty their last text argument, so callers find no leftover text there.
 */
#include "dbutils/qellookupsql.h"

// Interim: definitions stay as they are.
void PrimerCampoSel(TIBTransaction*, QString&, QString&, QString&, QString&, QString& ojearCampo)
{
    ojearCampo.clear();
}

void GetOjearDescSQL(TIBTransaction*, const QString&, const QString&, const QString&,
                     const QString&, const QString&, QString& sql)
{
    sql.clear();
}
