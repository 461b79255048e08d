// upgrade: the one command a client's updater calls.  It looks first and
// refuses what a run cannot mend, backs both databases up, runs the real
// veltodb-upgrade that sits beside the doctor in the client's folder, checks
// both databases again and puts the backup back when the run damaged them.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "doctor/check.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/judge.h"
#include "platform/child.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

constexpr char kUpgradeProgram[] = "veltodb-upgrade";
constexpr char kProgress[] = "Execute Finished!";
constexpr char kVersionLine[] = "dbversion: ";

// A piece of damage: a fault that verify --rows finds, a table whose rows
// cannot be read, or a line of quick_check other than "ok".
struct Damage {
  std::string kind, object, detail;  // UTF-8
  std::string Key() const { return kind + " " + object; }
};

// The damage of the database `name` in `folder` as it stands now; none when
// it is absent or cannot be read (its verdict tells those).
std::vector<Damage> DamageOf(const std::string& folder, const std::string& name) {
  std::vector<Damage> found;
  FileFacts facts = LookAt(folder, name);
  if (!facts.present) return found;
  Problem problem;
  auto view = ReadView::Open(facts, &problem);
  if (!view) return found;
  SchemaCheck check = CheckDatabase(view->db(), name, true);
  for (const Finding& f : check.findings) {
    if (f.fault || f.kind == "cannot_check") found.push_back({f.kind, platform::GbkToUtf8(f.object), f.detail});
  }
  int rc = SQLITE_OK;
  for (const auto& row : QueryRows(view->db(), "PRAGMA quick_check(20)", &rc)) {
    if (!row.empty() && row[0] != "ok") found.push_back({"quick_check", platform::GbkToUtf8(row[0]), ""});
  }
  if (rc != SQLITE_OK) found.push_back({"quick_check", std::string("failed: ") + sqlite3_errstr(rc), ""});
  return found;
}

// One database as it stood at one moment.
struct Side {
  bool present = false;
  bool read = false;
  bool stored = false;
  int version = 0;
  std::string code;  // its verdict
  std::vector<Damage> damage;
};

struct Database {
  std::string name, path;
  Side before, after;              // before the run, after it (before any restore)
  std::string state;               // "before", "after", "neither", "absent"
  std::vector<Damage> introduced;  // damage after the run that was not there before it
  std::string backup;              // "" when it had none
  bool restored = false;
  std::string replaced;  // where restore kept the file the run left
};

Side SideOf(const Judged& j, const std::string& folder) {
  Side s;
  s.present = j.present;
  s.read = j.read;
  s.stored = j.version_stored;
  s.version = j.version;
  s.code = j.code;
  if (j.read) s.damage = DamageOf(folder, j.name);
  return s;
}

// Which the run left: the file as before it, as a complete run leaves it
// (its stamp), or neither.  A run is one transaction per database, so the
// stored version tells.
std::string StateOf(const Database& d) {
  if (!d.before.present && !d.after.present) return "absent";
  if (d.before.present && (!d.after.present || !d.after.read)) return "neither";
  if (!d.after.present) return "before";
  if (d.after.stored && d.after.version == DatabaseNamed(d.name).schema_version) return "after";
  if (d.after.stored == d.before.stored && d.after.version == d.before.version) return "before";
  return "neither";
}

// A hot journal that a stopped run left is rolled back, as the next open
// would do anyway: the folder is left as the files read.
void Settle(const std::string& folder, const std::string& name) {
  FileFacts facts = LookAt(folder, name);
  if (!facts.present || !facts.hot_journal) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(facts.real.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

bool Trimmable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The failure lines of the run's console (UTF-8): its lines without the
// progress lines and the version line, which run together with what follows
// them.  Failures that end without a line break stay on one line, as on the
// console.
std::vector<std::string> FailureLines(const std::string& console) {
  std::string text = console;
  const std::string progress = kProgress;
  for (size_t at = text.find(progress); at != std::string::npos; at = text.find(progress, at)) {
    text.replace(at, progress.size(), "\n");
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, sizeof kVersionLine - 1, kVersionLine) == 0) {
      // What follows the version line: a failure of the first step, or of
      // the stamp.
      size_t cut = std::string::npos;
      for (const char* next : {"Exe", "CREATE TABLE", "Save db version"}) {
        size_t at = line.find(next);
        if (at < cut) cut = at;
      }
      line = cut == std::string::npos ? std::string() : line.substr(cut);
    }
    size_t first = 0, last = line.size();
    while (first < last && Trimmable(line[first])) first++;
    while (last > first && Trimmable(line[last - 1])) last--;
    if (last > first) lines.push_back(line.substr(first, last - first));
  }
  return lines;
}

