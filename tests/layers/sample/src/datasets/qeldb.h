#pragma once
#include "../fbaccess/ibsql.h"
