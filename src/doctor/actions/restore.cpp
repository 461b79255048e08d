// restore: a backup put back over its database, one file or a backup set,
// after every check that can be made before writing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doctor/actions/backup.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "platform/platform.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One backup on its way to its target.
struct Restoring {
  RestoredFile file;
  FileFacts facts;  // the target's, when it was checked
  std::unique_ptr<ReadView> source;
  std::string temp;  // the checked copy beside the file it replaces, once written
};

RestoreResult Failed(RestoreProblem problem, const std::string& file, const Told& why) {
  RestoreResult r;
  r.problem = problem;
  r.detail = {file, why};
  return r;
}

// Without --force: the current file at `target` may be replaced only when
// it holds the backup's content (`content`) and is not newer than it; the
// refusal otherwise, or an empty result.
RestoreResult CheckUnforced(const std::string& folder, const std::string& name, const std::string& target,
                            const std::string& content, FileFacts* facts, Restoring* r) {
  platform::LockWait wait;
  Problem why_not;
  auto current = ReadView::OpenWaiting(folder, name, &wait, facts, &why_not);
  if (!current && why_not.held) {
    RestoreResult held = Failed(RestoreProblem::kReplace, target, why_not.reason);
    held.replace = ReplaceProblem::kHeld;
    held.detail.held = true;
    return held;
  }
  const bool backup_stored = r->file.backup_stored;
  const int backup_version = r->file.backup_version;
  int version = 0;
  if (current && ReadStoredVersion(current->db(), DatabaseNamed(name).version_query, &version) &&
      (!backup_stored || version > backup_version)) {
    return Failed(RestoreProblem::kNewer, target,
                  Tell(Msg::kRsNewer, {std::to_string(version),
                                       backup_stored ? Told(std::to_string(backup_version)) : Tell(Msg::kRsNone)}));
  }
  std::string now;
  if (!current || !ContentHash(current->db(), &now)) {
    return Failed(RestoreProblem::kChanged, target, Tell(Msg::kRsCannotTell));
  }
  if (now != content) return Failed(RestoreProblem::kChanged, target, Tell(Msg::kRsChangedAfter));
  r->file.set_aside = RestoredFile::SetAside::kSame;
  return RestoreResult();
}

// With --force: what the current file held against the backup's content,
// for the report (`expected`, when given, is the content the caller judged).
void TellSetAside(const FileFacts& facts, const std::string& name, const std::string& content,
                  const std::string& expected, Restoring* r) {
  std::string now = expected;
  Problem why_not;
  auto current = expected.empty() ? ReadView::Open(facts, &why_not) : nullptr;
  if (current) {
    r->file.set_aside_stored =
        ReadStoredVersion(current->db(), DatabaseNamed(name).version_query, &r->file.set_aside_version);
    if (!ContentHash(current->db(), &now)) now.clear();
    // Pages that fail quick_check tell damage, not writes: what such a
    // file held beyond the backup cannot be told.
    int rc = SQLITE_OK;
    if (!now.empty() && now != content) {
      const std::vector<std::string> pages = QuickCheck(current->db(), PageScope{}, &rc);
      if (rc != SQLITE_OK || pages != std::vector<std::string>{"ok"}) now.clear();
    }
  }
  if (!now.empty()) r->file.set_aside = now == content ? RestoredFile::SetAside::kSame : RestoredFile::SetAside::kOther;
}

