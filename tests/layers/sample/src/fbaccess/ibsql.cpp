// The database layer reaching up into the datasets: the offence the check must name.
#include "fbaccess/ibsql.h"
#include "datasets/qeldb.h"
