// veltodb-doctor in Simplified Chinese and in English: the table of texts,
// the choice of the language, the Chinese reports of a few folders (frozen
// under tests/data/doctor_zh/ once read by eye) and the JSON that stays the
// same in both languages apart from its texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "doctor/cli/cli.h"
#include "doctor/report/messages.h"
#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "platform/text.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/paths.h"

using nlohmann::json;
using testing_support::CompareWithGolden;
using testing_support::Db;
using testing_support::Doctor;
using testing_support::DoctorResult;
using testing_support::RunInProcess;
using testing_support::TempDir;

namespace {

std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex placeholder("\\{[1-9]\\}");
  for (std::sregex_iterator i(text.begin(), text.end(), placeholder), end; i != end; ++i) found.push_back(i->str());
  return found;
}

// The words a Chinese text may keep in Latin letters: names of programs,
// files, tables, commands, options, pragmas, codes and encodings.
const std::set<std::string> kNames = {"veltodb",
                                      "doctor",
                                      "upgrade",
                                      "dat",
                                      "NewArbitrage",
                                      "quick_check",
                                      "integrity_check",
                                      "JSON",
                                      "json",
                                      "README",
                                      "note",
                                      "updater",
                                      "contract",
                                      "CN",
                                      "md",
                                      "SQLite",
                                      "sqlite3",
                                      "arpos",
                                      "verInfo",
                                      "UTF",
                                      "GBK",
                                      "NAME",
                                      "BACKUP",
                                      "FOLDER",
                                      "SECONDS",
                                      "UTC",
                                      "yyyymmddThhmmss",
                                      "bak",
                                      "replaced",
                                      "status",
                                      "verify",
                                      "backup",
                                      "restore",
                                      "repair",
                                      "plan",
                                      "rows",
                                      "lang",
                                      "zh",
                                      "en",
                                      "force",
                                      "to",
                                      "set",
                                      "dry",
                                      "run",
                                      "help",
                                      "PRAGMA",
                                      "wal",
                                      "FIFO",
                                      "v",
                                      "N"};

TEST(DoctorLanguage, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
  ASSERT_GT(doctor::kMessageCount, 0u);
  for (size_t i = 0; i < doctor::kMessageCount; i++) {
    const doctor::Message& m = doctor::kMessages[i];
    SCOPED_TRACE(m.name);
    // The table is indexed by id.
    EXPECT_EQ(i, static_cast<size_t>(m.id));
    const std::string en = m.english, zh = m.chinese;
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(zh.empty());
    EXPECT_EQ(Placeholders(en), Placeholders(zh)) << en << "\n" << zh;
    // A Chinese text holds Chinese wherever the English holds a word that
    // is not a name.
    bool words = false;
    static const std::regex word("[A-Za-z][A-Za-z0-9_]*");
    for (std::sregex_iterator w(en.begin(), en.end(), word), end; w != end; ++w)
      words = words || kNames.count(w->str()) == 0;
    if (words) {
      EXPECT_NE(doctor::DisplayWidth(zh), zh.size()) << "no Chinese in: " << zh;
      EXPECT_NE(zh, en);
    }
    for (std::sregex_iterator w(zh.begin(), zh.end(), word), end; w != end; ++w)
      EXPECT_EQ(1u, kNames.count(w->str())) << "an English word \"" << w->str() << "\" in: " << zh;
  }
}

