/*
 * Writes the plan for the two databases, configuration first and arbitrage second, as an SQL
 * script with comment lines or as one JSON object. Both forms walk the same groups of statements
 * and share the wording of titles and start sources. Statement texts come in GBK and worded
 * messages in UTF-8, so each is converted only when the output wants the other encoding. When the
 * outcome holds a problem, PlanText and PlanJson leave the plan out and give the problems instead.
 */
#include "doctor/report/plan.h"

#include <nlohmann/json.hpp>

#include <string>

#include "doctor/report/messages.h"
#include "platform/text.h"

namespace doctor {

namespace {

const char* CallName(PlannedStatement::Call call) {
  switch (call) {
    case PlannedStatement::Call::Ddl:
      return "ddl";
    case PlannedStatement::Call::Query:
      return "query";
    default:
      return "sql";
  }
}

// Where the ladder starts, in words: the code of `start_source`.
std::string StartSourceText(const std::string& source) {
  if (source == "stored") return Say(Msg::kPlFromStored);
  if (source == "empty") return Say(Msg::kPlFromEmpty);
  if (source == "argument") return Say(Msg::kPlFromArgument);
  return Say(Msg::kPlFromDefault);
}

std::string GroupTitle(const PlanGroup& g) {
  switch (g.kind) {
    case PlanGroup::Kind::kReadingVersion:
      return Say(Msg::kPlReadingVersion);
    case PlanGroup::Kind::kBegins:
      return Say(Msg::kPlBegins);
    case PlanGroup::Kind::kStampCommit:
      return Say(Msg::kPlStampCommit);
    case PlanGroup::Kind::kStampRolledBack:
      return Say(Msg::kPlStampRolledBack);
    case PlanGroup::Kind::kArbitrageStage:
      return Say(Msg::kPlArbitrageStage);
    case PlanGroup::Kind::kStep:
      break;
  }
  // Only kStep gets this far; the other kinds have fixed titles. The name may be null in the
  // current language, and then the title holds the number alone.
  const std::string number = std::to_string(g.step);
  const char* name = CurrentLanguage() == Language::kChinese ? g.chinese_name : g.name;
  return name != nullptr ? Say(Msg::kStepNamed, {number, name}) : Say(Msg::kStep, {number});
}

void AppendScript(const DatabasePlan& plan, bool utf8, std::string* out) {
  // The script's own words: in the bytes of the rest of it.
  auto words = [utf8](const std::string& text) { return utf8 ? text : platform::Utf8ToGbk(text); };
  *out += "-- " + (plan.present ? plan.file : words(Say(Msg::kRpNotPresent, {plan.file}))) + "\n";
  if (plan.stored) *out += "-- " + words(Say(Msg::kPlStoredVersion, {std::to_string(plan.stored_version)})) + "\n";
  if (!plan.start_source.empty())
    *out +=
        "-- " + words(Say(Msg::kPlStartsAt, {std::to_string(plan.start), StartSourceText(plan.start_source)})) + "\n";
  for (const Told& note : plan.notes) *out += "-- " + words(Say(note)) + "\n";
  for (const PlanGroup& g : plan.groups) {
    *out += "-- " + words(GroupTitle(g)) + "\n";
    // Nothing here adds a ';' or a line break after a statement, so ScriptLine has to. In GBK the
    // text goes to it unchanged.
    for (const PlannedStatement& s : g.statements) *out += ScriptLine(utf8 ? platform::GbkToUtf8(s.text) : s.text);
  }
}

nlohmann::json JsonOf(const DatabasePlan& plan) {
  nlohmann::json j;
  j["file"] = plan.file;
  j["present"] = plan.present;
  // Null when no version is stored, so that a stored 0 stays distinct from none.
  j["stored_version"] = plan.stored ? nlohmann::json(plan.stored_version) : nlohmann::json();
  if (!plan.start_source.empty()) {
    j["start"] = plan.start;
    j["start_source"] = plan.start_source;
  }
  j["notes"] = nlohmann::json::array();
  for (const Told& note : plan.notes) j["notes"].push_back(Say(note));
  nlohmann::json groups = nlohmann::json::array();
  size_t count = 0;
  for (const PlanGroup& g : plan.groups) {
    nlohmann::json statements = nlohmann::json::array();
    for (const PlannedStatement& s : g.statements)
      statements.push_back({{"call", CallName(s.call)}, {"text", platform::GbkToUtf8(s.text)}});
    // Counted over all groups: groups of 1, 3 and 0 statements give 4, and the empty one is still
    // listed.
    count += g.statements.size();
    groups.push_back({{"title", GroupTitle(g)},
                      {"step", g.step >= 0 ? nlohmann::json(g.step) : nlohmann::json()},
                      {"statements", statements}});
  }
  j["groups"] = groups;
  j["statement_count"] = count;
  return j;
}

}  // namespace

std::string PlanScript(const FolderPlan& plan, bool utf8) {
  std::string out = Say(Msg::kPlScriptHead) + Say(utf8 ? Msg::kRpScriptUtf8 : Msg::kRpScriptGbk);
  // Converted before the databases are appended: AppendScript adds text already in the wanted
  // encoding, and converting the finished script would put GBK statements through the conversion a
  // second time.
  out = (utf8 ? out : platform::Utf8ToGbk(out)) + "\n";
  AppendScript(plan.config, utf8, &out);
  AppendScript(plan.arbitrage, utf8, &out);
  return out;
}

Printed PlanJson(const PlanResult& result) {
  nlohmann::json j = OutcomeJson(result.outcome);
  if (result.outcome.problems.empty()) {
    j["configuration"] = JsonOf(result.plan.config);
    j["arbitrage"] = JsonOf(result.plan.arbitrage);
  }
  return JsonPrinted(j, ProblemLines(result.outcome));
}

Printed PlanText(const PlanResult& result, bool utf8) {
  Printed p;
  p.err = ProblemLines(result.outcome);
  if (result.outcome.problems.empty()) {
    p.out = PlanScript(result.plan, utf8);
    // The script is the tool's own bytes: written as they are.
    p.bytes = !utf8;
  }
  return p;
}

}  // namespace doctor
