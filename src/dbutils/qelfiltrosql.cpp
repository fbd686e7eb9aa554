/*
 * Empties the caller's condition text; the other arguments are not read.
 */
#include "dbutils/qelfiltrosql.h"

// Interim: no condition.
void FiltroToSQL(TDataSet*, const QString&, const QString&, const QString&, bool,
                 QString& condition)
{
    condition.clear();
}
