// What the text reports share.
#ifndef VELTODB_DOCTOR_REPORT_TEXT_H
#define VELTODB_DOCTOR_REPORT_TEXT_H

#include <cstddef>
#include <string>

namespace doctor {

// One line of a report: two spaces, `label` padded to `column` display
// columns however wide its characters (one space at least after it), then
// `text`.
void LabelLine(std::string* out, const std::string& label, const std::string& text, std::size_t column);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_TEXT_H
