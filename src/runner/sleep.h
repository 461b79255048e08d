#ifndef VELTODB_UPGRADE_SLEEP_H
#define VELTODB_UPGRADE_SLEEP_H

#include <functional>

namespace runner {

// Pauses for a number of milliseconds; tests pass one that only records.
using SleepFn = std::function<void(unsigned ms)>;

}  // namespace runner

#endif  // VELTODB_UPGRADE_SLEEP_H
