// What the doctor finds and decides, without a word in it: verdicts, the
// actions they call for, what a run left, the kinds of differences, exit
// statuses.  Each has one stable name (the JSON's and the updater's contract's, docs/updater-contract.md), the
// same in every language; the words people read for them are the message
// table's (messages.h).
#ifndef VELTODB_DOCTOR_MODEL_H
#define VELTODB_DOCTOR_MODEL_H

#include <cstddef>
#include <string>

namespace doctor {

// Exit statuses shared by every command, each with one meaning whatever
// the command and whether --json was given (kExitStatuses says which).
constexpr int kExitOk = 0;
// Differences from what the ladder makes, found or left, that the command
// does not mend.
constexpr int kExitDifferences = 1;
// Nothing was changed: bad use of the command line, a file that cannot be
// checked, or a refusal.
constexpr int kExitCannotCheck = 2;
// upgrade: the run ended, but a database stayed held by another program
// and could not be read after it; the run may be complete, nothing was put
// back.
constexpr int kExitHeldAfterRun = 3;
// The command had begun to write and did not end as it should: the run
// did not end by itself with status 0, a put-back or restore failed or
// went in part, or the folder was left short of what the command was for.
constexpr int kExitIncomplete = 4;

// A verdict's code: the updater's contract (docs/updater-contract.md, "Verdict codes").
enum class VerdictCode {
  kHeld,
  kHeldAfterRun,
  kStrayLog,
  kUnreadable,
  kReadOnly,
  kDiskFull,
  kInterrupted,
  kDamaged,
  kNewerThanTool,
  kStuck,
  kClash,
  kNew,
  kNeedsUpgrade,
  kCurrent,
  kAbsent,
  kBadUsage,
};

// One kind of verdict: a code with one action (judge.cpp's kVerdicts).
enum class VerdictId {
  kHeld,
  kHeldAfterRun,
  kStrayLog,
  kUnreadable,
  kUnreadableInPlace,
  kReadOnly,
  kDiskFull,
  kInterruptedJournal,
  kInterruptedMarker,
  kDamagedMendable,
  kDamaged,
  kDamagedPages,
  kDamagedStamp,
  kNewerThanTool,
  kStuckMendable,
  kStuck,
  kClash,
  kClashPutBack,
  kNew,
  kNeedsUpgrade,
  kCurrent,
  kAbsent,
  kBadUsage,
};

// What a verdict asks of whoever acts on it (docs/updater-contract.md, "Action codes").
enum class Action {
  kCloseClient,
  kLookAgain,
  kRestoreBackup,
  kMakeWritable,
  kFreeSpace,
  kUpgrade,
  kRestoreThenUpgrade,
  kRepair,
  kUseNewerTool,
  kSupport,
  kUpgradeNew,
  kNothing,
  kFixCommandLine,
};
constexpr size_t kActionCount = static_cast<size_t>(Action::kFixCommandLine) + 1;

// What a run left of a database: the file as before it, as a complete run
// leaves it, neither, no file before or after, or held by another program
// so that it could not be read after it.
enum class RunState { kBefore, kAfter, kNeither, kAbsent, kHeld };

// A difference between a database and what its ladder makes.  Faults:
// missing_table, missing_column, missing_index, column_differs,
// index_differs, missing_row, duplicate_row; information: extra_table,
// extra_column, extra_index; cannot_check: a table whose rows cannot be
// read; quick_check: damage below the schema.
enum class FindingKind {
  kMissingTable,
  kMissingColumn,
  kMissingIndex,
  kColumnDiffers,
  kIndexDiffers,
  kMissingRow,
  kDuplicateRow,
  kExtraTable,
  kExtraColumn,
  kExtraIndex,
  kCannotCheck,
  kQuickCheck,  // pages that quick_check finds damaged: below the schema
};

// The stable names: verdict codes, action codes, run states and finding
// kinds as JSON and the updater's contract give them.
const char* NameOf(VerdictCode code);
const char* NameOf(Action action);
const char* NameOf(RunState state);
const char* NameOf(FindingKind kind);

// The finding kind named `name` (false when none is).
bool FindingKindNamed(const std::string& name, FindingKind* kind);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_MODEL_H
