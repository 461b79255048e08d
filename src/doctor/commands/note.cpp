/*
 * Appends a timestamped text to the record of a checked folder, and turns a failed check or write
 * into a problem and an exit status.
 */
#include "doctor/commands/note.h"

#include <string>

#include "doctor/commands/commands.h"
#include "doctor/read/files.h"
#include "doctor/read/record.h"
#include "vu_version.h"

namespace doctor {

nlohmann::json NoteEntry(const NoteResult& r) {
  return {{"when", r.when}, {"doctor", r.doctor}, {"command", "note"}, {"note", r.note}};
}

NoteResult Note(const Options& options, const std::string& text) {
  NoteResult r;
  r.outcome.command = "note";
  r.outcome.folder = options.folder;
  if (CheckFolder(options.folder, &r.outcome)) {
    r.when = UtcStamp();
    r.doctor = std::string("veltodb-doctor ") + VU_VERSION;
    r.note = text;
    r.record = Join(options.folder, kRecordName);
    // NoteEntry reads `when`, `doctor` and `note` out of `r`, so they are filled in before this
    // call; after a failed write they stay filled, and only `kept` tells.
    r.kept = AppendRecord(options.folder, NoteEntry(r));
    if (!r.kept) {
      r.outcome.problems.push_back({r.record, Tell(Msg::kNoteCannotWrite)});
      r.outcome.exit = kExitCannotCheck;
    }
  }
  // The verdict after is the JSON report's alone: judging reads every
  // page again.
  if (options.json) JudgeAfter(options.folder, &r.outcome);
  return r;
}

}  // namespace doctor