json DamageJson(const std::vector<Damage>& damage) {
  json list = json::array();
  for (const Damage& d : damage) {
    json e = {{"kind", d.kind}, {"object", d.object}};
    if (!d.detail.empty()) e["detail"] = d.detail;
    list.push_back(e);
  }
  return list;
}

json SideJson(const Side& s) {
  json j = {{"present", s.present}, {"verdict", s.code}};
  if (s.read) {
    j["version"] = s.stored ? json(s.version) : json(nullptr);
    j["damage"] = DamageJson(s.damage);
  }
  return j;
}

json VerdictJson(const Judged& v) {
  return {{"code", v.code}, {"text", v.text}, {"action", v.action}, {"database", v.name}};
}

std::string SideText(const Side& s) {
  if (!s.present) return "absent";
  if (!s.read) return "cannot be read (" + s.code + ")";
  return (s.stored ? "version " + std::to_string(s.version) : std::string("no version stored")) + ", " + s.code;
}

std::string StateText(const std::string& state) {
  if (state == "after") return "as a complete run leaves it";
  if (state == "before") return "as before the run";
  if (state == "absent") return "absent";
  return "neither as before the run nor as a complete run leaves it";
}

void Line(std::string* out, const char* label, const std::string& text) {
  *out += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') + text + "\n";
}

}  // namespace

