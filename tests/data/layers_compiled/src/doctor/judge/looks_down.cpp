// A judge source that includes the read layer below it: builds.
#include "doctor/read/files.h"

int JudgeLooksDown() { return ReadLayer(); }
