// The marker file the provider keeps beside a database while it has
// switched it to write-ahead logging for an upgrade.  The provider writes
// and reads it; veltodb-doctor reads it to tell an interrupted upgrade from
// a stray file of the same name.  What counts as a marker is decided here
// alone (VeltoMarkerKindOf), for both.
#ifndef VELTODB_MARKER_H
#define VELTODB_MARKER_H

#include <cstddef>

// The marker's name is the database's with this suffix; its content is
// kVeltoMarkerText, then kVeltoMarkerWriter, the writer's token
// (kVeltoMarkerTokenDigits lowercase hex digits: random bytes) and a line
// break, nothing else.
constexpr char kVeltoMarkerSuffix[] = "-upgrading";
constexpr char kVeltoMarkerText[] =
    "veltodb-upgrade switched the database beside this file to write-ahead logging for an upgrade.\n"
    "The next run of veltodb-upgrade switches it back to a rollback journal and removes this file.\n";
constexpr char kVeltoMarkerWriter[] = "writer: ";
constexpr size_t kVeltoMarkerTokenDigits = 32;
// The size of a whole marker; a longer file is none.
constexpr size_t kVeltoMarkerBytes =
    sizeof kVeltoMarkerText - 1 + sizeof kVeltoMarkerWriter - 1 + kVeltoMarkerTokenDigits + 1;

enum class VeltoMarkerKind {
  kWhole,    // a whole marker
  kTorn,     // the start of one: a marker whose writing failed midway
  kForeign,  // anything else (an empty file too): someone else's file,
             // never read as a marker, never removed
};

// What the `size` bytes of a file at the marker's name are (the whole
// file: a reader reads up to kVeltoMarkerBytes + 1 bytes, so that a longer
// file shows as one).
inline VeltoMarkerKind VeltoMarkerKindOf(const char* bytes, size_t size) {
  if (size == 0 || size > kVeltoMarkerBytes) return VeltoMarkerKind::kForeign;
  constexpr size_t kText = sizeof kVeltoMarkerText - 1;
  constexpr size_t kFixed = kText + sizeof kVeltoMarkerWriter - 1;
  for (size_t i = 0; i < size; i++) {
    const char c = bytes[i];
    const bool fits = i < kText                   ? c == kVeltoMarkerText[i]
                      : i < kFixed                ? c == kVeltoMarkerWriter[i - kText]
                      : i + 1 < kVeltoMarkerBytes ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                                  : c == '\n';
    if (!fits) return VeltoMarkerKind::kForeign;
  }
  return size == kVeltoMarkerBytes ? VeltoMarkerKind::kWhole : VeltoMarkerKind::kTorn;
}

#endif  // VELTODB_MARKER_H
