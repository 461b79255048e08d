// A runner header that climbs into the ladder with "..": the layer check must refuse it.
#include "runner/runner.h"
#include "../ladder/ladder.h"
