// POSIX: GBK through iconv (glibc's GBK, which is code page 936).
#include <errno.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/text.h"

namespace platform {

namespace {

// `text` converted by iconv from `from` to `to`.  What cannot be converted
// becomes `stand_in`: one byte of it (a GBK byte that is no character, or a
// cut pair), or, with `whole_utf8`, the whole UTF-8 character it begins.
// Without iconv's converter, ASCII stays and every other byte is a stand-in.
std::string Convert(const char* to, const char* from, const std::string& text, const char* stand_in, bool whole_utf8) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(stand_in);
    return out;
  }
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char chunk[1024];
  while (in_left > 0) {
    char* o = chunk;
    size_t o_left = sizeof chunk;
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk, sizeof chunk - o_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL.
      out += stand_in;
      do {
        in++;
        in_left--;
      } while (whole_utf8 && in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) { return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", false); }

bool WriteUtf8(std::FILE* stream, const std::string& utf8) {
  bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && written;
}

bool WriteForReading(std::FILE* stream, const std::string& utf8) { return WriteUtf8(stream, utf8); }

bool CanShow(std::FILE*, const std::string&) { return true; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

unsigned ReadingCodePage(std::FILE*) { return 0; }

// A character GBK lacks, or bytes that are not UTF-8: one '?' for the
// character.
std::string Utf8ToGbk(const std::string& utf8) { return Convert("GBK", "UTF-8", utf8, "?", true); }

bool UserLanguageIsChinese() {
  return LocaleNamesChinese(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace platform
