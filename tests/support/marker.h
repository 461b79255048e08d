// The marker file that the provider puts beside a database it switches to
// WAL mode (veltodb_marker.h): a fixed text, then a line naming its writer
// by a token of 32 lowercase hex digits.  Only that content
// counts as a marker; tests plant one to stand for a run killed mid-way.
#ifndef VU_TESTS_MARKER_H
#define VU_TESTS_MARKER_H

#include <string>

#include "veltodb_marker.h"

namespace testing_support {

// The marker's name beside `database`.
inline std::string MarkerPath(const std::string& database) { return database + kVeltoMarkerSuffix; }

// A marker as a run that was killed while the file was switched leaves it.
inline std::string MarkerOfAKilledRun(const std::string& token = "0123456789abcdef0123456789abcdef") {
  return std::string(kVeltoMarkerText) + kVeltoMarkerWriter + token + "\n";
}

}  // namespace testing_support

#endif  // VU_TESTS_MARKER_H
