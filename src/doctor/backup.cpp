// backup and restore: whole-database copies through SQLite's online backup
// API, the only commands that write.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/check.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "ladder/starting_version.h"
#include "ladder/ladder.h"
#include "platform/platform.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Locks are waited for the way the provider waits (platform::LockWait).
constexpr char kHeldReason[] = "held by another program; close it and try again";

bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

void RemoveDatabase(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(fs::u8path(path + suffix), ec);
}

// Copies `src` into a new database file `path` in rollback-journal mode;
// "" on success, else why not.  The file is removed again on failure.
std::string WriteCopy(sqlite3* src, const std::string& path) {
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string why;
  if (rc == SQLITE_OK) {
    // Exclusive locking: a copy of a file in WAL mode passes through WAL
    // mode here without a -shm file.
    rc = sqlite3_exec(dst, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (b == nullptr) {
      rc = sqlite3_errcode(dst);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int fin = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? fin : rc;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(dst, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    std::string check = QueryValue(dst, "PRAGMA integrity_check", &rc);
    if (rc == SQLITE_OK && check != "ok") why = "the copy fails integrity_check: " + check;
  }
  if (rc != SQLITE_OK && why.empty()) why = std::string("cannot write it: ") + sqlite3_errstr(rc);
  sqlite3_close_v2(dst);
  if (!why.empty()) RemoveDatabase(path);
  return why;
}

// A database opened for reading, once no one holds it (waiting as above),
// inside a read transaction.
std::unique_ptr<ReadView> OpenSteady(const std::string& folder, const std::string& name, Problem* problem) {
  platform::LockWait wait;
  for (;;) {
    wait.Try();
    FileFacts facts = LookAt(folder, name);
    std::unique_ptr<ReadView> view;
    if (!facts.held) view = ReadView::Open(facts, problem);
    int rc = SQLITE_BUSY;
    if (view) rc = sqlite3_exec(view->db(), "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (view && rc == SQLITE_OK) return view;
    bool busy = facts.held || problem->reason == kHeldReason || (view && IsBusy(rc));
    if (view && !busy) {
      *problem = {facts.path, std::string("cannot be read: ") + sqlite3_errstr(rc)};
      return nullptr;
    }
    view.reset();
    if (!busy) return nullptr;
    if (!wait.Pause()) {
      *problem = {facts.path, std::string(kHeldReason) + " (waited 2 s)"};
      return nullptr;
    }
  }
}

// What shows that a program wrote to the database file `path`: its header
// (SQLite counts every commit there, and a switch to a write-ahead log
// changes it), its size and when it was last written.
std::string WriteStamp(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  char header[100] = {};
  in.read(header, sizeof header);
  std::string stamp(header, static_cast<size_t>(in.gcount()));
  std::error_code ec;
  long long written = 0;
  stamp += "|" + std::to_string(fs::file_size(fs::u8path(path), ec)) + "|" +
           (platform::LastWriteTime(path, &written) ? std::to_string(written) : std::string("?"));
  return stamp;
}

// `base`, or the first of `base`.2, `base`.3, ... that names none of the
// files restore makes or SQLite keeps beside a database: a restore stopped
// in the same second may have left its own under `base`.
std::string FreeName(const std::string& base) {
  for (int n = 1;; n++) {
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    bool taken = false;
    for (const char* suffix : {"", "-journal", "-wal", "-shm", kMarkerSuffix}) taken = taken || Exists(name + suffix);
    if (!taken) return name;
  }
}

struct Made {
  std::string name, source, copy;
  int version = 0;
};

}  // namespace

int Backup(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::string dir = options.to.empty() ? options.folder : options.to;
  if (!options.to.empty() && !CheckFolder(options.to, err)) return kExitCannotCheck;

  // Everything that can be told before writing is told first.
  std::vector<std::string> names;
  for (const char* name : {kConfigName, kArbitrageName}) {
    FileFacts facts = LookAt(options.folder, name);
    if (!facts.present && !facts.directory && !facts.special) continue;
    std::string why = facts.Unusable();
    if (!why.empty() && !facts.held) {
      *err += Problem{facts.path, why}.Line() + "\n";
      return kExitCannotCheck;
    }
    names.push_back(name);
  }
  if (names.empty()) {
    *err += Problem{Join(options.folder, kConfigName), "no such file: nothing to back up"}.Line() + "\n";
    return kExitCannotCheck;
  }

  std::vector<Made> made;
  std::string stamp = UtcStamp();
  for (const std::string& name : names) {
    Problem problem;
    auto view = OpenSteady(options.folder, name, &problem);
    if (!view) {
      *err += problem.Line() + "\n";
      for (const Made& m : made) RemoveDatabase(m.copy);
      return kExitCannotCheck;
    }
    // The version a run would start from: the stored one, or where a run
    // starts without it.
    bool stored = false;
    int stored_version = 0;
    const int version = RunStart(view->db(), name, &stored, &stored_version);
    Made m;
    m.name = name;
    m.source = Join(options.folder, name);
    m.version = version;
    m.copy = Join(dir, name + ".v" + std::to_string(m.version) + "." + stamp + ".bak");
    std::string why = Exists(m.copy) ? "exists already; a backup never overwrites" : WriteCopy(view->db(), m.copy);
    if (!why.empty()) {
      *err += Problem{m.copy, why}.Line() + "\n";
      for (const Made& done : made) RemoveDatabase(done.copy);
      return kExitCannotCheck;
    }
    made.push_back(m);
  }

  if (options.json) {
    json j;
    j["command"] = "backup";
    j["folder"] = options.folder;
    j["backups"] = json::array();
    for (const Made& m : made)
      j["backups"].push_back({{"name", m.name},
                              {"source", m.source},
                              {"version", m.version},
                              {"path", m.copy},
                              {"integrity_check", "ok"}});
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const Made& m : made) *out += m.copy + "\n";
  }
  return kExitOk;
}

bool SetStamp(const std::string& base, const std::string& name, std::string* stamp) {
  const std::string head = name + ".v", tail = ".bak";
  if (base.size() <= head.size() + tail.size() || base.compare(0, head.size(), head) != 0 ||
      base.compare(base.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string rest = base.substr(head.size(), base.size() - head.size() - tail.size());
  size_t digits = rest.size() > 0 && rest[0] == '-' ? 1 : 0;
  size_t dot = rest.find('.');
  if (dot == std::string::npos || dot == digits || dot + 1 == rest.size()) return false;
  for (size_t i = digits; i < dot; i++) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  *stamp = rest.substr(dot + 1);
  return stamp->find('.') == std::string::npos;
}

namespace {

int Fail(std::string* err, const std::string& file, const std::string& why) {
  *err += Problem{file, why}.Line() + "\n";
  return kExitCannotCheck;
}

// One backup on its way to its target.
struct Restoring {
  std::string backup;  // as given
  std::string name;    // kConfigName or kArbitrageName
  std::string target;  // FOLDER/NAME
  FileFacts facts;     // the target's, when it was checked
  std::unique_ptr<ReadView> source;
  std::string temp;     // the checked copy beside the target, once written
  std::string kept;     // the file it replaced, under its second name
  std::string slipped;  // another program's writes, when they went to the kept file
};

// Everything that can be told before writing: the backup is a UTF-8
// SQLite database of one of the two databases that passes
// integrity_check, and its target may be replaced.  kExitOk, else the
// problem's line in `*err`.
int CheckRestore(const std::string& folder, const std::string& backup_file, bool force, Restoring* r,
                 std::string* err) {
  // The backup: a UTF-8 SQLite database that passes integrity_check.
  fs::path backup_path = fs::u8path(backup_file);
  std::string base = backup_path.filename().u8string();
  std::string parent = backup_path.has_parent_path() ? backup_path.parent_path().u8string() : ".";
  FileFacts backup = LookAt(parent, base);
  if (backup.present && backup.size == 0) return Fail(err, backup_file, "an empty file, not a backup");
  Problem problem;
  auto source = ReadView::Open(backup, &problem);
  if (!source) return Fail(err, backup_file, problem.reason);
  int rc = SQLITE_OK;
  std::string check = QueryValue(source->db(), "PRAGMA integrity_check", &rc);
  if (rc != SQLITE_OK || check != "ok") {
    return Fail(err, backup_file,
                "fails integrity_check: " + (rc != SQLITE_OK ? std::string(sqlite3_errstr(rc)) : check));
  }
  std::string name;
  for (const char* n : {kConfigName, kArbitrageName}) {
    if (base.compare(0, std::string(n).size() + 1, std::string(n) + ".") == 0) name = n;
  }
  if (name.empty()) {
    return Fail(err, backup_file, "its name tells neither veltodb.dat nor NewArbitrage.dat");
  }
  // Its tables must be that database's: its own version table answers.
  const bool config = name == kConfigName;
  int backup_version = 0;
  int rc_own = SQLITE_OK, rc_other = SQLITE_OK;
  QueryRows(source->db(), config ? ladder::kVersionQuery : arbitrage::kVersionQuery, &rc_own);
  QueryRows(source->db(), config ? arbitrage::kVersionQuery : ladder::kVersionQuery, &rc_other);
  bool backup_stored =
      ReadStoredVersion(source->db(), config ? ladder::kVersionQuery : arbitrage::kVersionQuery, &backup_version);
  if (rc_own != SQLITE_OK || rc_other == SQLITE_OK) {
    return Fail(err, backup_file, std::string("its tables are not those of ") + name);
  }

  // The target: refused while another program holds it.
  std::string target = Join(folder, name);
  FileFacts facts = LookAt(folder, name);
  if (facts.directory || facts.special) return Fail(err, target, facts.Unusable());

  // A current file newer than the backup, or changed after it was taken,
  // holds what the restore would set aside: only with --force.
  if (facts.present && !force) {
    Problem ignored;
    auto current = ReadView::Open(facts, &ignored);
    int version = 0;
    if (current &&
        ReadStoredVersion(current->db(), config ? ladder::kVersionQuery : arbitrage::kVersionQuery, &version) &&
        (!backup_stored || version > backup_version)) {
      return Fail(err, target,
                  "at version " + std::to_string(version) + ", newer than the backup's " +
                      (backup_stored ? std::to_string(backup_version) : std::string("none")) +
                      ": give --force to restore it all the same");
    }
    // At the system's own step: std::filesystem gives whole seconds on
    // Windows, too coarse for a change made the second after the backup.
    long long changed = 0, taken = 0;
    if (platform::LastWriteTime(facts.real, &changed) && platform::LastWriteTime(backup_file, &taken) &&
        changed > taken) {
      return Fail(err, target, "changed after the backup was taken: give --force to restore it all the same");
    }
  }
  r->backup = backup_file;
  r->name = name;
  r->target = target;
  r->facts = facts;
  r->source = std::move(source);
  return kExitOk;
}

// The copy is written beside the target under a name of its own and
// checked.
int WriteTemp(const std::string& stamp, Restoring* r, std::string* err) {
  const std::string temp = FreeName(r->target + ".restoring." + stamp);
  std::string why = WriteCopy(r->source->db(), temp);
  if (!why.empty()) return Fail(err, r->target, why);
  r->temp = temp;
  return kExitOk;
}

// Only once the copy is checked is the target locked, kept under a second
// name and replaced by one rename, so that at every moment a whole file
// stands under the target's name.  On failure the copy is removed and the
// target left as it was.
int PutInPlace(const std::string& stamp, Restoring* r, std::string* err) {
  const FileFacts& facts = r->facts;
  const std::string& target = r->target;
  const std::string& temp = r->temp;
  const std::string into = facts.present ? facts.real : target;
  std::string kept;     // the current file's second name, once made
  bool linked = false;  // kept is the current file itself, not a copy of it
  bool marker_moved = false;
  sqlite3* lock = nullptr;
  auto unlock = [&lock] {
    if (lock != nullptr) sqlite3_close_v2(lock);
    lock = nullptr;
  };
  auto give_up = [&](const std::string& file, const std::string& reason) {
    // The lock goes first: Windows removes no name of a file still open.
    unlock();
    std::error_code ignored;
    if (marker_moved) fs::rename(fs::u8path(kept + kMarkerSuffix), fs::u8path(into + kMarkerSuffix), ignored);
    std::string also;
    if (!kept.empty() && !fs::remove(fs::u8path(kept), ignored) && Exists(kept)) {
      also = "; " + kept + ", a second name of it, cannot be removed while it is open: remove it once it is closed";
    }
    RemoveDatabase(temp);
    return Fail(err, file, reason + also);
  };
  // The target's lock, waited for as the provider waits, within one
  // budget for every wait of the restore; its log or journal is folded into
  // it first, so that nothing beside the new file belongs to the old one.
  platform::LockWait wait;
  auto take_lock = [&]() {
    int rc = sqlite3_open_v2(into.c_str(), &lock, SQLITE_OPEN_READWRITE, nullptr);
    while (rc == SQLITE_OK) {
      wait.Try();
      rc = sqlite3_exec(lock, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
      if (!IsBusy(rc) || !wait.Pause()) break;
    }
    if (rc == SQLITE_OK) return std::string();
    unlock();
    return IsBusy(rc) ? std::string(kHeldReason) + " (waited 2 s)"
                      : std::string("cannot be locked: ") + sqlite3_errstr(rc);
  };
  if (facts.present) {
    const std::string name_kept = FreeName(target + ".replaced." + stamp);
    // Windows: no second name is made while another program has the file
    // open, as it could not be removed again if the rename then fails.
    for (wait.Try(); platform::OpenElsewhere(into); wait.Try()) {
      if (!wait.Pause()) return give_up(target, std::string(kHeldReason) + " (waited 2 s)");
    }
    std::string why_not = take_lock();
    if (!why_not.empty()) return give_up(target, why_not);
    std::error_code ec;
    fs::create_hard_link(fs::u8path(into), fs::u8path(name_kept), ec);
    linked = !ec;
    if (ec) {
      ec.clear();
      if (!fs::copy_file(fs::u8path(into), fs::u8path(name_kept), fs::copy_options::none, ec) || ec)
        return give_up(name_kept, "cannot keep the current file: " + ec.message());
    }
    kept = name_kept;
    if (Exists(into + kMarkerSuffix)) {
      fs::rename(fs::u8path(into + kMarkerSuffix), fs::u8path(kept + kMarkerSuffix), ec);
      marker_moved = !ec;
    }
  }

  std::string why_not;
  if (!facts.present || platform::kReplacesOpenFiles) {
    // The rename happens under the lock: whoever opens the target after it
    // gets the restored file, whoever had it open keeps the old one.
    if (platform::RenameOver(temp, into, &why_not) != platform::Replaced::kDone)
      return give_up(target, "cannot be replaced: " + why_not);
  } else {
    // Windows renames over no open file, and SQLite opens its files
    // without FILE_SHARE_DELETE: the lock is let go just before the rename.
    // What another program may do in between is checked: a write before
    // the rename is seen in the file and nothing is restored; a program
    // that still has the file open makes the rename fail and it is tried
    // again under the lock while the wait lasts; a write in the moment
    // between the check and the rename goes to the old file, which is the
    // kept one when it has a second name, and is reported then.
    const std::string seen = WriteStamp(into);
    for (;;) {
      wait.Try();
      unlock();
      bool changed = WriteStamp(into) != seen;
      for (const char* suffix : {"-wal", "-journal"}) changed = changed || Exists(into + suffix);
      if (changed) {
        return give_up(target,
                       "written by another program while it was being replaced: nothing was restored; "
                       "close that program and try again");
      }
      platform::Replaced done = platform::RenameOver(temp, into, &why_not);
      if (done == platform::Replaced::kDone) break;
      if (done == platform::Replaced::kFailed) return give_up(target, "cannot be replaced: " + why_not);
      if (!wait.Pause()) {
        return give_up(target, std::string(kHeldReason) + " (waited 2 s; cannot be replaced: " + why_not + ")");
      }
      std::string lock_problem = take_lock();
      if (!lock_problem.empty()) return give_up(target, lock_problem);
    }
    if (linked && WriteStamp(kept) != seen) r->slipped = kept;
  }
  unlock();
  r->kept = kept;
  return kExitOk;
}

// The report's lines of one restored file.
void RestoredText(const Restoring& r, std::string* out) {
  *out += "restored " + r.target + " from " + r.backup + "\n";
  if (!r.kept.empty()) *out += "the file it replaced is kept as " + r.kept + "\n";
}

// The line of writes that went to the file a restore replaced.
void SlippedLine(const Restoring& r, std::string* err) {
  *err += Problem{r.target,
                  "restored, but another program wrote to the file it replaced in the moment before; "
                  "those writes are in " +
                      r.slipped}
              .Line() +
          "\n";
}

// The backup set's other file: the one backup of `other` in `dir` that
// carries `stamp`.  kExitOk with `*found` "" when there is none and the
// other database is absent from `folder` too (the set was made without
// it); otherwise the problem's line in `*err`.
int FindPartner(const std::string& dir, const std::string& backup_file, const std::string& other,
                const std::string& stamp, const std::string& folder, std::string* found, std::string* err) {
  const std::string looked_for = other + ".v<version>." + stamp + ".bak";
  std::vector<std::string> matches, names;
  std::string why;
  // Listed by the system's own calls: a folder of any path's length.
  if (!platform::ListFolder(dir, &names, &why)) {
    return Fail(err, dir, "cannot be listed to find " + looked_for + ": " + why);
  }
  for (const std::string& base : names) {
    std::string its_stamp;
    if (SetStamp(base, other, &its_stamp) && its_stamp == stamp) matches.push_back(Join(dir, base));
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string all;
    for (const std::string& m : matches) all += (all.empty() ? "" : ", ") + m;
    return Fail(err, backup_file,
                "the set is not one: " + std::to_string(matches.size()) + " files match " + looked_for + " in " + dir +
                    " (" + all + "); restore each alone, without --set");
  }
  if (matches.size() == 1) {
    *found = matches[0];
    return kExitOk;
  }
  FileFacts facts = LookAt(folder, other);
  if (facts.present || facts.directory || facts.special) {
    return Fail(err, backup_file,
                "the set has no backup of " + other + ": no " + looked_for + " in " + dir + ", while " +
                    Join(folder, other) + " exists; restore this file alone, without --set");
  }
  found->clear();
  return kExitOk;
}

int RestoreSet(const Options& options, std::string* out, std::string* err) {
  fs::path backup_path = fs::u8path(options.backup);
  const std::string base = backup_path.filename().u8string();
  const std::string dir = backup_path.has_parent_path() ? backup_path.parent_path().u8string() : ".";
  std::string stamp, mine, other;
  for (const char* n : {kConfigName, kArbitrageName}) {
    if (SetStamp(base, n, &stamp)) mine = n;
  }
  if (mine.empty()) {
    return Fail(err, options.backup,
                "its name is not that of a backup set's file, veltodb.dat.v<version>.<stamp>.bak or "
                "NewArbitrage.dat.v<version>.<stamp>.bak");
  }
  other = mine == kConfigName ? kArbitrageName : kConfigName;

  // Both backups and both targets are checked before anything is written,
  // BACKUP first; then the set is taken in order, veltodb.dat first.
  std::vector<Restoring> set(1);
  int status = CheckRestore(options.folder, options.backup, options.force, &set[0], err);
  if (status != kExitOk) return status;
  std::string partner;
  status = FindPartner(dir, options.backup, other, stamp, options.folder, &partner, err);
  if (status != kExitOk) return status;
  if (!partner.empty()) {
    set.emplace_back();
    status = CheckRestore(options.folder, partner, options.force, &set[1], err);
    if (status != kExitOk) return status;
  }
  if (set[0].name != kConfigName) std::reverse(set.begin(), set.end());
  const std::string now = UtcStamp();
  for (size_t i = 0; i < set.size(); i++) {
    status = WriteTemp(now, &set[i], err);
    if (status != kExitOk) {
      for (size_t j = 0; j < i; j++) RemoveDatabase(set[j].temp);
      return status;
    }
  }

  // Neither target may be held when the first is replaced: each is waited
  // for as the provider waits.
  for (const Restoring& r : set) {
    if (!r.facts.present) continue;
    platform::LockWait wait;
    for (wait.Try(); LookAt(options.folder, r.name).held || platform::OpenElsewhere(r.facts.real); wait.Try()) {
      if (wait.Pause()) continue;
      for (const Restoring& t : set) RemoveDatabase(t.temp);
      return Fail(err, r.target, std::string(kHeldReason) + " (waited 2 s)");
    }
  }

  // Then each is put in place.  A failure of the second, which another
  // program can only cause by taking its file in between, leaves the first
  // restored: the report says which is which.
  size_t done = 0;
  std::string failed;
  for (; done < set.size(); done++) {
    if (PutInPlace(now, &set[done], &failed) != kExitOk) {
      for (size_t j = done + 1; j < set.size(); j++) RemoveDatabase(set[j].temp);
      break;
    }
  }
  if (done == 0) {
    *err += failed;
    return kExitCannotCheck;
  }
  std::string problems;
  for (size_t i = 0; i < done; i++) {
    if (!set[i].slipped.empty()) SlippedLine(set[i], &problems);
  }
  if (!failed.empty()) {
    while (!failed.empty() && failed.back() == '\n') failed.pop_back();
    problems += failed + "; only half of the set is restored: " + set[0].target + " is restored from " + set[0].backup +
                ", " + set[1].target + " is not\n";
  }
  status = problems.empty() ? kExitOk : kExitCannotCheck;
  *err += problems;

  const std::string absent = partner.empty() ? Join(options.folder, other) : std::string();
  if (options.json) {
    // The one-file shape for BACKUP itself, then each file of the set.
    const size_t own = mine == kConfigName ? 0 : set.size() - 1;
    json j;
    j["command"] = "restore";
    j["backup"] = options.backup;
    j["restored"] = own < done ? json(set[own].target) : json(nullptr);
    j["replaced"] = own < done && !set[own].kept.empty() ? json(set[own].kept) : json(nullptr);
    j["set"] = json::array();
    for (const char* n : {kConfigName, kArbitrageName}) {
      json e = {{"name", n}, {"backup", nullptr}, {"restored", nullptr}, {"replaced", nullptr}};
      for (size_t i = 0; i < set.size(); i++) {
        if (set[i].name != n) continue;
        e["backup"] = set[i].backup;
        if (i >= done) continue;
        e["restored"] = set[i].target;
        e["replaced"] = set[i].kept.empty() ? json(nullptr) : json(set[i].kept);
        if (!set[i].slipped.empty()) e["written_while_replaced"] = true;
      }
      j["set"].push_back(e);
    }
    if (!problems.empty()) j["error"] = problems.substr(0, problems.size() - 1);
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (size_t i = 0; i < done; i++) RestoredText(set[i], out);
    if (!absent.empty()) *out += "no backup of " + other + " in the set: " + absent + " is absent and stays so\n";
  }
  return status;
}

}  // namespace

int Restore(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  if (options.set) return RestoreSet(options, out, err);
  Restoring r;
  int status = CheckRestore(options.folder, options.backup, options.force, &r, err);
  const std::string stamp = UtcStamp();
  if (status == kExitOk) status = WriteTemp(stamp, &r, err);
  if (status == kExitOk) status = PutInPlace(stamp, &r, err);
  if (status != kExitOk) return status;

  if (options.json) {
    json j;
    j["command"] = "restore";
    j["backup"] = options.backup;
    j["restored"] = r.target;
    j["replaced"] = r.kept.empty() ? json(nullptr) : json(r.kept);
    if (!r.slipped.empty()) j["written_while_replaced"] = true;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    RestoredText(r, out);
  }
  if (!r.slipped.empty()) {
    SlippedLine(r, err);
    return kExitCannotCheck;
  }
  return kExitOk;
}

}  // namespace doctor
