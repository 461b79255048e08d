// backup: whole-database copies through SQLite's online backup API, each
// with its identity beside it, written under a temporary name and renamed
// once complete.
#include "doctor/backup.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doctor/cli.h"
#include "doctor/commands.h"
#include "platform/platform.h"
#include "vu_version.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

// Closes the stream before testing it, because buffered bytes may reach the file only then: a full
// disk can show up at close() and not at the write. Truncates whatever stood under the path.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Undoes one finished backup, copy and identity. Errors go unreported, so that the caller still
// gets the failure that led here.
void RemoveMade(const BackupMade& m) {
  std::error_code ec;
  RemoveDatabase(m.copy);
  fs::remove(fs::u8path(m.identity), ec);
}

}  // namespace

// Works in two passes: both databases are looked at first, then each is copied, named and added to
// `made`. A failure on the second database therefore also takes back the finished backup of the
// first.
BackupResult MakeBackup(const std::string& folder, const std::string& dir, bool pages_checked) {
  BackupResult result;
  // `cleaned` is not reset here: leftovers already deleted stay listed even when the backup fails.
  auto fail = [&result](BackupProblem problem, const std::string& file, const std::string& why, bool held = false) {
    for (const BackupMade& m : result.made) RemoveMade(m);
    result.made.clear();
    result.problem = problem;
    result.detail = {file, why, held};
    return result;
  };

  // Everything that can be told before writing is told first.
  std::vector<std::string> names;
  for (const char* name : {kConfigName, kArbitrageName}) {
    FileFacts facts = LookAt(folder, name);
    // Only a name with nothing under it is skipped; a folder or special file goes on to the check
    // below.
    if (!facts.present && !facts.directory && !facts.special) continue;
    std::string why = facts.Unusable();
    // A held file is no reason to stop yet: the second pass waits for it in OpenWaiting.
    if (!why.empty() && !facts.held) return fail(BackupProblem::kUnusable, facts.path, why);
    names.push_back(name);
  }
  if (names.empty()) return fail(BackupProblem::kNothing, Join(folder, kConfigName), Say(Msg::kBkNoSuchFile));

  // What backups stopped before they were complete left here goes first.
  for (const std::string& leftover : BackupLeftovers(dir)) {
    // remove() returns true only when it deleted something, so `cleaned` lists real removals. One
    // that fails does not stop the backup.
    std::error_code ec;
    if (fs::remove(fs::u8path(leftover), ec)) result.cleaned.push_back(leftover);
  }

  // Taken once, before the loop, so both files of a set carry the same stamp however long the
  // first copy takes.
  const std::string stamp = UtcStamp();
  for (const std::string& name : names) {
    platform::LockWait wait;
    FileFacts facts;
    Problem problem;
    // The view lives until the end of this round, so the version, the content hash and the copy
    // are all read through it.
    auto view = ReadView::OpenWaiting(folder, name, &wait, &facts, &problem);
    if (!view) {
      return fail(problem.held ? BackupProblem::kHeld : BackupProblem::kUnusable, problem.file, problem.reason,
                  problem.held);
    }
    BackupMade m;
    m.name = name;
    m.source = facts.path;
    m.id.database = name;
    m.id.stored = ReadStoredVersion(view->db(), DatabaseNamed(name).version_query, &m.id.version);
    // The 0 is a filler; `stored` tells it from a database whose version really is 0.
    if (!m.id.stored) m.id.version = 0;
    m.id.taken = stamp;
    m.id.doctor = std::string("veltodb-doctor ") + VU_VERSION;
    BackupName file{name, m.id.stored, m.id.version, stamp};
    m.copy = Join(dir, file.File());
    m.identity = m.copy + kIdentitySuffix;
    // Must come before the renames, which would otherwise put this backup in the place of an
    // earlier one of the same name.
    if (Exists(m.copy) || Exists(m.identity)) return fail(BackupProblem::kExists, m.copy, Say(Msg::kBkExists));
    const std::string partial = m.copy + kPartialSuffix, identity_partial = m.identity + kPartialSuffix;
    // Fills `m.id.content` too, so it has to run before the identity is turned into text.
    std::string why = WriteCopy(view->db(), partial, &m.id.content, !pages_checked);
    if (!why.empty()) return fail(BackupProblem::kCannotWrite, m.copy, why);
    // The identity first, then the copy: a backup that stands under its
    // name has its identity.
    std::string rename_why;
    if (!WriteText(identity_partial, m.id.ToText())) {
      rename_why = Say(Msg::kBkCannotWrite, {m.identity});
    } else if (platform::RenameOver(identity_partial, m.identity, &rename_why) != platform::Replaced::kDone) {
      rename_why = Say(Msg::kBkCannotName, {m.identity, rename_why});
    } else if (platform::RenameOver(partial, m.copy, &rename_why) != platform::Replaced::kDone) {
      rename_why = Say(Msg::kBkCannotBeNamed, {rename_why});
    }
    // `m` is not in `made` yet, so fail() would miss its files and they are removed here. `m.copy`
    // needs no removal: its rename is the last step, so after a failure it was never put there.
    if (!rename_why.empty()) {
      std::error_code ec;
      RemoveDatabase(partial);
      fs::remove(fs::u8path(identity_partial), ec);
      fs::remove(fs::u8path(m.identity), ec);
      return fail(BackupProblem::kCannotWrite, m.copy, rename_why);
    }
    result.made.push_back(m);
  }
  return result;
}

int Backup(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::string dir = options.to.empty() ? options.folder : options.to;
  if (!options.to.empty() && !CheckFolder(options.to, err)) return kExitCannotCheck;
  // Leaves `pages_checked` at false, so the copies are checked; the "integrity_check" value
  // printed below relies on that.
  BackupResult r = MakeBackup(options.folder, dir);
  if (!r.ok()) {
    *err += r.detail.Line() + "\n";
    return kExitCannotCheck;
  }
  if (options.json) {
    json j;
    j["command"] = "backup";
    j["folder"] = options.folder;
    j["backups"] = json::array();
    for (const BackupMade& m : r.made)
      j["backups"].push_back({{"name", m.name},
                              {"source", m.source},
                              {"version", m.id.stored ? json(m.id.version) : json(nullptr)},
                              {"path", m.copy},
                              {"identity", m.identity},
                              {"content_sha256", m.id.content},
                              {"integrity_check", "ok"}});
    j["removed_leftovers"] = r.cleaned;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const BackupMade& m : r.made) *out += m.copy + "\n";
    for (const std::string& c : r.cleaned) *out += Say(Msg::kBkRemoved, {c}) + "\n";
  }
  return kExitOk;
}

}  // namespace doctor
