// A report header that includes the judge below it: allowed.
#include "doctor/judge/judge.h"