// Every step of both ladders has its Chinese name for plan's titles; the
// Latin words in it are the names (tables, panes) its English name holds.
TEST(DoctorLanguage, EveryStepHasAChineseName) {
  static const std::regex word("[A-Za-z][A-Za-z0-9_]*");
  // Names hold a capital or a digit, but for the arbitrage file's
  // lower-case tables.
  auto is_name = [](const std::string& w) {
    return std::regex_search(w, std::regex("[A-Z0-9]")) || w == "arpos" || w == "arorder";
  };
  std::vector<const runner::Step*> steps;
  for (size_t i = 0; i < ladder::kStepCount; i++) steps.push_back(&ladder::kSteps[i]);
  for (size_t i = 0; i < arbitrage::kStepCount; i++) steps.push_back(&arbitrage::kSteps[i]);
  for (const runner::Step* step : steps) {
    SCOPED_TRACE("step " + std::to_string(step->threshold) + ": " + step->name);
    ASSERT_NE(nullptr, step->chinese_name);
    const std::string en = step->name, chinese = step->chinese_name;
    for (std::sregex_iterator w(chinese.begin(), chinese.end(), word), end; w != end; ++w) {
      const std::string name = w->str();
      EXPECT_TRUE(is_name(name) && std::regex_search(en, std::regex("\\b" + name + "\\b")))
          << "an English word \"" << name << "\" in: " << chinese;
    }
    bool words = false;
    for (std::sregex_iterator w(en.begin(), en.end(), word), end; w != end; ++w) words = words || !is_name(w->str());
    if (words) {
      EXPECT_NE(doctor::DisplayWidth(chinese), chinese.size()) << "no Chinese in: " << chinese;
    }
  }
}

TEST(DoctorLanguage, TextsAreFilledInTheirOrder) {
  EXPECT_EQ("a, b", doctor::Fill("{1}, {2}", {"a", "b"}));
  EXPECT_EQ("b a", doctor::Fill("{2} {1}", {"a", "b"}));
  // A placeholder past the arguments stays; a value is never read again.
  EXPECT_EQ("{1} x {2}", doctor::Fill("{2} x {3}", {"a", "{1}", "{2}"}));
  EXPECT_EQ(u8"已恢复 a，来自 b", doctor::SayIn(doctor::Language::kChinese, doctor::Msg::kRsRestored, {"a", "b"}));
  EXPECT_EQ("restored a from b", doctor::SayIn(doctor::Language::kEnglish, doctor::Msg::kRsRestored, {"a", "b"}));
}

