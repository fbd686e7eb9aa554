// The Firebird C API outside the access layer.
#include <ibase.h>
