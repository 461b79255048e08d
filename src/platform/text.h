// Text between the tool's GBK and the doctor's UTF-8, and UTF-8 output that
// shows right on a Windows console whatever its code page.
#ifndef VELTODB_UPGRADE_TEXT_H
#define VELTODB_UPGRADE_TEXT_H

#include <cstdio>
#include <string>

namespace platform {

// `gbk` (code page 936) as UTF-8.  A byte sequence that is not GBK comes out
// as U+FFFD; the function never fails.
std::string GbkToUtf8(const std::string& gbk);

// Writes UTF-8 text to `stream` (stdout or stderr) and flushes it.  On a
// Windows console the text is written as UTF-16 so that Chinese shows right
// whatever the console's code page; anywhere else (a pipe, a file, any
// POSIX terminal) the bytes are written unchanged.  False when not all of
// it could be written.
bool WriteUtf8(std::FILE* stream, const std::string& utf8);

}  // namespace platform

#endif  // VELTODB_UPGRADE_TEXT_H
