// Where a run starts on the ladder: step N runs when the starting version
// is N or lower.
#ifndef VELTODB_UPGRADE_STARTING_VERSION_H
#define VELTODB_UPGRADE_STARTING_VERSION_H

namespace ladder {

// The start of a database without VERINFO (or without its row): step 11 is
// the one that creates the table and writes 11 into it, so a database that
// lacks it has not had step 11 yet.  Files from before step 11 are upgraded
// with an argument.
constexpr int kDefaultStartingVersion = 11;

// What a run without argument asks of the configuration database: the first
// row's DBVERSION is the starting version.
constexpr char kVersionQuery[] = "select dbversion,productver from verinfo;";

// The decimal value of a command-line argument: leading white space, an
// optional sign, digits up to the first non-digit.  No digits gives 0; a
// value beyond the signed 32-bit range saturates to its nearest end.
int ParseStartingVersion(const char* text);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_STARTING_VERSION_H
