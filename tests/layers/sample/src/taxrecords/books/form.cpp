#include "startup/initapp.h"
