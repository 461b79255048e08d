#include "doctor/commands/verify.h"

#include <exception>
#include <memory>

#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "platform/text.h"

namespace doctor {

namespace {

Verified Check(const std::string& folder, const std::string& name, bool rows) {
  Verified r;
  r.name = name;
  FileFacts facts = LookAt(folder, name);
  r.path = facts.path;
  r.present = facts.present || facts.directory || facts.special;
  if (!r.present) return r;
  Problem problem;
  auto view = ReadView::Open(facts, &problem);
  if (!view) {
    r.problem = problem.reason;
    return r;
  }
  // Pages first: a schema read from damaged pages proves nothing.
  int rc = SQLITE_OK;
  for (const std::string& line : QuickCheck(view->db(), PageScope(), &rc)) {
    if (line != "ok") r.pages.emplace_back(platform::GbkToUtf8(line));
  }
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    r.problem = HeldReason();
    return r;
  }
  // SQLite's failure of a check that named its problems is no more of them.
  if (rc != SQLITE_OK && r.pages.empty()) r.pages.push_back(Tell(Msg::kQuickCheckFailed, {sqlite3_errstr(rc)}));
  r.check = CheckDatabase(view->db(), name, rows);
  r.problem = r.check.problem;
  return r;
}

// The verdict on the folder after the check, as an updater reads it with
// the result (none when the folder cannot be judged).
void JudgedAfter(const std::string& folder, Outcome* outcome) {
  try {
    JudgeAfter(folder, outcome);
  } catch (const std::exception&) {
    outcome->judged = false;
  }
}

}  // namespace

VerifyResult Verify(const Options& options) {
  VerifyResult result;
  Outcome& outcome = result.outcome;
  outcome.command = "verify";
  outcome.folder = options.folder;
  result.rows = options.rows;
  if (!CheckFolder(options.folder, &outcome)) return result;
  result.databases = {Check(options.folder, kConfigName, options.rows),
                      Check(options.folder, kArbitrageName, options.rows)};
  if (!result.databases[0].present) result.databases[0].problem = Tell(Msg::kNoSuchFile);
  for (const Verified& r : result.databases) {
    if (!r.problem.empty()) outcome.problems.push_back({r.path, r.problem});
    for (const Finding& f : r.check.findings) {
      if (f.kind == FindingKind::kCannotCheck) {
        outcome.problems.push_back({r.path, Tell(Msg::kVfTableProblem, {platform::GbkToUtf8(f.object), f.detail})});
      }
    }
    result.differences += r.Differences();
  }
  if (!outcome.problems.empty()) {
    outcome.exit = kExitCannotCheck;
  } else if (result.differences > 0) {
    outcome.exit = kExitDifferences;
  }
  // Judging again reads both files once more: only for the JSON, whose
  // every object carries the folder's verdict.
  if (options.json) JudgedAfter(options.folder, &outcome);
  return result;
}

}  // namespace doctor
