// status: what lies in the folder, what each database holds and what a
// run without argument would do to it.  Reads only.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "doctor/backup_identity.h"
#include "doctor/check.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/judge.h"
#include "platform/text.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json VerdictJson(const Verdict& v) {
  return {{"code", v.code}, {"text", v.text}, {"action", v.action}, {"database", v.database}};
}

// The object grows in stages: an absent file stops after its verdict and any problem, an unread
// one after the facts of the file, and only a database that was read gets version, run and schema.
// A missing key therefore tells how far the examination came.
json ToJson(const Examined& s) {
  const FileFacts& f = s.facts;
  json j;
  j["name"] = f.name;
  j["path"] = f.path;
  j["present"] = f.present;
  j["verdict"] = VerdictJson(s.verdict);
  // For an absent file the key appears only when there is a problem; for a present one it is
  // always written further down, as null if there is none.
  if (!s.problem.empty() && !f.present) j["problem"] = s.problem;
  if (!f.present) return j;
  // Written only when the path resolves to another place, as through a link.
  if (f.real != f.path) j["target"] = f.real;
  j["size"] = f.size;
  j["sqlite"] = f.sqlite;
  j["encoding"] = f.encoding.empty() ? json(nullptr) : json(f.encoding);
  j["page_size"] = f.page_size;
  j["journal_mode"] = f.sqlite ? json(f.wal_mode ? "wal" : "rollback") : json(nullptr);
  // Sizes are null when the file is not there, which keeps an empty WAL (0) apart from none at
  // all.
  j["beside"] = {{"marker", f.marker},
                 {"stray_marker", f.stray_marker},
                 {"wal", f.wal ? json(f.wal_size) : json(nullptr)},
                 {"shm", f.shm ? json(f.shm_size) : json(nullptr)},
                 {"journal", f.journal ? json(f.journal_size) : json(nullptr)},
                 {"hot_journal", f.hot_journal}};
  j["held"] = f.held;
  j["read_only"] = f.read_only;
  j["free_space"] = s.space_known ? json(s.space) : json(nullptr);
  j["problem"] = s.problem.empty() ? json(nullptr) : json(s.problem);
  if (!s.read) return j;
  j["read_from_private_copy"] = s.private_copy;
  j["version"] = s.version_stored ? json(s.version) : json(nullptr);
  if (f.name == kConfigName) j["product_version"] = s.version_stored ? json(s.product_version) : json(nullptr);
  // The stamp is the schema version the run would store, or null when it would store none.
  j["run"] = {{"from", s.run_from},
              {"steps", s.run.steps},
              {"statements", s.run.statements},
              {"stamp", s.run.stamped ? json(DatabaseNamed(f.name).schema_version) : json(nullptr)},
              {"clash", s.run.clash},
              {"text", s.run.text}};
  j["quick_check"] = s.quick_check;
  size_t differences = 0;
  // Counts faults and whatever could not be checked; other findings are information. Two faults,
  // one cannot_check and three others make 3.
  for (const Finding& x : s.check.findings) differences += x.fault || x.kind == "cannot_check" ? 1 : 0;
  j["schema"] = {{"checked", s.check.checked},
                 {"against_version", std::min(s.check.claimed, s.check.target)},
                 {"differences", differences},
                 {"pending_steps", s.check.pending}};
  return j;
}

std::string Size(std::uint64_t n) { return std::to_string(n) + " bytes"; }

