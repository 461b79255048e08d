// A ladder source that includes the runner below it: it builds.
#include "runner/runner.h"

int LooksDown() { return Runner(); }
