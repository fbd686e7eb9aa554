// A relative include that climbs above the layer.
#include "../../datasets/qeldb.h"