// Everything that can be told before writing: the backup is one (its
// identity reads and agrees with its name, no journal beside it), a UTF-8
// SQLite database that passes integrity_check, with the content, version
// and tables its identity records; and its target may be replaced.  With
// --force, what the target holds against the backup is told for the
// report (by `expected`, the content the caller judged, when given).
RestoreResult CheckRestore(const std::string& folder, const std::string& backup_file, bool force,
                           const std::string& expected, Restoring* r) {
  const FoundBackup found = LookAtBackup(backup_file);
  fs::path backup_path = fs::u8path(backup_file);
  std::string base = backup_path.filename().u8string();
  std::string parent = backup_path.has_parent_path() ? backup_path.parent_path().u8string() : ".";
  FileFacts backup = LookAt(parent, base);
  // What the file is first, then whether it is a backup.
  if (backup.present && backup.size == 0 && !found.Identified())
    return Failed(RestoreProblem::kNotABackup, backup_file, Tell(Msg::kRsEmpty));
  Problem problem;
  auto source = ReadView::Open(backup, &problem);
  if (!source) return Failed(RestoreProblem::kNotABackup, backup_file, problem.reason);
  int rc = SQLITE_OK;
  std::string check = QueryValue(source->db(), "PRAGMA integrity_check", &rc);
  if (rc != SQLITE_OK || check != "ok") {
    return Failed(RestoreProblem::kNotABackup, backup_file,
                  Tell(Msg::kRsIntegrity, {rc != SQLITE_OK ? std::string(sqlite3_errstr(rc)) : check}));
  }
  if (!found.Identified()) return Failed(RestoreProblem::kNotABackup, backup_file, found.why_not);
  std::string content;
  const Told why = CheckBackupContent(source->db(), found, &content);
  if (!why.empty()) return Failed(RestoreProblem::kIdentity, backup_file, why);
  // Read on without its memory map, let go here: the current file is read
  // through one next, and no two whole files stand in this process's
  // memory at once.
  sqlite3_exec(source->db(), "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
  const std::string name = found.id.database;
  const bool backup_stored = found.id.stored;
  const int backup_version = found.id.version;
  r->file.backup_stored = backup_stored;
  r->file.backup_version = backup_version;

  // The target: a file, or nothing.
  std::string target = Join(folder, name);
  FileFacts facts = LookAt(folder, name);
  if (facts.directory || facts.special) return Failed(RestoreProblem::kTarget, target, facts.Unusable());
  // Every way of putting the backup in place opens the file, and SQLite
  // would replay the log beside it: the folder is support's.
  if (facts.stray_log)
    return Failed(RestoreProblem::kTarget, target, Tell(Msg::kRpStrayLog, {facts.name + platform::kWalSuffix}));

  // A current file newer than the backup, or changed after it was taken,
  // holds what the restore would set aside: only with --force.  Changed
  // means another content than the backup's, whatever the file's times say.
  if (facts.present && !force) {
    RestoreResult refused = CheckUnforced(folder, name, target, content, &facts, r);
    if (!refused.ok()) return refused;
  } else if (facts.present) {
    TellSetAside(facts, name, content, expected, r);
  }
  r->file.backup = backup_file;
  r->file.name = name;
  r->file.target = target;
  r->facts = facts;
  r->source = std::move(source);
  return RestoreResult();
}

constexpr char kRestoring[] = ".restoring.";

// What restores stopped before they were complete left in `folder` goes,
// once a restore goes ahead; what was removed is added to `*cleaned`.
void RemoveRestoreLeftovers(const std::string& folder, std::vector<std::string>* cleaned) {
  for (const std::string& leftover : RestoreLeftovers(folder)) {
    std::error_code ec;
    if (fs::remove(fs::u8path(leftover), ec)) cleaned->push_back(leftover);
  }
}

// The copy is written under a name of its own beside the file it replaces
// (a symbolic link's target, on whatever file system that lives: the
// rename that puts it in place cannot cross to another) and checked: the
// time and this process's id, so that two restores at once never write the
// same file, and a stopped one's copy is told from a running one's.
RestoreResult WriteTemp(const std::string& stamp, Restoring* r) {
  const std::string& beside = r->facts.present ? r->facts.real : r->file.target;
  const std::string temp = FreeName(beside + kRestoring + stamp + "." + std::to_string(platform::ProcessId()));
  const Told why = WriteCopy(r->source->db(), temp);
  if (!why.empty()) return Failed(RestoreProblem::kCannotWrite, r->file.target, why);
  r->temp = temp;
  return RestoreResult();
}

RestoreResult PutInPlace(const std::string& stamp, const RestoreRequest& request, Restoring* r) {
  const std::string& expected = r->file.name == kConfigName ? request.expected_config : request.expected_arbitrage;
  ReplaceResult done = ReplaceLocked(r->facts, r->temp, stamp, expected);
  if (!done.ok()) {
    RestoreResult failed;
    failed.problem = RestoreProblem::kReplace;
    failed.replace = done.problem;
    failed.detail = done.detail;
    return failed;
  }
  r->file.restored = true;
  r->file.kept = done.kept;
  r->file.slipped = done.slipped;
  return RestoreResult();
}

// The backup set's other file: the one backup of `other` in `dir` that
// carries `stamp`.  kNone with `*found` "" when there is none and the
// other database is absent from `folder` too (the set was made without
// it).
RestoreResult FindPartner(const std::string& dir, const std::string& backup_file, const std::string& other,
                          const std::string& stamp, const std::string& folder, std::string* found) {
  const std::string looked_for = other + ".v<version>." + stamp + ".bak";
  std::vector<std::string> matches, names;
  std::string why;
  // Listed by the system's own calls: a folder of any path's length.
  if (!platform::ListFolder(dir, &names, &why))
    return Failed(RestoreProblem::kSetNotOne, dir, Tell(Msg::kRsCannotList, {looked_for, why}));
  for (const std::string& base : names) {
    BackupName name;
    if (BackupName::Parse(base, &name) && name.database == other && name.stamp == stamp)
      matches.push_back(Join(dir, base));
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string all;
    for (const std::string& m : matches) all += (all.empty() ? "" : ", ") + m;
    return Failed(RestoreProblem::kSetNotOne, backup_file,
                  Tell(Msg::kRsSetNotOne, {std::to_string(matches.size()), looked_for, dir, all}));
  }
  if (matches.size() == 1) {
    *found = matches[0];
    return RestoreResult();
  }
  FileFacts facts = LookAt(folder, other);
  if (facts.present || facts.directory || facts.special) {
    return Failed(RestoreProblem::kSetNotOne, backup_file,
                  Tell(Msg::kRsSetMissing, {other, looked_for, dir, Join(folder, other)}));
  }
  found->clear();
  return RestoreResult();
}

// The backup set `request.backup` is one of, `*set`, with every check
// made before anything is written: both backups and both targets, BACKUP
// first; then in the order the set is taken, veltodb.dat first.  `*other`
// is the other database, `*partner` its backup ("" when the set was made
// without it).
RestoreResult CheckSet(const RestoreRequest& request, std::vector<Restoring>* set, std::string* other,
                       std::string* partner) {
  fs::path backup_path = fs::u8path(request.backup);
  const std::string base = backup_path.filename().u8string();
  const std::string dir = backup_path.has_parent_path() ? backup_path.parent_path().u8string() : ".";
  BackupName mine;
  if (!BackupName::Parse(base, &mine)) {
    return Failed(RestoreProblem::kSetNotOne, request.backup, Tell(Msg::kRsNotASetName));
  }
  *other = mine.database == kConfigName ? kArbitrageName : kConfigName;
  set->resize(1);
  RestoreResult status = CheckRestore(request.folder, request.backup, request.force, std::string(), &(*set)[0]);
  if (!status.ok()) return status;
  status = FindPartner(dir, request.backup, *other, mine.stamp, request.folder, partner);
  if (!status.ok()) return status;
  if (!partner->empty()) {
    set->emplace_back();
    status = CheckRestore(request.folder, *partner, request.force, std::string(), &(*set)[1]);
    if (!status.ok()) return status;
  }
  if ((*set)[0].file.name != kConfigName) std::reverse(set->begin(), set->end());
  return RestoreResult();
}

// The checked copy of each of `set` written beside its target; on failure
// none is left.
RestoreResult WriteTemps(const std::string& now, std::vector<Restoring>* set) {
  for (size_t i = 0; i < set->size(); i++) {
    RestoreResult status = WriteTemp(now, &(*set)[i]);
    if (!status.ok()) {
      for (size_t j = 0; j < i; j++) RemoveDatabase((*set)[j].temp);
      return status;
    }
  }
  return RestoreResult();
}

// Neither target may be held when the first is replaced: each is waited
// for as the provider waits.  When one stays held, the copies are removed.
RestoreResult WaitUnheld(const std::string& folder, const std::vector<Restoring>& set) {
  for (const Restoring& r : set) {
    if (!r.facts.present) continue;
    platform::LockWait wait;
    for (wait.Try(); LookAt(folder, r.file.name).held || platform::OpenElsewhere(r.facts.real); wait.Try()) {
      if (wait.Pause()) continue;
      for (const Restoring& t : set) RemoveDatabase(t.temp);
      RestoreResult held = Failed(RestoreProblem::kReplace, r.file.target, Tell(Msg::kWaited, {HeldReason(), "2"}));
      held.replace = ReplaceProblem::kHeld;
      held.detail.held = true;
      return held;
    }
  }
  return RestoreResult();
}

// Each of `set` put in place, in order.  A failure of the second, which
// another program can only cause by taking its file in between, leaves
// the first restored (kHalfSet): the result says which is which.
RestoreResult PutSet(const std::string& now, const RestoreRequest& request, std::vector<Restoring>* set) {
  for (size_t done = 0; done < set->size(); done++) {
    RestoreResult put = PutInPlace(now, request, &(*set)[done]);
    if (put.ok()) continue;
    for (size_t j = done + 1; j < set->size(); j++) RemoveDatabase((*set)[j].temp);
    if (done == 0) return put;
    const RestoredFile& first = (*set)[0].file;
    put.problem = RestoreProblem::kHalfSet;
    put.detail.reason += Tell(Msg::kRsHalf, {first.target, first.backup, (*set)[1].file.target});
    return put;
  }
  return RestoreResult();
}

}  // namespace

