// The program entry sees every layer.
#include "fbaccess/ibsql.h"
#include "sheetstore/ptstore.h"
