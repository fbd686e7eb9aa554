#include "dbutils/qeldicloader.h"

#include "dbutils/qeldbdic.h"
#include "dbutils/qelselectanalysis.h"

// Interim loader: the SELECT analysis only, until the dictionary tables are read.
int LeeDicInt(QObject* dataObject, TDicInterno* dictionary, bool, TStringList*)
{
    if (dataObject && dictionary)
        ParseSelect(dataObject, *dictionary);
    return 0;
}
