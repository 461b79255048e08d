// note's report: where the note was kept, as text, or the entry as JSON.
#ifndef VELTODB_DOCTOR_REPORT_NOTE_H
#define VELTODB_DOCTOR_REPORT_NOTE_H

#include "doctor/commands/note.h"
#include "doctor/report/outcome.h"

namespace doctor {

Printed NoteText(const NoteResult& r);
Printed NoteJson(const NoteResult& r);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_NOTE_H
