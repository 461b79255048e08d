#include "doctor/commands/note.h"

#include <string>

#include "doctor/commands/commands.h"
#include "doctor/read/files.h"
#include "doctor/read/record.h"
#include "vu_version.h"

namespace doctor {

NoteResult Note(const Options& options, const std::string& text) {
  NoteResult r;
  r.outcome.command = "note";
  r.outcome.folder = options.folder;
  if (CheckFolder(options.folder, &r.outcome)) {
    r.record = Join(options.folder, kRecordName);
    const nlohmann::json entry = {{"when", UtcStamp()},
                                  {"doctor", std::string("veltodb-doctor ") + VU_VERSION},
                                  {"command", "note"},
                                  {"note", text}};
    if (AppendRecord(options.folder, entry)) {
      r.entry = entry;
    } else {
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