// The line of writes that went to the file a restore replaced.
Problem SlippedProblem(const RestoredFile& f) { return {f.target, Tell(Msg::kRsSlipped, {f.slipped})}; }

namespace {

// A restore that went ahead, with the line of the first file another
// program's writes slipped into.
void TellSlipped(RestoreResult* result) {
  if (!result->ok()) return;
  for (const RestoredFile& f : result->files) {
    if (!f.slipped.empty()) {
      result->problem = RestoreProblem::kSlipped;
      result->detail = SlippedProblem(f);
      return;
    }
  }
}

}  // namespace

std::vector<std::string> RestoreLeftovers(const std::string& folder) {
  std::vector<std::string> names, found;
  std::string why;
  if (!platform::ListFolder(folder, &names, &why)) return found;
  for (const std::string& base : names) {
    const std::string database = DatabaseOfBackupFile(base);
    const std::string head = database + kRestoring;
    if (database.empty() || base.compare(0, head.size(), head) != 0) continue;
    std::string stem = base.substr(head.size());
    for (const char* sibling : platform::kSiblingSuffixes) {
      const std::string tail = sibling;
      if (stem.size() > tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0)
        stem.resize(stem.size() - tail.size());
    }
    // <stamp>.<process id>[.<n>]: the copy of a running restore stays.
    const size_t dot = stem.find('.');
    if (dot != std::string::npos) {
      const std::string id = stem.substr(dot + 1, stem.find('.', dot + 1) - dot - 1);
      const bool digits = !id.empty() && id.size() <= 10 &&
                          std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits && platform::ProcessRunning(std::stoul(id))) continue;
    }
    found.push_back(Join(folder, base));
  }
  std::sort(found.begin(), found.end());
  return found;
}

