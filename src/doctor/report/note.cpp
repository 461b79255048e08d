/*
 * Turns a note result into text or JSON, both carrying the outcome's problem lines.
 */
#include "doctor/report/note.h"

#include <nlohmann/json.hpp>

#include "doctor/report/messages.h"

namespace doctor {

Printed NoteText(const NoteResult& r) {
  Printed p;
  p.err = ProblemLines(r.outcome);
  if (r.kept) p.out = Say(Msg::kNoteKept, {r.record}) + "\n";
  return p;
}

Printed NoteJson(const NoteResult& r) {
  nlohmann::json j = OutcomeJson(r.outcome);
  // Without a kept note the key is absent, not null.
  if (r.kept) j["note"] = NoteEntry(r);
  return JsonPrinted(j, ProblemLines(r.outcome));
}

}  // namespace doctor
