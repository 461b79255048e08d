// A ladder source that reaches up into the run: it must not build.
#include "driver/run.h"

int ReachesUp() { return Run(); }
