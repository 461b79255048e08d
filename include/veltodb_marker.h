// The marker file the provider keeps beside a database while it has
// switched it to write-ahead logging for an upgrade.  The provider writes
// and reads it; veltodb-doctor reads it to tell an interrupted upgrade from
// a stray file of the same name.
#ifndef VELTODB_MARKER_H
#define VELTODB_MARKER_H

// The marker's name is the database's with this suffix; its content is
// kVeltoMarkerText, then kVeltoMarkerWriter, the writer's token (random
// bytes in lowercase hex) and a line break, nothing else.
constexpr char kVeltoMarkerSuffix[] = "-upgrading";
constexpr char kVeltoMarkerText[] =
    "veltodb-upgrade switched the database beside this file to write-ahead logging for an upgrade.\n"
    "The next run of veltodb-upgrade switches it back to a rollback journal and removes this file.\n";
constexpr char kVeltoMarkerWriter[] = "writer: ";

#endif  // VELTODB_MARKER_H
