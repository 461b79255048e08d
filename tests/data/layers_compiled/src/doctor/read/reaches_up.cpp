// A read source that includes the judge above it: must not compile.
#include "doctor/judge/judge.h"

int ReadReachesUp() { return JudgeLayer(); }
