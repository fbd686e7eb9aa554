// The report engine reaching into the start-up layer, which it may not use.
#include "platform/rtl/variant.h"
#include "startup/initapp.h"
