/*
 * Turns message ids into the sentences the doctor prints, in English or Chinese. The macro list of
 * texts is expanded once into a constant table whose row number is the id's value, so a lookup is
 * an index and not a search. Say reads the run's language and passes it to SayIn, which picks the
 * text and has Fill put the arguments in; a Told is rendered the same way, its parts first. The
 * language is one process-wide setting, which SetLanguage should change before the first text is
 * made. DisplayWidth stands apart and measures finished text for a terminal.
 */
#include "doctor/report/messages.h"

#include <atomic>
#include <string>
#include <vector>

namespace doctor {

namespace {

// Each X row of the list becomes one Message: X(kNo, "no", ...) turns into {Msg::kNo, "kNo", "no",
// ...}. The order of the fields here has to follow the order in struct Message. The table is
// constexpr so that InOrder can check it while compiling.
constexpr Message kTable[] = {
#define VU_DOCTOR_MESSAGE_ROW(id, en, zh) {Msg::id, #id, en, zh},
    VU_DOCTOR_MESSAGES(VU_DOCTOR_MESSAGE_ROW)
#undef VU_DOCTOR_MESSAGE_ROW
};

// Row i of the table is the text of the i-th Msg, and each Msg has one.
constexpr bool InOrder() {
  // The bound is the table's own length, not kMsgCount, so the loop stays within the array even
  // when the two differ.
  for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; i++) {
    // Catches two rows swapped, a row repeated and a row left out before the end: from that place
    // on, the id and the index no longer agree.
    if (static_cast<size_t>(kTable[i].id) != i) return false;
  }
  // The loop alone would accept a table that stops early, since its first rows are still in order.
  // Comparing the lengths catches ids missing at the end.
  return sizeof kTable / sizeof kTable[0] == kMsgCount;
}
// The lookups below index the table with the id and check nothing at run time. Without this
// assertion a misplaced row would print another message's text, and a missing last row would be
// read past the end. Adding a text therefore means adding its Msg at the same place in the enum.
static_assert(InOrder(), "the message table lists every Msg once, in the order of the enum");

// Atomic, so one thread may set the language while another makes a text without a data race. Each
// Say loads it once and passes the value down, so one sentence is never half in each language; two
// separate calls may still differ if the language is set between them.
std::atomic<Language> current{Language::kEnglish};

}  // namespace

// kTable is private to this file, and this pointer is how others reach it. A const at namespace
// scope would normally be private too; the extern declaration in the header is what gives it
// outside linkage. Its value is a constant address, so it is ready before any static initializer
// that runs code.
const Message* const kMessages = kTable;
// Equal to the number of rows in kTable, which the assertion above proves.
const size_t kMessageCount = kMsgCount;

Language CurrentLanguage() { return current.load(); }
void SetLanguage(Language language) { current.store(language); }

// The id is not checked: a value outside the enum, such as kMsgCount cast to Msg, would read past
// the table. The language of the run plays no part here.
const char* English(Msg id) { return kMessages[static_cast<size_t>(id)].english; }

// Goes over the pattern once and appends to a new string. Text put in from an argument is not
// looked at again, so a file name that itself contains "{2}" comes out unchanged. For example,
// "{2}, {1}" with the arguments a and b gives "b, a". An argument may be used twice, as kVNewer
// does with {3}, and arguments that no placeholder names are ignored.
std::string Fill(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  // Only a first guess: the arguments usually make the result longer, and the string then grows by
  // itself.
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); i++) {
    // The length is tested before the two characters after the brace are read. It is written as i
    // + 2 < size because size - 2 would wrap round to a huge number for a pattern shorter than two
    // bytes. Exactly one digit from 1 to 9 is accepted: "{10}" fails since a 0 stands where the
    // closing brace should be, and "{0}" fails on the digit, so both are copied as they are.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      // Placeholders count from 1 and the vector from 0: for {3}, '3' - '1' is 2, the third
      // argument.
      size_t n = static_cast<size_t>(pattern[i + 1] - '1');
      // When the argument is missing, control falls through to the plain copy of the brace. The
      // digit and the closing brace follow in the next two rounds, so the whole placeholder stays
      // visible in the output.
      if (n < args.size()) {
        out += args[n];
        // Two steps here and one from the loop's own i++ pass the three characters of the
        // placeholder: from a brace at 4, i goes to 6 and then to 7.
        i += 2;
        continue;
      }
    }
    // Copying byte by byte keeps Chinese text whole. In UTF-8 each byte of a multibyte character
    // is 0x80 or above, so none of them can be mistaken for a brace or a digit.
    out += pattern[i];
  }
  return out;
}

