// note: a decision support made that the doctor cannot make itself, kept
// in the folder's record.
#ifndef VELTODB_DOCTOR_COMMANDS_NOTE_H
#define VELTODB_DOCTOR_COMMANDS_NOTE_H

#include <nlohmann/json.hpp>

#include <string>

#include "doctor/commands/commands.h"

namespace doctor {

// What note kept in the record, and where.
struct NoteResult {
  Outcome outcome;
  bool kept = false;
  std::string when;    // UtcStamp()
  std::string doctor;  // "veltodb-doctor VERSION"
  std::string note;    // the text as given
  std::string record;  // FOLDER/veltodb-doctor.record
};

// The record's entry of a note: {when, doctor, command: "note", note}.
nlohmann::json NoteEntry(const NoteResult& r);

// Adds `text` to the record of `options.folder` as support's note.  With
// `options.json`, the folder's verdict after it.
NoteResult Note(const Options& options, const std::string& text);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_NOTE_H
