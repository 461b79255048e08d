/*
 * Prints a VerifyResult as text or JSON from the same findings. VerifyText gives a database one
 * line if it is absent or unchecked, and otherwise hands it to Describe, which adds its findings
 * and pending steps. VerifyJson starts from the outcome's object and adds an entry from ToJson for
 * each database. Both take their closing result from Result, so the two forms agree.
 */
#include "doctor/report/verify.h"

#include <algorithm>
#include <string>

#include "doctor/report/messages.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

std::string OriginText(const Origin& o) {
  // A negative step marks an origin in the version table, outside the numbered steps; 0 is a step
  // like the others.
  std::string where = o.step < 0 ? Say(Msg::kVfVersionTable) : Say(Msg::kStep, {std::to_string(o.step)});
  return Say(Msg::kVfOrigin, {where, platform::GbkToUtf8(o.statement)});
}

std::string Describe(const Finding& f) {
  // Object names are held in GBK, while the report and the JSON library work in UTF-8.
  const std::string object = platform::GbkToUtf8(f.object);
  // Each stage below wraps the whole line so far: first the detail, then the origin, and outermost
  // the mark for information. Changing the order changes what the mark encloses.
  std::string line = Say(KindText(f.kind)) + " " + (f.one_row ? Say(Msg::kVfOneRow, {object}) : object);
  if (!f.detail.empty()) line = Say(Tell(Msg::kStSized, {line, f.detail}));
  if (f.has_origin) line = Say(Msg::kRpCodeLine, {line, OriginText(f.origin)});
  if (!f.fault && f.kind != FindingKind::kCannotCheck) line = Say(Msg::kVfInformation, {line});
  return line;
}

std::string Differences(size_t n) {
  return n == 0   ? Say(Msg::kVfMatches)
         : n == 1 ? Say(Msg::kVfDifference)
                  : Say(Msg::kVfDifferences, {std::to_string(n)});
}

std::string Result(const VerifyResult& result) {
  // A failed check comes before the count, since a count of 0 would otherwise read as a match.
  return result.CannotCheck() ? Say(Msg::kVfCannotCheck) : Differences(result.differences);
}

json ToJson(const Verified& r) {
  json j;
  j["name"] = r.name;
  j["path"] = r.path;
  j["present"] = r.present;
  j["checked"] = r.check.checked;
  j["problem"] = r.problem.empty() ? json(nullptr) : json(Say(r.problem));
  j["pages"] = json::array();
  for (const Told& p : r.pages) j["pages"].push_back(Say(p));
  // An unchecked database ends here, so its entry has no version, findings or pending steps;
  // problem may say why.
  if (!r.check.checked) return j;
  const SchemaCheck& c = r.check;
  j["version"] = c.version_stored ? json(c.version) : json(nullptr);
  // The reference cannot pass what this tool knows. With a target of 55, a database claiming 60 is
  // held against 55, and one claiming 40 against 40.
  j["reference_version"] = std::min(c.claimed, c.target);
  j["newer_than_tool"] = c.Newer();
  j["pending_steps"] = c.pending;
  // The three lists are made before the findings are sorted into them, so that an empty one prints
  // as [] and not as a missing key.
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
    // A fault goes to faults whatever its kind; only then does the kind part cannot_check from
    // information.
    j[f.fault ? "faults" : f.kind == FindingKind::kCannotCheck ? "cannot_check" : "information"].push_back(e);
  }
  return j;
}

// A checked database: its line, then each difference and what is still to
// run.
void Describe(const Verified& r, std::string* out) {
  const SchemaCheck& c = r.check;
  std::string version = c.version_stored ? Say(Msg::kVfVersion, {std::to_string(c.version)}) : Say(Msg::kVfNoVersion);
  // A claimed version of 0 gets its own wording in place of a number.
  std::string against = c.claimed == 0 ? Say(Msg::kVfAgainstNew)
                                       : Say(Msg::kVfAgainstVersion, {std::to_string(std::min(c.claimed, c.target))});
  *out += Say(Msg::kVfLine, {r.name, version, against, Differences(r.Differences())}) + "\n";
  for (const Told& p : r.pages) *out += "  " + Say(Tell(Msg::kVfDamagedPage, {r.path, p})) + "\n";
  for (const Finding& f : c.findings) *out += "  " + Describe(f) + "\n";
  if (c.Newer()) *out += "  " + Say(Msg::kVfNewer, {std::to_string(c.target)}) + "\n";
  if (!c.pending.empty()) *out += "  " + Say(Tell(Msg::kVfStillToRun, {StepRange(c.pending)})) + "\n";
}

}  // namespace

Printed VerifyText(const VerifyResult& result) {
  Printed p;
  p.err = ProblemLines(result.outcome);
  // Without databases there is nothing to give a result about, so only the problem lines are
  // printed.
  if (result.databases.empty()) return p;
  for (size_t i = 0; i < result.databases.size(); i++) {
    const Verified& r = result.databases[i];
    if (!r.present) {
      // The wording goes by position: an absent first database is told differently from an absent
      // later one, so the order of result.databases matters.
      p.out += Say(i == 0 ? Msg::kVfAbsent : Msg::kVfAbsentSkipped, {r.name}) + "\n";
    } else if (!r.check.checked) {
      p.out += Say(Tell(Msg::kVfCannotCheckLine, {r.name, r.problem})) + "\n";
    } else {
      Describe(r, &p.out);
    }
  }
  p.out += Say(Msg::kVfResult, {Result(result)}) + "\n";
  return p;
}

Printed VerifyJson(const VerifyResult& result) {
  json j = OutcomeJson(result.outcome);
  if (!result.databases.empty()) {
    // What kept a database from being checked is in its own entry.
    j.erase("error");
    if (!result.outcome.judged) j.erase("verdict");
    j["rows"] = result.rows;
    j["databases"] = json::array();
    for (const Verified& r : result.databases) j["databases"].push_back(ToJson(r));
    // Text and code follow the same order: cannot-check wins over differences. With 3 differences
    // and a failed check the code is cannot-check, while the count below still says 3.
    j["result"] = Result(result);
    // The same, for a program: the same in every language.
    j["result_code"] = result.CannotCheck() ? "cannot-check" : result.differences > 0 ? "differences" : "matches";
    j["differences"] = result.differences;
  }
  return JsonPrinted(j, ProblemLines(result.outcome));
}

}  // namespace doctor
