// upgrade: the one command a client's updater calls.  It looks first and
// refuses what a run cannot mend, backs both databases up, runs the real
// veltodb-upgrade that sits beside the doctor in the client's folder, checks
// both databases again and puts the backup back when the run damaged them.
// Its result says what it found, did and concluded; report/ prints it.
#ifndef VELTODB_DOCTOR_UPGRADE_H
#define VELTODB_DOCTOR_UPGRADE_H

#include <string>
#include <vector>

#include "doctor/commands/commands.h"
#include "doctor/judge/judge.h"
#include "doctor/model/model.h"
#include "doctor/model/told.h"
#include "platform/child.h"

namespace doctor {

// A piece of damage: a fault that verify --rows finds, a table whose rows
// cannot be read, or a line of quick_check other than "ok".
struct Damage {
  FindingKind kind;
  std::string object;  // UTF-8
  Told detail;
  std::string Key() const { return NameOf(kind) + std::string(" ") + object; }
};

// One database as it stood at one moment.
struct Side {
  bool present = false;
  bool read = false;
  bool held = false;  // another program held it for the whole wait: not read
  bool stored = false;
  int version = 0;
  const VerdictKind* verdict = nullptr;  // its verdict
  std::vector<Damage> damage;
  std::string content;            // ContentHash, when read
  platform::SqliteHeader header;  // as that same read saw it
};

// One database through the upgrade.
struct UpgradeDatabase {
  std::string name, path;
  Side before, after;  // before the run, after it (before any restore)
  RunState state = RunState::kBefore;
  std::vector<Damage> introduced;  // damage after the run that was not there before it
  std::string backup;              // "" when it had none
  bool restored = false;
  bool put_back_failed = false;  // damaged by the run, and its backup could not be put back
  std::string replaced;          // where restore kept the file the run left
  bool written_since = false;    // another program wrote to it besides the run: not restored
  bool since_unknown = false;    // whether another program did cannot be told: not restored
};

// What one upgrade found, did and concluded.  `outcome` holds the problems
// that stopped it or that it met (a line each on standard error), the
// folder's verdict at the end (upgrade's own where it concludes otherwise
// than the judge: a put-back, a file left as it is, current though held,
// held after the run) and the exit status.
struct UpgradeResult {
  Outcome outcome;
  // Ended before its report, with nothing beside `outcome` to report: no
  // folder, a run refused (on the folder, or on a database it cannot mend:
  // the verdict the refused database's), or its backup not made.
  bool stopped = false;

  FolderJudged looked;  // the look before anything is written
  std::vector<UpgradeDatabase> dbs;
  bool run = false;  // a run was due: the folder was not current
  bool backup_reused = false;
  std::vector<std::string> pruned;  // upgrade's and repair's oldest backups, removed
  std::vector<std::string> args;    // the run's
  platform::ChildEnd end;
  unsigned time_limit = 0;            // seconds
  std::string output;                 // the run's console, UTF-8
  std::vector<std::string> failures;  // its failure lines
  bool finished = true;               // no run, or one that ended well
  bool restored_any = false;
};

UpgradeResult Upgrade(const Options& options);

// How a run ended.
Told EndTold(const platform::ChildEnd& end);
// What the run left of a database.
Told StateTold(RunState state);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_UPGRADE_H
