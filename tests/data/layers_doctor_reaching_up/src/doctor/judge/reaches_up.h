// A judge header that reaches up into the report: the layer check must refuse it.
#include "doctor/read/files.h"
#include "doctor/report/verdict_json.h"
