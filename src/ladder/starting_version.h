// Where a run starts on the ladder: step N runs when the starting version
// is N or lower.
#ifndef VELTODB_UPGRADE_STARTING_VERSION_H
#define VELTODB_UPGRADE_STARTING_VERSION_H

#include "veltodb.h"

namespace ladder {

// The start of a database with tables but without VERINFO (or without its
// row): step 11 is the one that creates the table and writes 11 into it, so
// a database that lacks it has not had step 11 yet.  Files from before step
// 11 are upgraded with an argument.
constexpr int kDefaultStartingVersion = 11;

// The start of a database that holds no table at all (a new file, or the
// empty file of a first run stopped early): the whole ladder.
constexpr int kEmptyDatabaseStartingVersion = 0;
// How a run tells the two apart.
constexpr char kTableCountQuery[] = "select count(*) from sqlite_master where type='table';";

// The start of the open database `db` when it yields no stored version:
// kEmptyDatabaseStartingVersion when it is known to hold no table,
// kDefaultStartingVersion otherwise (a database that cannot be asked
// included).
int StartingVersionWithoutStoredVersion(DbConnection* db);

// What a run without argument asks of the configuration database: the first
// row's DBVERSION is the starting version.
constexpr char kVersionQuery[] = "select dbversion,productver from verinfo;";

// The decimal value of a command-line argument: leading white space, an
// optional sign, digits up to the first non-digit.  No digits gives 0; a
// value beyond the signed 32-bit range saturates to its nearest end.
int ParseStartingVersion(const char* text);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_STARTING_VERSION_H