TEST(DoctorLanguage, TheUsersLanguageFromTheEnvironment) {
  struct Case {
    const char *lc_all, *lc_messages, *lang;
    bool chinese;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, "zh_CN.GBK", true},
      {nullptr, nullptr, "zh", true},
      {nullptr, nullptr, "zh_TW.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "zu_ZA.UTF-8", false},  // Zulu, not Chinese
      {nullptr, nullptr, "zhx", false},
      // The first that is set decides, LC_ALL before LC_MESSAGES before LANG.
      {"C", nullptr, "zh_CN.UTF-8", false},
      {"zh_CN.UTF-8", "en_US.UTF-8", "C", true},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", true},
      {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", false},
      // Set but empty is not set.
      {"", "", "zh_CN.UTF-8", true},
      {"", "C.UTF-8", "zh_CN.UTF-8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.chinese, platform::LocaleNamesChinese(c.lc_all, c.lc_messages, c.lang))
        << (c.lc_all ? c.lc_all : "(unset)") << " " << (c.lc_messages ? c.lc_messages : "(unset)") << " "
        << (c.lang ? c.lang : "(unset)");
  }
}

TEST(DoctorLanguage, LangChoosesAndANameItDoesNotKnowIsRefused) {
  const char* zh[] = {"veltodb-doctor", "status", "--lang", "zh"};
  EXPECT_EQ(doctor::Language::kChinese, doctor::ChooseLanguage(4, zh));
  const char* en[] = {"veltodb-doctor", "--lang=en", "status"};
  EXPECT_EQ(doctor::Language::kEnglish, doctor::ChooseLanguage(3, en));

  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang", "zh", "--version"}, {"--version", "--lang", "zh"}}) {
    DoctorResult r = Doctor(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(u8"配置数据库结构版本")) << r.out;
  }
  // After the command, too.
  DoctorResult r = Doctor({"status", dir.path(), "--lang", "zh"});
  EXPECT_NE(std::string::npos, r.out.find(u8"结论：new：")) << r.out;
  DoctorResult fr = Doctor({"status", dir.path(), "--lang", "fr"});
  EXPECT_EQ(2, fr.status);
  EXPECT_NE(std::string::npos, fr.err.find("--lang")) << fr.err;
}

// A mistaken command line is told in the run's language: CLI11's sentence
// in English, a text of ours in Chinese naming what the user typed.
TEST(DoctorLanguage, AMistakenCommandLineIsToldInChinese) {
  struct Case {
    std::vector<std::string> args;
    std::string english, chinese;
    bool see_help = true;  // the line ends by pointing at --help
  };
  const Case cases[] = {
      {{"status", "--bogus"}, "not expected: --bogus", u8"无法识别的参数：--bogus"},
      {{"status", "a", "b", "c"}, "not expected: c b", u8"无法识别的参数：b c"},
      {{"bogus"}, "not expected: bogus", u8"无法识别的参数：bogus"},
      {{"restore"}, "BACKUP is required", u8"缺少 BACKUP"},
      {{"upgrade", "--timeout", "0"}, "--timeout", u8"--timeout 的值不被接受"},
      {{"upgrade", "--timeout", "abc"}, "--timeout", u8"--timeout 的值不被接受"},
      {{"upgrade", "--timeout"}, "--timeout", u8"--timeout 的值个数不对"},
      // The option after it is no value (it is refused as one).
      {{"upgrade", "--timeout", "--utf8"},
       "--timeout: takes a value, not the option --utf8",
       u8"--timeout: 需要一个值，不能是选项 --utf8",
       false},
      // A time limit shorter than the run's own closing pause.
      {{"upgrade", "--timeout", "1"},
       "--timeout: 1 s is shorter than the run's closing pause of 2 s",
       u8"--timeout: 1 秒比升级运行结束前的 2 秒停顿还短：只会终止一次正常的运行",
       false},
      // A slip of a command's name.
      {{"statsu"}, "unknown command statsu (did you mean status?)", u8"没有命令 statsu（是不是要用 status？）"},
      {{"updgrade", "."},
       "unknown command updgrade (did you mean upgrade?)",
       u8"没有命令 updgrade（是不是要用 upgrade？）"},
  };
  static const std::regex word("[A-Za-z][A-Za-z0-9_]*");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // The language first: a value-less option at the end stays value-less.
    std::vector<std::string> en = c.args, zh = c.args;
    en.insert(en.begin(), {"--lang", "en"});
    zh.insert(zh.begin(), {"--lang", "zh"});
    DoctorResult e = Doctor(en), z = Doctor(zh);
    EXPECT_EQ(2, e.status);
    EXPECT_EQ(2, z.status);
    EXPECT_NE(std::string::npos, e.err.find(c.english)) << e.err;
    // In English too the line points at --help.
    EXPECT_EQ(c.see_help, e.err.find("; veltodb-doctor --help shows the usage\n") != std::string::npos) << e.err;
    EXPECT_EQ(0u, z.err.find(u8"veltodb-doctor: " + c.chinese +
                             (c.see_help ? u8"；运行 veltodb-doctor --help 查看用法" : "") + "\n"))
        << z.err;
    for (std::sregex_iterator w(z.err.begin(), z.err.end(), word), end; w != end; ++w) {
      const std::string name = w->str();
      bool typed = false;
      for (const std::string& a : c.args) typed = typed || a.find(name) != std::string::npos;
      EXPECT_TRUE(kNames.count(name) == 1 || typed) << "an English word \"" << name << "\" in: " << z.err;
    }
  }
}

#if !defined(_WIN32)
// The real program, with only the environment to go by.
TEST(DoctorLanguage, TheProgramSpeaksTheLanguageOfItsEnvironment) {
  TempDir dir;
  struct Case {
    std::vector<std::string> env, args;
    bool chinese;
  } cases[] = {
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"}, {"status"}, true},
      {{"LC_ALL=zh_CN.GBK", "LANG=en_US.UTF-8"}, {"status"}, true},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, {"status"}, false},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"}, {"status", "--lang", "en"}, false},
      {{"LC_ALL=C"}, {"--lang", "zh", "status"}, true},
  };
  for (const Case& c : cases) {
    auto r = testing_support::RunExecutable(dir.path(), c.args, testing_support::kDoctorExe, c.env);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.chinese, r.out.find(u8"处理办法：运行 veltodb-upgrade 0") != std::string::npos) << r.out;
    EXPECT_EQ(!c.chinese, r.out.find("Action: run veltodb-upgrade 0") != std::string::npos) << r.out;
    // UTF-8 on Linux.
    if (c.chinese) {
      EXPECT_EQ(r.out, platform::GbkToUtf8(platform::Utf8ToGbk(r.out)));
    }
  }
}
#endif

