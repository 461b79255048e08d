// note: a decision support made that the doctor cannot make itself, kept
// in the folder's record.
#ifndef VELTODB_DOCTOR_COMMANDS_NOTE_H
#define VELTODB_DOCTOR_COMMANDS_NOTE_H

#include <nlohmann/json.hpp>

#include <string>

#include "doctor/commands/commands.h"

namespace doctor {

// What note kept: the entry added to the record, and the record's file.
struct NoteResult {
  Outcome outcome;
  nlohmann::json entry;  // as written to the record (none when it was not)
  std::string record;    // FOLDER/veltodb-doctor.record
};

// Adds `text` to the record of `options.folder` as support's note.  With
// `options.json`, the folder's verdict after it.
NoteResult Note(const Options& options, const std::string& text);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_NOTE_H
