// A runner header that names project headers with angle brackets: the layer
// check must refuse both, and leave the system's and SQLite's headers alone.
#include <vector>
#include <sqlite3.h>
#include <runner/console.h>
#include <veltodb.h>
#include "runner/runner.h"