// ----------------------------------------------------------------- goldens

// The folders of the goldens: a configuration database of version 30 with
// no arbitrage file; a current one with a column and an index lost.
void MakeOldFolder(const TempDir& dir) {
  testing_support::WriteFile(dir.File("veltodb.dat"), testing_support::FrozenDatabase(30));
}

void MakeDamagedFolder(const TempDir& dir) {
  testing_support::CopyOfFolderMadeOnce(dir, "upgraded from 0, a column and an index lost", [](const TempDir& d) {
    ASSERT_EQ(0, RunInProcess(d, {"0"}).status);
    Db(d.File("veltodb.dat"))
        .Exec("alter table COOKIEDATA drop column brokenid; drop index IDX_INSTRUMENTMARGIN_INVESTORID");
  });
}

// `text` with the temporary folder's name as <folder>, and a file in it
// as <folder>/NAME whatever the system's separator.
std::string Portable(std::string text, const TempDir& dir) {
  for (size_t at; (at = text.find(dir.path())) != std::string::npos;) text.replace(at, dir.path().size(), "<folder>");
  for (size_t at; (at = text.find("<folder>\\")) != std::string::npos;) text.replace(at, 9, "<folder>/");
  return text;
}

std::string Golden(const std::string& name) { return std::string(testing_support::kTestData) + "/doctor_zh/" + name; }

// The JSON of a report without its texts for people: what a script reads.
json WithoutTexts(json j) {
  // And the free space, which is not the same from one moment to the next.
  static const std::set<std::string> kTexts = {"text",  "action", "problem", "error",   "result",
                                               "notes", "title",  "detail",  "failure", "free_space"};
  if (j.is_object()) {
    json out = json::object();
    for (auto& [key, value] : j.items()) {
      if (kTexts.count(key) == 0) out[key] = WithoutTexts(value);
    }
    return out;
  }
  if (j.is_array()) {
    json out = json::array();
    for (auto& value : j) out.push_back(WithoutTexts(value));
    return out;
  }
  return j;
}

