/*
 * Sends both verdict types and the bad-usage case through Shape, so that their objects have the
 * same six keys, with an empty backup as null.
 */
#include "doctor/report/verdict_json.h"

#include "doctor/report/messages.h"

namespace doctor {

using nlohmann::json;

namespace {

json Shape(const VerdictKind& kind, const std::string& text, const std::string& action, const json& database,
           const std::string& backup) {
  return {{"code", NameOf(kind.code)},
          {"action_code", NameOf(kind.action)},
          {"text", text},
          {"action", action},
          {"database", database},
          {"backup", backup.empty() ? json(nullptr) : json(backup)}};
}

}  // namespace

// The kind pointer must be set, as Shape takes both codes from it.
json VerdictJson(const Judged& v) { return Shape(*v.kind, Say(v.text), Say(v.action), v.name, v.backup); }

json VerdictJson(const Verdict& v) { return Shape(*v.kind, Say(v.text), Say(v.action), v.database, v.backup); }

json BadUsageJson(const std::string& text) {
  const VerdictKind& k = KindOf(VerdictId::kBadUsage);
  // No database is involved, so that key is null.
  return Shape(k, text, Say(ActionText(k.action)), nullptr, std::string());
}

}  // namespace doctor