int Upgrade(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;

  // Look first: nothing is written on a folder a run cannot mend.
  FolderJudged looked = JudgeFolder(options.folder);
  for (const Judged& j : looked.databases) {
    if (j.kind->run_refused) {
      const std::string why = j.code + ": " + j.text + "; " + j.action;
      *err += Problem{j.path, "not upgraded: " + why}.Line() + "\n";
      return kExitCannotCheck;
    }
  }
  std::vector<Database> dbs;
  for (const Judged& j : looked.databases) {
    Database d;
    d.name = j.name;
    d.path = j.path;
    d.before = SideOf(j, options.folder);
    dbs.push_back(d);
  }
  const bool run = looked.folder.code != "current";

  // Both files backed up, by backup itself.
  bool any_present = false;
  for (const Database& d : dbs) any_present = any_present || d.before.present;
  if (run && any_present) {
    Options backup;
    backup.folder = options.folder;
    backup.json = true;
    std::string made, why;
    int backed_up = Backup(backup, &made, &why);
    if (backed_up != kExitOk && why.find("exists already") != std::string::npos) {
      // Its names are taken, by an upgrade of the same second: the next
      // second's are not.
      platform::SleepMilliseconds(1000);
      made.clear();
      why.clear();
      backed_up = Backup(backup, &made, &why);
    }
    if (backed_up != kExitOk) {
      *err += why;
      return kExitCannotCheck;
    }
    json j = json::parse(made, nullptr, false);
    if (j.is_discarded() || !j.contains("backups")) {
      *err += Problem{options.folder, "not upgraded: the backup gave no report"}.Line() + "\n";
      return kExitCannotCheck;
    }
    for (const json& b : j["backups"]) {
      for (Database& d : dbs) {
        if (b.value("name", "") == d.name) d.backup = b.value("path", "");
      }
    }
  }

  // The run: 0 for a new file, as the verdict's action says.
  std::vector<std::string> args;
  if (looked.databases[0].code == "new") args.push_back("0");
  platform::ChildEnd end;
  std::string console;
  if (run) end = platform::RunBeside(kUpgradeProgram, args, options.folder, &console, options.timeout);
  const bool finished = !run || (end.started && end.exited && end.code == 0);
  if (!finished) {
    for (const Database& d : dbs) Settle(options.folder, d.name);
  }

  // What the run left, against what was there before it.
  FolderJudged after = run ? JudgeFolder(options.folder) : looked;
  bool restore = false;
  for (size_t i = 0; i < dbs.size(); i++) {
    Database& d = dbs[i];
    d.after = run ? SideOf(after.databases[i], options.folder) : d.before;
    std::set<std::string> known;
    for (const Damage& x : d.before.damage) known.insert(x.Key());
    for (const Damage& x : d.after.damage) {
      if (known.count(x.Key()) == 0) d.introduced.push_back(x);
    }
    d.state = run ? StateOf(d) : d.before.present ? "before" : "absent";
    restore = restore || !d.introduced.empty() || d.state == "neither";
  }

  // Damage the run made: both files back as they were.
  bool restore_failed = false;
  bool restored_any = false;
  if (restore) {
    for (Database& d : dbs) {
      if (d.backup.empty()) continue;
      Options put_back;
      put_back.folder = options.folder;
      put_back.backup = d.backup;
      put_back.force = true;
      put_back.json = true;
      std::string done, why;
      if (Restore(put_back, &done, &why) != kExitOk) {
        *err += why;
        restore_failed = true;
        continue;
      }
      json j = json::parse(done, nullptr, false);
      d.restored = true;
      restored_any = true;
      if (!j.is_discarded() && j.contains("replaced") && j["replaced"].is_string()) d.replaced = j["replaced"];
    }
  }
  const FolderJudged final_judged = restored_any ? JudgeFolder(options.folder) : after;
  const Judged& verdict = final_judged.folder;

  // The exit status and what stopped the upgrade, if anything did.
  std::string states;
  for (const Database& d : dbs) {
    states +=
        (states.empty() ? "" : ", ") + d.name + " " + (d.restored ? "restored from its backup" : StateText(d.state));
  }
  int status = kExitOk;
  if (!finished) {
    *err += Problem{end.program, end.why + ": " + states}.Line() + "\n";
    status = kExitCannotCheck;
  } else if (restore_failed) {
    status = kExitCannotCheck;
  } else if (restore) {
    std::string what;
    for (const Database& d : dbs) {
      for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
    }
    *err += Problem{dbs[0].path, "the run damaged the databases (" + (what.empty() ? states : what) +
                                     "): put back from the backup taken before it; a new run would do the same"}
                .Line() +
            "\n";
    status = kExitDifferences;
  } else if (verdict.code == "damaged" || verdict.code == "stuck") {
    // Damaged before the run, which made nothing worse: kept.
    *err += Problem{verdict.path, "upgraded, but damaged as before the run: " + verdict.text + "; " + verdict.action}
                .Line() +
            "\n";
    status = kExitDifferences;
  } else if (verdict.code != "current") {
    *err +=
        Problem{verdict.path, "the run did not finish the upgrade: " + verdict.text + "; " + verdict.action}.Line() +
        "\n";
    status = kExitCannotCheck;
  }

  const std::string console_text = platform::GbkToUtf8(console);
  const std::vector<std::string> failures = FailureLines(console_text);
  if (options.json) {
    json j;
    j["command"] = "upgrade";
    j["folder"] = options.folder;
    j["before"] = VerdictJson(looked.folder);
    j["databases"] = json::array();
    for (const Database& d : dbs) {
      json e = {{"name", d.name},
                {"path", d.path},
                {"before", SideJson(d.before)},
                {"after", SideJson(d.after)},
                {"state", d.state},
                {"introduced", DamageJson(d.introduced)},
                {"backup", d.backup.empty() ? json(nullptr) : json(d.backup)},
                {"restored", d.restored},
                {"replaced", d.replaced.empty() ? json(nullptr) : json(d.replaced)}};
      j["databases"].push_back(e);
    }
    if (run) {
      j["run"] = {{"program", end.program},
                  {"arguments", args},
                  {"started", end.started},
                  {"exit_status", end.exited ? json(end.code) : json(nullptr)},
                  {"ended", end.started && end.why.empty() ? json("exited with status 0") : json(end.why)},
                  {"time_limit", options.timeout},
                  {"timed_out", end.timed_out},
                  {"output", console_text},
                  {"failures", failures}};
    } else {
      j["run"] = nullptr;
    }
    j["restored"] = restored_any;
    j["verdict"] = VerdictJson(verdict);
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return status;
  }

  for (const Database& d : dbs) {
    *out += d.name + "\n";
    Line(out, "before:", SideText(d.before));
    if (!run) continue;
    if (d.state == "absent") {
      Line(out, "after the run:", "absent");
      continue;
    }
    Line(out, "after the run:", SideText(d.after) + " (" + StateText(d.state) + ")");
    if (d.introduced.empty()) {
      Line(out, "new damage:", "none");
    } else {
      for (size_t i = 0; i < d.introduced.size(); i++) {
        const Damage& x = d.introduced[i];
        Line(out, i == 0 ? "new damage:" : "", x.Key() + (x.detail.empty() ? "" : " (" + x.detail + ")"));
      }
    }
    Line(out, "backup:", d.backup.empty() ? std::string("none (nothing to back up)") : d.backup);
    if (d.restored) Line(out, "restored:", "yes; the file the run left is kept as " + d.replaced);
  }
  if (run) {
    std::string ran = end.program + (args.empty() ? std::string(" (no argument)") : " " + args[0]);
    *out +=
        "Run: " + ran + ": " + (end.started && end.why.empty() ? std::string("exited with status 0") : end.why) + "\n";
    *out += "Failures of the run:" + std::string(failures.empty() ? " none\n" : "\n");
    for (const std::string& f : failures) *out += "  " + f + "\n";
    *out += std::string("Restored: ") + (restored_any ? "yes" : "no") + "\n";
  } else {
    *out += "Nothing to run: the folder is current\n";
  }
  *out += "Verdict: " + verdict.code + ": " + verdict.text + "\nAction: " + verdict.action + "\n";
  return status;
}

}  // namespace doctor
