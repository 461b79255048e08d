// A model header that includes the message table: the model has no words,
// the layer check must refuse it.
#include "doctor/report/messages.h"