void Describe(const Examined& s, std::string* out) {
  const FileFacts& f = s.facts;
  // A label may have at most 18 bytes: the subtraction is unsigned, so a longer one would ask for
  // an enormous string and throw.
  auto line = [out](const char* label, const std::string& text) {
    *out += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') + text + "\n";
  };
  *out += f.name + "\n";
  // Tested before present, so that a folder or device in the file's place is named as such,
  // whatever present says.
  if (f.directory || f.special) {
    line("file:", f.directory ? "a folder stands in its place" : "not a regular file (a FIFO, device or socket)");
  } else if (!f.present) {
    line("file:", f.name == kConfigName ? "absent (a run creates it)" : "absent (a run skips it)");
  } else {
    line("file:", f.path + ", " + Size(f.size) + (f.real != f.path ? ", a link to " + f.real : ""));
    if (!f.sqlite) {
      // The tests run from least to most known. An empty file has no SQLite header, so it is told
      // before the branch that prints encoding and page size.
      line("format:", "not an SQLite database");
    } else if (f.size == 0) {
      line("format:", "empty (SQLite takes it for an empty database)");
    } else {
      line("format:",
           "SQLite 3, " + f.encoding + ", page size " + std::to_string(f.page_size) + ", " + f.JournalMode());
    }
    // Gathered in a list first, because only the first entry carries the label and an empty list
    // has its own wording.
    std::vector<std::string> beside;
    if (f.marker) beside.push_back(f.name + kMarkerSuffix + " (the upgrade's marker: an interrupted upgrade)");
    if (f.stray_marker)
      beside.push_back(f.name + kMarkerSuffix + " (not written by the upgrade, which leaves it alone)");
    if (f.wal) beside.push_back(f.name + "-wal (" + Size(f.wal_size) + ")");
    if (f.shm) beside.push_back(f.name + "-shm (" + Size(f.shm_size) + ")");
    if (f.journal)
      beside.push_back(f.name + "-journal (" + Size(f.journal_size) +
                       (f.hot_journal ? ", hot: not yet rolled back)" : ", not hot)"));
    if (beside.empty()) {
      line("beside it:", "nothing");
    } else {
      for (size_t i = 0; i < beside.size(); i++) line(i == 0 ? "beside it:" : "", beside[i]);
    }
    line("held:", f.held ? "yes, by another program" : "no");
    // Told only when the file cannot be written; no line means nothing was found against it.
    if (f.read_only) line("writable:", "no");
    // The version, the planned run and quick_check come from the database's content, so an unread
    // file gives its problem instead.
    if (!s.read) {
      line("not read:", s.problem);
    } else {
      if (s.private_copy) line("read from:", "a private copy (the file itself is left as it is)");
      if (f.name == kConfigName) {
        // Without a stored version the configuration database starts at run_from, which depends on
        // what was found in it; the other one is told as starting at 0.
        line("version:", s.version_stored ? std::to_string(s.version) + ", product version " + s.product_version
                                          : "none stored (a run starts at " + std::to_string(s.run_from) + ")");
      } else {
        line("version:", s.version_stored ? std::to_string(s.version) : "none stored (a run starts at 0)");
      }
      line("a run would do:", s.run.text);
      for (size_t i = 0; i < s.quick_check.size(); i++) line(i == 0 ? "quick_check:" : "", s.quick_check[i]);
    }
  }
  // Outside the branches above, so that an absent or unreadable file gets its verdict too.
  line("verdict:", s.verdict.code + ": " + s.verdict.action);
}

}  // namespace

// Appends to err and returns false when the path is not a folder. Upgrade calls it too, before it
// looks at anything else.
bool CheckFolder(const std::string& folder, std::string* err) {
  std::error_code ec;
  // With an error_code, a missing path comes back as a file type instead of an exception, and the
  // two messages below are told apart by that type.
  fs::file_status st = fs::status(fs::u8path(folder), ec);
  if (fs::is_directory(st)) return true;
  *err += "veltodb-doctor: " + folder + ": " + (fs::exists(st) ? "not a folder" : "no such folder") + "\n";
  return false;
}

int Status(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  // The configuration database comes first: it is printed first and wins a tie between verdicts
  // below.
  std::vector<Examined> all = {Examine(options.folder, kConfigName), Examine(options.folder, kArbitrageName)};
  // Points into all, which must not grow or shrink while the pointer is in use.
  const Verdict* verdict = &all[0].verdict;
  for (const auto& s : all) {
    // The lowest rank speaks for the folder. The comparison is strict, so equal ranks keep the
    // earlier database's verdict.
    if (RankOf(s.verdict.code) < RankOf(verdict->code)) verdict = &s.verdict;
  }
  int status = kExitOk;
  for (const auto& s : all) {
    // Problems go to err for both output forms, so they are seen even when out holds only the
    // JSON.
    if (!s.problem.empty()) *err += Problem{s.facts.path, s.problem}.Line() + "\n";
    // The exit status is the highest among the databases, worked out apart from the ranking above:
    // exits of 0 and 1 give 1, whichever verdict is shown.
    status = std::max(status, s.verdict.kind->exit);
  }
  // What a backup stopped before it was complete left beside the files:
  // named, and removed by the next backup.
  const std::vector<std::string> leftovers = BackupLeftovers(options.folder);
  // The dump below replaces bytes that are not valid UTF-8, since the JSON library's default is to
  // throw on them and the whole report would be lost.
  if (options.json) {
    json j;
    j["command"] = "status";
    j["folder"] = options.folder;
    j["databases"] = json::array();
    for (const auto& s : all) j["databases"].push_back(ToJson(s));
    j["backup_leftovers"] = leftovers;
    j["verdict"] = VerdictJson(*verdict);
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& s : all) Describe(s, out);
    for (size_t i = 0; i < leftovers.size(); i++) {
      *out += (i == 0 ? "Left by a stopped backup (the next backup removes it): " : std::string(56, ' ')) +
              leftovers[i] + "\n";
    }
    *out += "Verdict: " + verdict->code + ": " + verdict->text + "\nAction: " + verdict->action + "\n";
  }
  return status;
}

}  // namespace doctor
