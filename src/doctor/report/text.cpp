/*
 * Lays out the label lines of the text reports, counting a label's width with DisplayWidth instead
 * of its bytes.
 */
#include "doctor/report/text.h"

#include <string>

#include "doctor/report/messages.h"

namespace doctor {

void LabelLine(std::string* out, const std::string& label, const std::string& text, std::size_t column) {
  const std::size_t width = DisplayWidth(label);
  *out += "  " + label + std::string(width < column ? column - width : 1, ' ') + text + "\n";
}

}  // namespace doctor