TEST(DoctorLanguage, ChineseReportsOfAnOldAndADamagedFolder) {
  TempDir old_folder, damaged;
  MakeOldFolder(old_folder);
  MakeDamagedFolder(damaged);
  struct Case {
    const TempDir* dir;
    std::vector<std::string> args;
    const char* golden;
    int status;
  } cases[] = {
      {&old_folder, {"status"}, "status_old.txt", 0},
      {&old_folder, {"verify"}, "verify_old.txt", 0},
      {&damaged, {"status"}, "status_damaged.txt", 0},
      {&damaged, {"verify"}, "verify_damaged.txt", 1},
      {&damaged, {"repair", "--dry-run"}, "repair_dry_run_damaged.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, c.dir->path());
    std::vector<std::string> zh = args;
    zh.insert(zh.end(), {"--lang", "zh"});
    DoctorResult r = Doctor(zh);
    EXPECT_EQ(c.status, r.status) << r.err;
    // The dry run's script is in GBK, its comments too.
    std::string text = r.bytes ? platform::GbkToUtf8(r.out) : r.out;
    if (r.bytes) {
      EXPECT_EQ(r.out, platform::Utf8ToGbk(text));
    }
    CompareWithGolden(Portable(text, *c.dir), Golden(c.golden));

    // The same run's JSON: the same in both languages but for its texts.
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    json_args.insert(json_args.end(), {"--lang", "zh"});
    DoctorResult zh_json = Doctor(json_args);
    json_args.back() = "en";
    DoctorResult en_json = Doctor(json_args);
    EXPECT_EQ(zh_json.status, en_json.status);
    json a = WithoutTexts(zh_json.Json()), b = WithoutTexts(en_json.Json());
    // A backup taken by a run, and a dry run's time stamps, differ by run.
    EXPECT_EQ(b.dump(2), a.dump(2));
    EXPECT_NE(zh_json.out, en_json.out);
  }
}

// plan's comments in Chinese: the steps by their Chinese names, where the
// ladder starts in words; only names stay in Latin letters.
TEST(DoctorLanguage, PlanCommentsInChinese) {
  TempDir dir;
  MakeOldFolder(dir);
  DoctorResult r = Doctor({"plan", dir.path(), "--utf8", "--lang", "zh"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find(u8"\n-- 升级步骤从 30 开始（存储的版本）\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(u8"\n-- 步骤 30：ArbitrageAddTick 及其第 0 到 7 腿\n")) << r.out;
  static const std::regex word("[A-Za-z][A-Za-z0-9_]*");
  std::istringstream lines(Portable(r.out, dir));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("-- ", 0) != 0 || line.find("<folder>") != std::string::npos) continue;
    for (std::sregex_iterator w(line.begin(), line.end(), word), end; w != end; ++w) {
      const std::string name = w->str();
      EXPECT_TRUE(kNames.count(name) == 1 || std::regex_search(name, std::regex("[A-Z0-9]")))
          << "an English word \"" << name << "\" in: " << line;
    }
  }
}

TEST(DoctorLanguage, ARefusalInChinese) {
  TempDir dir;
  MakeOldFolder(dir);
  testing_support::WriteFile(dir.File("empty.bak"), "");
  DoctorResult r = Doctor({"restore", dir.File("empty.bak"), dir.path(), "--lang", "zh"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.out.empty()) << r.out;
  CompareWithGolden(Portable(r.err, dir), Golden("restore_refused.txt"));
  DoctorResult gone = Doctor({"status", dir.File("no such folder"), "--lang", "zh"});
  EXPECT_EQ(2, gone.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File("no such folder") + u8": 没有这个文件夹\n", gone.err);
}

// The help, in each language, fits an 80-column console, ends with
// examples and the exit table (the program's, row for row), and is what
// "/?", "-?" and "help" ask for too ("help upgrade" is upgrade's).
TEST(DoctorLanguage, TheHelpFitsEightyColumnsAndAnswersEveryWayOfAsking) {
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    doctor::SetLanguage(std::string(lang) == "zh" ? doctor::Language::kChinese : doctor::Language::kEnglish);
    const std::string top = Doctor({"--help", "--lang", lang}).out;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                                      {"status", "--help"},
                                                                                      {"verify", "--help"},
                                                                                      {"backup", "--help"},
                                                                                      {"restore", "--help"},
                                                                                      {"upgrade", "--help"},
                                                                                      {"plan", "--help"},
                                                                                      {"repair", "--help"}}) {
      std::vector<std::string> with = args;
      with.insert(with.end(), {"--lang", lang});
      const DoctorResult r = Doctor(with);
      EXPECT_EQ(0, r.status);
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(doctor::DisplayWidth(line), 80u) << args[0] << ": " << line;
      }
      EXPECT_NE(std::string::npos, r.out.find(doctor::Say(doctor::Msg::kHelpExamplesHead) + "\n  veltodb-doctor "))
          << r.out;
      // The exit table: each status with the first words of its meaning.
      for (size_t i = 0; i < doctor::kExitStatusCount; i++) {
        const doctor::ExitStatus& e = doctor::kExitStatuses[i];
        const std::string meaning = doctor::Say(e.meaning);
        EXPECT_NE(std::string::npos, r.out.find("  " + std::to_string(e.status) + "  " + meaning.substr(0, 12)))
            << r.out;
      }
    }
    EXPECT_EQ(std::string::npos, top.find("exit 2")) << top;
    for (const char* asked : {"/?", "-?", "help"}) EXPECT_EQ(top, Doctor({asked, "--lang", lang}).out) << asked;
    EXPECT_EQ(Doctor({"upgrade", "--help", "--lang", lang}).out, Doctor({"help", "upgrade", "--lang", lang}).out);
  }
  doctor::SetLanguage(doctor::Language::kEnglish);
}

}  // namespace
