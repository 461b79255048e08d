// A whole run of the tool over connections on which every statement fails,
// written out call by call with the exact console bytes each one prints.
#ifndef VU_TESTS_TRANSCRIPT_H
#define VU_TESTS_TRANSCRIPT_H

#include <string>

namespace testing_support {

// The error code every failing statement reports.
constexpr int kTranscriptErrorCode = -7;

// Runs the tool in-process with the argument 0 (both ladders from 0) over
// two recording connections that open fine and fail every statement with
// kTranscriptErrorCode, and returns, in order: every provider call with its
// text, the console bytes printed after it, the pause, and a line naming
// each configuration step where its statements begin.  Texts and bytes are
// quoted C-style, GBK shown as UTF-8.
std::string AllFailTranscript();

// `bytes` in double quotes: GBK as UTF-8, backslash, quote, line break, TAB,
// CR and other control bytes escaped.
std::string Quoted(const std::string& bytes);

}  // namespace testing_support

#endif  // VU_TESTS_TRANSCRIPT_H
