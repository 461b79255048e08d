// Text between the tool's GBK and the doctor's UTF-8, UTF-8 output that
// shows right on a Windows console whatever its code page, and (Windows
// only) the one conversion between UTF-8 and the system's wide strings.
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

// Text for people (not JSON, not a script's bytes) written to `stream`
// (stdout or stderr) where people read it, and flushed: on a Windows
// console as UTF-16; redirected on Windows, in the console's output code
// page (the ANSI code page when there is no console), or as UTF-8 when that
// code page cannot show all of it; anywhere else the UTF-8 bytes
// unchanged.  False when not all of it could be written.
bool WriteForReading(std::FILE* stream, const std::string& utf8);
// Whether WriteForReading shows every character of `utf8` on `stream`
// (always, but for a Windows file or pipe in a code page without them).
bool CanShow(std::FILE* stream, const std::string& utf8);
// Whether `stream` is a terminal (POSIX) or a console (Windows).
bool IsTerminal(std::FILE* stream);
// The code page WriteForReading converts to on `stream`; 0 where it
// writes UTF-8 or UTF-16.
unsigned ReadingCodePage(std::FILE* stream);

// `utf8` as GBK; a character GBK lacks becomes '?'.
std::string Utf8ToGbk(const std::string& utf8);

// Whether the user's language is Chinese: on Windows the user's UI
// language; elsewhere the first of LC_ALL, LC_MESSAGES and LANG that is set
// (not empty) names zh.
bool UserLanguageIsChinese();
// That rule on the three variables' values (nullptr: not set).
inline bool LocaleNamesChinese(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    // zh, zh_CN.UTF-8, zh_CN.GBK, zh@...: the language is what comes before
    // the territory, the code set and the modifier.
    return value[0] == 'z' && value[1] == 'h' &&
           (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@' || value[2] == '-');
  }
  return false;
}

#if defined(_WIN32)
// The code pages of the conversions below, as Windows numbers them.
constexpr unsigned kCodePageUtf8 = 65001;  // CP_UTF8
constexpr unsigned kCodePageAnsi = 0;      // CP_ACP: the system's ANSI code page
constexpr unsigned kCodePageGbk = 936;

// `text` in `code_page` as a wide (UTF-16) string; a byte sequence that is
// not text in it becomes U+FFFD.  Every path the tool hands to Windows
// passes here.
std::wstring Widen(const std::string& text, unsigned code_page = kCodePageUtf8);
// `wide` in `code_page`; what it cannot show becomes the code page's
// default character (UTF-8 shows everything, a lone surrogate as U+FFFD).
std::string Narrow(const std::wstring& wide, unsigned code_page = kCodePageUtf8);
// The path `path` (UTF-8) as the wide functions of Windows take it, with
// backslashes; a path whose full form is too long for the system's
// MAX_PATH rule (248 characters and more, the limit of a folder's name) in
// its full form with the \\?\ prefix (\\?\UNC\ for a share), which the
// wide functions take up to 32767 characters long, on every Windows.
std::wstring WidePath(const std::string& path);
#endif

}  // namespace platform

#endif  // VELTODB_UPGRADE_TEXT_H