RestoreResult RestoreFile(const RestoreRequest& request) {
  Restoring r;
  const std::string& expected =
      LookAtBackup(request.backup).id.database == kArbitrageName ? request.expected_arbitrage : request.expected_config;
  RestoreResult result = CheckRestore(request.folder, request.backup, request.force, expected, &r);
  const std::string stamp = UtcStamp();
  std::vector<std::string> cleaned;
  if (result.ok()) RemoveRestoreLeftovers(request.folder, &cleaned);
  if (result.ok()) result = WriteTemp(stamp, &r);
  if (result.ok()) result = PutInPlace(stamp, request, &r);
  result.files.push_back(r.file);
  result.cleaned = cleaned;
  TellSlipped(&result);
  return result;
}

RestoreResult RestoreSet(const RestoreRequest& request) {
  std::vector<Restoring> set;
  std::string other, partner;
  RestoreResult result = CheckSet(request, &set, &other, &partner);
  if (!result.ok()) return result;
  std::vector<std::string> cleaned;
  RemoveRestoreLeftovers(request.folder, &cleaned);
  const std::string now = UtcStamp();
  result = WriteTemps(now, &set);
  if (result.ok()) result = WaitUnheld(request.folder, set);
  if (result.ok()) result = PutSet(now, request, &set);
  if (!result.ok() && result.problem != RestoreProblem::kHalfSet) return result;
  for (const Restoring& r : set) result.files.push_back(r.file);
  result.cleaned = cleaned;
  TellSlipped(&result);
  if (partner.empty()) result.absent = Join(request.folder, other);
  return result;
}

}  // namespace doctor
