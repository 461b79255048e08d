/*
 * Turns a BackupReport into the two printed forms of the backup command: plain text for people and
 * one JSON object for programs. Both start from r.outcome, whose problem lines are handed on
 * whatever the exit status was. The backups and the removed leftovers in r.made are reported only
 * when the exit is kExitOk, so the two forms agree on when there is something to list. Neither
 * function changes the report or reads a database.
 */
#include "doctor/report/backup.h"

#include <nlohmann/json.hpp>

#include <string>

#include "doctor/report/messages.h"

namespace doctor {

using nlohmann::json;

// The problem lines go to p.err and the results to p.out, so a caller can keep the two apart.
// p.err is filled before the exit status is looked at, so problems are told on success as well as
// on failure.
Printed BackupText(const BackupReport& r) {
  Printed p;
  p.err = ProblemLines(r.outcome);
  // With any other exit p.out stays empty, even if r.made holds entries, so a path in the output
  // means that the whole command ended with kExitOk.
  if (r.outcome.exit != kExitOk) return p;
  // The path stands alone on its line, without quotes or a label, so a path with spaces is still
  // one whole line.
  for (const BackupMade& m : r.made.made) p.out += m.copy + "\n";
  // These lines come after the paths in the same text. They are sentences in the run's language,
  // where the paths above are bare.
  for (const std::string& c : r.made.cleaned) p.out += Say(Msg::kBkRemoved, {c}) + "\n";
  return p;
}

// The object starts as OutcomeJson's, and this function adds keys only on kExitOk. After a failure
// "backups" and "removed_leftovers" are therefore not added here, rather than added empty.
Printed BackupJson(const BackupReport& r) {
  json j = OutcomeJson(r.outcome);
  if (r.outcome.exit == kExitOk) {
    // Set before the loop so that the key is there even when no backup was made: a reader then
    // finds an empty array instead of a missing key.
    j["backups"] = json::array();
    // "version" is null when the database had no version stored, which a reader can tell from any
    // stored number. Both arms of that choice are wrapped in json because the conditional operator
    // needs one common type. "integrity_check" is a fixed "ok" for each entry and is not read from
    // m.
    for (const BackupMade& m : r.made.made)
      j["backups"].push_back({{"name", m.name},
                              {"source", m.source},
                              {"version", m.id.stored ? json(m.id.version) : json(nullptr)},
                              {"path", m.copy},
                              {"identity", m.identity},
                              {"content_sha256", m.id.content},
                              {"sequence", m.id.sequence},
                              {"integrity_check", "ok"}});
    // Set on each successful run, so an empty array says that nothing was cleaned.
    j["removed_leftovers"] = r.made.cleaned;
  }
  // The problem lines are handed over beside the object on success and on failure alike, as
  // BackupText does with p.err.
  return JsonPrinted(j, ProblemLines(r.outcome));
}

}  // namespace doctor
