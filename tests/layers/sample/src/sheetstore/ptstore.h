#pragma once
// The pass-through stores may stand on the datasets.
#include "datasets/qeldb.h"