// The arguments go in exactly as given, in either language. A caller that passes another message's
// text as an argument has to have it made in the same language first.
std::string SayIn(Language language, Msg id, std::initializer_list<std::string> args) {
  const Message& m = kMessages[static_cast<size_t>(id)];
  // Any language but kChinese gets the English text. The list is copied into a vector because Fill
  // picks arguments by index, which an initializer_list has no operator for.
  return Fill(language == Language::kChinese ? m.chinese : m.english, std::vector<std::string>(args));
}

// The language is read once here; what follows depends only on the value passed on.
std::string Say(Msg id, std::initializer_list<std::string> args) { return SayIn(CurrentLanguage(), id, args); }

// A Told has two shapes. If it is a kind, it names a message and its parts are the arguments;
// otherwise it is literal text with its parts appended. Parts are Told values themselves, so the
// function calls itself with the same language. For example, kWaited with the parts kHeldReason
// and the plain text 5 gives "held by another program; close it and try again (waited 5 s)".
std::string SayIn(Language language, const Told& told) {
  if (told.is_kind()) {
    const Message& m = kTable[static_cast<size_t>(told.what())];
    std::vector<std::string> parts;
    parts.reserve(told.parts().size());
    // The parts are finished before the outer message is filled, and they keep their order: the
    // first part answers {1}, the second {2}.
    for (const Told& part : told.parts()) parts.push_back(SayIn(language, part));
    return Fill(language == Language::kChinese ? m.chinese : m.english, parts);
  }
  // Plain text is neither translated nor run through Fill, so braces in a path or in another
  // program's error text stay as they are.
  std::string out = told.plain();
  // Nothing is put between the pieces, so an appended part has to bring its own separator, as the
  // text of kRsHalf does by starting with "; ".
  for (const Told& part : told.parts()) out += SayIn(language, part);
  return out;
}

// A Told holds no language of its own, so the same value said before and after SetLanguage comes
// out in two languages.
std::string Say(const Told& told) { return SayIn(CurrentLanguage(), told); }

// The program's name, the file and the colons are the same in both languages; only the reason is
// translated. The line has no newline at its end, so whoever prints it adds one.
std::string ProblemLine(const Problem& problem) {
  return "veltodb-doctor: " + problem.file + ": " + Say(problem.reason);
}

// The match is exact and case-sensitive: "ZH" and "zh-CN" are refused. The pointer is written
// through without a check, so it must not be null.
bool LanguageNamed(const std::string& name, Language* language) {
  if (name == "zh") {
    *language = Language::kChinese;
  } else if (name == "en") {
    *language = Language::kEnglish;
  } else {
    // Leaves *language untouched, so a default the caller put there survives a refused name.
    return false;
  }
  return true;
}

// Decodes the UTF-8 by hand and adds two columns for a wide character and one for anything else.
// The three-byte 版 and 本 followed by a space and a 1 are 8 bytes but 2 + 2 + 1 + 1 = 6 columns,
// which is why padding a Chinese text by its size() would misalign it. Characters outside the
// listed ranges, combining marks and control characters among them, count as one column each.
size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  // The loop has no step of its own: i moves on by the length of the character at the end of the
  // body. That length is at least 1, so the loop ends on any input.
  for (size_t i = 0; i < utf8.size();) {
    // char may be signed. Without the cast a byte from 0x80 up would be negative, compare as less
    // than 0x80 and be taken for ASCII.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A byte that can't start a character, such as a stray continuation byte, is taken as a
    // character of length 1 and so counts one column.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // Drops the length bits and keeps the payload of the first byte. For 版, the bytes E7 89 88, E7
    // & 0F leaves 7.
    unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // Each further byte adds six bits: 7 becomes 0x1C9 with 89, and then 0x7248 with 88, which
    // lies between 0x2E80 and 0xA4CF and is wide. The second condition keeps the reads inside a
    // string that was cut in the middle of a character; the code point is then built from the
    // bytes there are.
    for (size_t k = 1; k < len && i + k < utf8.size(); k++)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    // East Asian wide: the CJK blocks, the fullwidth forms and their
    // punctuation.
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
    // For a character cut off at the end of the string this may carry i past size(). The loop's
    // test is i < size(), not an inequality, so it still stops.
    i += len;
  }
  return width;
}

}  // namespace doctor
