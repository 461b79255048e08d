// POSIX: GBK through iconv (glibc's GBK, which is code page 936).
#include <errno.h>
#include <iconv.h>

#include <cstdlib>

#include "platform/text.h"

namespace platform {

std::string GbkToUtf8(const std::string& gbk) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : gbk) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return out;
  }
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char chunk[1024];
  while (in_left > 0) {
    char* o = chunk;
    size_t o_left = sizeof chunk;
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk, sizeof chunk - o_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one byte that is not GBK (or a cut pair).
      out += "\xEF\xBF\xBD";
      in++;
      in_left--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool WriteUtf8(std::FILE* stream, const std::string& utf8) {
  bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && written;
}

bool WriteForReading(std::FILE* stream, const std::string& utf8) { return WriteUtf8(stream, utf8); }

bool CanShow(std::FILE*, const std::string&) { return true; }

unsigned ReadingCodePage(std::FILE*) { return 0; }

std::string Utf8ToGbk(const std::string& utf8) {
  std::string out;
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : utf8) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char chunk[1024];
  while (in_left > 0) {
    char* o = chunk;
    size_t o_left = sizeof chunk;
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk, sizeof chunk - o_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A character GBK lacks, or bytes that are not UTF-8: one '?' for
      // the character (its continuation bytes skipped).
      out += '?';
      do {
        in++;
        in_left--;
      } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool UserLanguageIsChinese() {
  return LocaleNamesChinese(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace platform
