// A command that words its own result: only the report speaks, the layer
// check must refuse it.
#include "doctor/judge/judge.h"
#include "doctor/report/messages.h"
