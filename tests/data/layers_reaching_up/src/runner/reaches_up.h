// A runner header that reaches up into the ladder: the layer check must refuse it.
#include "runner/runner.h"
#include "ladder/ladder.h"
