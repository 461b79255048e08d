// verify: the schema of each database against the one its ladder makes for
// the version the file claims, every missing piece named with the step and
// statement that make it; the steps a run would still send reported apart.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

#include "doctor/commands/commands.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

struct DatabaseResult {
  std::string name, path;
  bool present = false;
  std::string problem;
  SchemaCheck check;
  std::vector<std::string> pages;  // what quick_check finds wrong in its pages
};

DatabaseResult Check(const std::string& folder, const std::string& name, bool rows) {
  DatabaseResult r;
  r.name = name;
  FileFacts facts = LookAt(folder, name);
  r.path = facts.path;
  r.present = facts.present || facts.directory || facts.special;
  if (!r.present) return r;
  Problem problem;
  auto view = ReadView::Open(facts, &problem);
  if (!view) {
    r.problem = Say(problem.reason);
    return r;
  }
  // Pages first: a schema read from damaged pages proves nothing.
  int rc = SQLITE_OK;
  for (const std::string& line : QuickCheck(view->db(), PageScope(), &rc)) {
    if (line != "ok") r.pages.push_back(platform::GbkToUtf8(line));
  }
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    r.problem = HeldReason();
    return r;
  }
  // SQLite's failure of a check that named its problems is no more of them.
  if (rc != SQLITE_OK && r.pages.empty()) r.pages.push_back(Say(Msg::kQuickCheckFailed, {sqlite3_errstr(rc)}));
  r.check = CheckDatabase(view->db(), name, rows);
  r.problem = Say(r.check.problem);
  return r;
}

std::string OriginText(const Origin* o) {
  std::string where = o->step < 0 ? Say(Msg::kVfVersionTable) : Say(Msg::kStep, {std::to_string(o->step)});
  return Say(Msg::kVfOrigin, {where, platform::GbkToUtf8(o->statement)});
}

std::string Describe(const Finding& f) {
  const std::string object = platform::GbkToUtf8(f.object);
  std::string line = Say(KindText(f.kind)) + " " + (f.one_row ? Say(Msg::kVfOneRow, {object}) : object);
  if (!f.detail.empty()) line = Say(Msg::kStSized, {line, Say(f.detail)});
  if (f.has_origin) line = Say(Msg::kRpCodeLine, {line, OriginText(&f.origin)});
  if (!f.fault && f.kind != FindingKind::kCannotCheck) line = Say(Msg::kVfInformation, {line});
  return line;
}

std::string Differences(size_t n) {
  return n == 0   ? Say(Msg::kVfMatches)
         : n == 1 ? Say(Msg::kVfDifference)
                  : Say(Msg::kVfDifferences, {std::to_string(n)});
}

json ToJson(const DatabaseResult& r) {
  json j;
  j["name"] = r.name;
  j["path"] = r.path;
  j["present"] = r.present;
  j["checked"] = r.check.checked;
  j["problem"] = r.problem.empty() ? json(nullptr) : json(r.problem);
  j["pages"] = r.pages;
  if (!r.check.checked) return j;
  const SchemaCheck& c = r.check;
  j["version"] = c.version_stored ? json(c.version) : json(nullptr);
  j["reference_version"] = std::min(c.claimed, c.target);
  j["newer_than_tool"] = c.Newer();
  j["pending_steps"] = c.pending;
  j["faults"] = json::array();
  j["information"] = json::array();
  j["cannot_check"] = json::array();
  for (const Finding& f : c.findings) {
    json e = {{"kind", NameOf(f.kind)}, {"object", platform::GbkToUtf8(f.object)}};
    if (!f.detail.empty()) e["detail"] = Say(f.detail);
    if (f.has_origin) {
      e["step"] = f.origin.step;
      e["statement"] = platform::GbkToUtf8(f.origin.statement);
    }
    j[f.fault ? "faults" : f.kind == FindingKind::kCannotCheck ? "cannot_check" : "information"].push_back(e);
  }
  return j;
}

}  // namespace

int Verify(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::vector<DatabaseResult> all = {Check(options.folder, kConfigName, options.rows),
                                     Check(options.folder, kArbitrageName, options.rows)};
  int status = kExitOk;
  size_t faults = 0;
  if (!all[0].present) all[0].problem = Say(Msg::kNoSuchFile);
  for (const auto& r : all) {
    if (!r.problem.empty()) {
      *err += ProblemLine(Problem{r.path, r.problem}) + "\n";
      status = kExitCannotCheck;
    }
    for (const Finding& f : r.check.findings) {
      if (f.kind == FindingKind::kCannotCheck) {
        *err +=
            ProblemLine(Problem{r.path, Say(Msg::kVfTableProblem, {platform::GbkToUtf8(f.object), Say(f.detail)})}) +
            "\n";
        status = kExitCannotCheck;
      }
    }
    faults += r.check.Faults() + r.pages.size();
  }
  if (status == kExitOk && faults > 0) status = kExitDifferences;
  std::string result = status == kExitCannotCheck ? Say(Msg::kVfCannotCheck) : Differences(faults);
  if (options.json) {
    json j;
    j["command"] = "verify";
    j["folder"] = options.folder;
    j["rows"] = options.rows;
    j["databases"] = json::array();
    for (const auto& r : all) j["databases"].push_back(ToJson(r));
    j["result"] = result;
    // The same, for a program: the same in every language.
    j["result_code"] = status == kExitCannotCheck ? "cannot-check" : faults > 0 ? "differences" : "matches";
    j["differences"] = faults;
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return status;
  }
  for (size_t i = 0; i < all.size(); i++) {
    const DatabaseResult& r = all[i];
    if (!r.present) {
      *out += Say(i == 0 ? Msg::kVfAbsent : Msg::kVfAbsentSkipped, {r.name}) + "\n";
      continue;
    }
    if (!r.check.checked) {
      *out += Say(Msg::kVfCannotCheckLine, {r.name, r.problem}) + "\n";
      continue;
    }
    const SchemaCheck& c = r.check;
    std::string version = c.version_stored ? Say(Msg::kVfVersion, {std::to_string(c.version)}) : Say(Msg::kVfNoVersion);
    std::string against = c.claimed == 0 ? Say(Msg::kVfAgainstNew)
                                         : Say(Msg::kVfAgainstVersion, {std::to_string(std::min(c.claimed, c.target))});
    *out += Say(Msg::kVfLine, {r.name, version, against, Differences(c.Faults() + r.pages.size())}) + "\n";
    for (const std::string& p : r.pages) *out += "  " + Say(Msg::kVfDamagedPage, {r.path, p}) + "\n";
    for (const Finding& f : c.findings) *out += "  " + Describe(f) + "\n";
    if (c.Newer()) *out += "  " + Say(Msg::kVfNewer, {std::to_string(c.target)}) + "\n";
    if (!c.pending.empty()) *out += "  " + Say(Msg::kVfStillToRun, {Say(StepRange(c.pending))}) + "\n";
  }
  *out += Say(Msg::kVfResult, {result}) + "\n";
  return status;
}

}  // namespace doctor
