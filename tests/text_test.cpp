// GBK to UTF-8, as the doctor shows the tool's statements.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

TEST(Text, GbkBecomesUtf8AndNonGbkBytesBecomeReplacementCharacters) {
  struct Case {
    std::string gbk, utf8;
  } cases[] = {
      {"", ""},
      {"select 1;", "select 1;"},
      {"\xB1\xA3\xD6\xA4\xBD\xF0", "\xE4\xBF\x9D\xE8\xAF\x81\xE9\x87\x91"},  // 保证金
      {"a\xB1\xA3"
       "b",
       "a\xE4\xBF\x9D"
       "b"},  // 保 between ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf8, platform::GbkToUtf8(c.gbk)) << c.gbk;
  // Bytes that are not GBK never pass through raw and never cost the text
  // around them (which character replaces them is the system's choice).
  for (const char* bad : {"\xFF"
                          "a",
                          "a\xB1"}) {
    std::string out = platform::GbkToUtf8(bad);
    EXPECT_NE(std::string::npos, out.find('a')) << bad;
    EXPECT_EQ(std::string::npos, out.find('\xFF')) << bad;
    EXPECT_EQ(std::string::npos, out.find("a\xB1")) << bad;
  }
}

#if !defined(_WIN32)
// UTF-8 to GBK through iconv (Windows converts with its own functions): a
// character GBK lacks (or a byte that is not UTF-8) becomes one '?',
// whatever its length, and costs nothing around it.
TEST(Text, Utf8BecomesGbkAndWhatGbkLacksBecomesOneQuestionMark) {
  struct Case {
    std::string utf8, gbk;
  } cases[] = {
      {"", ""},
      {"a\xE4\xBF\x9D"
       "b",
       "a\xB1\xA3"
       "b"},  // 保 between ASCII
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // an emoji: four bytes, one '?'
      {"a\xC3"
       "b",
       "a?b"},  // a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(c.gbk, platform::Utf8ToGbk(c.utf8)) << c.utf8;
}
#endif
