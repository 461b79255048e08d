/*
 * Turns the model's enum values into their stable names, and a finding's name back into its kind.
 * Each enum has a constant table, which the NameOf overloads read by position through Lookup.
 * FindingKindNamed searches the findings' table the other way, so both directions share one
 * spelling. Nothing here changes after start-up.
 */
#include "doctor/model/model.h"

#include <cstdlib>
#include <iterator>

namespace doctor {

namespace {

template <typename E>
struct Named {
  E id;
  const char* name;
};

// Each table holds every value once, in the enum's order (a test goes
// through them all).
constexpr Named<VerdictCode> kCodeNames[] = {
    {VerdictCode::kHeld, "held"},
    {VerdictCode::kHeldAfterRun, "held-after-run"},
    {VerdictCode::kStrayLog, "stray-log"},
    {VerdictCode::kUnreadable, "unreadable"},
    {VerdictCode::kReadOnly, "read-only"},
    {VerdictCode::kDiskFull, "disk-full"},
    {VerdictCode::kInterrupted, "interrupted"},
    {VerdictCode::kDamaged, "damaged"},
    {VerdictCode::kNewerThanTool, "newer-than-tool"},
    {VerdictCode::kStuck, "stuck"},
    {VerdictCode::kClash, "clash"},
    {VerdictCode::kNew, "new"},
    {VerdictCode::kNeedsUpgrade, "needs-upgrade"},
    {VerdictCode::kCurrent, "current"},
    {VerdictCode::kAbsent, "absent"},
    {VerdictCode::kBadUsage, "bad-usage"},
};

constexpr Named<Action> kActionNames[] = {
    {Action::kCloseClient, "close-client"},
    {Action::kLookAgain, "look-again"},
    {Action::kRestoreBackup, "restore-backup"},
    {Action::kMakeWritable, "make-writable"},
    {Action::kFreeSpace, "free-space"},
    {Action::kUpgrade, "upgrade"},
    {Action::kRestoreThenUpgrade, "restore-backup-then-upgrade"},
    {Action::kRepair, "repair"},
    {Action::kUseNewerTool, "use-newer-tool"},
    {Action::kSupport, "support"},
    {Action::kUpgradeNew, "upgrade-new"},
    {Action::kNothing, "nothing"},
    {Action::kFixCommandLine, "fix-command-line"},
};

constexpr Named<RunState> kStateNames[] = {
    {RunState::kBefore, "before"}, {RunState::kAfter, "after"}, {RunState::kNeither, "neither"},
    {RunState::kAbsent, "absent"}, {RunState::kHeld, "held"},
};

constexpr Named<FindingKind> kFindingNames[] = {
    {FindingKind::kMissingTable, "missing_table"}, {FindingKind::kMissingColumn, "missing_column"},
    {FindingKind::kMissingIndex, "missing_index"}, {FindingKind::kColumnDiffers, "column_differs"},
    {FindingKind::kIndexDiffers, "index_differs"}, {FindingKind::kMissingRow, "missing_row"},
    {FindingKind::kDuplicateRow, "duplicate_row"}, {FindingKind::kExtraTable, "extra_table"},
    {FindingKind::kExtraColumn, "extra_column"},   {FindingKind::kExtraIndex, "extra_index"},
    {FindingKind::kCannotCheck, "cannot_check"},   {FindingKind::kQuickCheck, "quick_check"},
};

// N is deduced from the array itself, so the bound checked below follows the table when a row is
// added.
template <typename E, size_t N>
const char* Lookup(const Named<E> (&table)[N], E id) {
  // The enum's value is the row number: Action::kUpgrade is 5, and row 5 holds "upgrade". A value
  // inserted mid-enum without its row shifts the later ones, and the id comparison then aborts
  // rather than give a neighbour's name.
  const size_t i = static_cast<size_t>(id);
  // A value without its row is a fault of this file, never an input's.
  if (i >= N || table[i].id != id) std::abort();
  return table[i].name;
}

}  // namespace

// The argument's enum type picks the overload; the result is a string literal, which the caller
// must not free.
const char* NameOf(VerdictCode code) { return Lookup(kCodeNames, code); }
const char* NameOf(Action action) { return Lookup(kActionNames, action); }
const char* NameOf(RunState state) { return Lookup(kStateNames, state); }
const char* NameOf(FindingKind kind) { return Lookup(kFindingNames, kind); }

// The match is exact, case and underscores included: "missing_row" is found, "missing-row" is not.
bool FindingKindNamed(const std::string& name, FindingKind* kind) {
  for (const auto& row : kFindingNames) {
    if (name == row.name) {
      *kind = row.id;
      return true;
    }
  }
  // `*kind` is left as the caller had it, so it means something only after true.
  return false;
}

}  // namespace doctor
