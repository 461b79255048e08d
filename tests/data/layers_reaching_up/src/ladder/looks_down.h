// A ladder header that includes the runner below it: allowed.
#include "runner/runner.h"
