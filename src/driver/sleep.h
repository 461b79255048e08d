#ifndef VELTODB_UPGRADE_SLEEP_H
#define VELTODB_UPGRADE_SLEEP_H

#include <functional>

namespace driver {

// Pauses for a number of milliseconds; tests pass one that only records.
using SleepFn = std::function<void(unsigned ms)>;

}  // namespace driver

#endif  // VELTODB_UPGRADE_SLEEP_H
