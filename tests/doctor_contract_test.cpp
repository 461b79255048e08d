// What a program reads of the doctor's JSON is codes, the same in every
// language: every command's object carries `command`, `folder`, `verdict`
// (with its action code) and `exit`, and a result in words has its code
// beside it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/doctor_run.h"
#include "support/fixtures.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::Doctor;
using testing_support::DoctorResult;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

// Every command on one folder (version 40, with a lost index), in each
// language: the object's keys, and the codes equal between the languages.
TEST(DoctorContract, EveryCommandsObjectCarriesItsCodesInEveryLanguage) {
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  Db(dir.File("veltodb.dat")).Exec("drop index IDX_INSTRUMENTMARGIN_INVESTORID");
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"verify"}, {"verify", "--rows"}, {"plan"}, {"repair", "--dry-run"}, {"backup"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    json by_language[2];
    for (int l = 0; l < 2; l++) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {dir.path(), "--json", "--lang", l == 0 ? "en" : "zh"});
      const DoctorResult r = Doctor(args);
      const json j = r.Json();
      for (const char* key : {"command", "folder", "verdict", "exit"}) EXPECT_TRUE(j.contains(key)) << key << r.out;
      EXPECT_EQ(command[0], j.value("command", "")) << r.out;
      EXPECT_EQ(dir.path(), j.value("folder", "")) << r.out;
      EXPECT_EQ(r.status, j.value("exit", -1)) << r.out;
      EXPECT_TRUE(j["verdict"].contains("action_code")) << r.out;
      by_language[l] = j;
      // Another backup in the same second would find its names taken.
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().find(".bak") != std::string::npos) fs::remove(e.path());
      }
    }
    const json &en = by_language[0], &zh = by_language[1];
    EXPECT_EQ(en["verdict"]["code"], zh["verdict"]["code"]);
    EXPECT_EQ(en["verdict"]["action_code"], zh["verdict"]["action_code"]);
    if (en.contains("result")) {
      EXPECT_NE(en["result"], zh["result"]);  // words ...
      ASSERT_TRUE(en.contains("result_code"));
      EXPECT_EQ(en["result_code"], zh["result_code"]);  // ... and their code
    }
  }
}

// verify's result code and count: matches, the differences it lists, or
// nothing it can check.
TEST(DoctorContract, VerifysResultCodeAndCountFollowItsFindings) {
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  json j = Doctor({"verify", dir.path(), "--json"}).Json();
  EXPECT_EQ("matches", j["result_code"]) << j.dump(2);
  EXPECT_EQ(0, j["differences"]);
  Db(dir.File("veltodb.dat")).Exec("drop index IDX_INSTRUMENTMARGIN_INVESTORID");
  j = Doctor({"verify", dir.path(), "--json"}).Json();
  EXPECT_EQ("differences", j["result_code"]) << j.dump(2);
  EXPECT_EQ(1, j["differences"]) << j.dump(2);
  fs::remove(dir.File("veltodb.dat"));
  j = Doctor({"verify", dir.path(), "--json"}).Json();
  EXPECT_EQ("cannot-check", j["result_code"]) << j.dump(2);
}

// A zeroed page: quick_check's problems one a line in status and verify,
// SQLite's header ("*** in database main ***") none of them, and verify's
// count of differences the number of those lines.
TEST(DoctorContract, QuickChecksProblemsAreOneALineAndCountedOnce) {
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  const int page =
      std::stoi(Db(dir.File("veltodb.dat")).Value("select rootpage from sqlite_master where name='LISTCOLUMNS'"));
  std::string bytes = testing_support::ReadFile(dir.File("veltodb.dat"));
  for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = 0;
  testing_support::WriteFile(dir.File("veltodb.dat"), bytes);
  const json status = Doctor({"status", dir.path(), "--json"}).Json();
  const json& lines = status["databases"][0]["quick_check"];
  ASSERT_FALSE(lines.empty()) << status.dump(2);
  for (const json& line : lines) {
    EXPECT_EQ(std::string::npos, line.get<std::string>().find('\n')) << line;
    EXPECT_EQ(std::string::npos, line.get<std::string>().find("*** in database")) << line;
  }
  const json verify = Doctor({"verify", dir.path(), "--json"}).Json();
  const json& pages = verify["databases"][0]["pages"];
  EXPECT_EQ(pages.size(), verify["differences"].get<size_t>()) << verify.dump(2);
  for (const json& line : pages) EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
}

// quick_check stopped short by SQLite (an index whose root page is 0): the
// failure is its last line in status, in the text and the JSON alike, and
// the pages are judged damaged.
TEST(DoctorContract, AQuickCheckThatStopsShortEndsItsLinesWithWhy) {
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage=0 "
          "WHERE name='IDX_INSTRUMENTMARGIN_INVESTORID'");
  const std::string why = "quick_check failed: database disk image is malformed";
  const json status = Doctor({"status", dir.path(), "--json"}).Json();
  const json& lines = status["databases"][0]["quick_check"];
  ASSERT_FALSE(lines.empty()) << status.dump(2);
  EXPECT_EQ(why, lines.back()) << status.dump(2);
  EXPECT_EQ("damaged", status["databases"][0]["verdict"]["code"]) << status.dump(2);
  const DoctorResult text = Doctor({"status", dir.path()});
  const size_t at = text.out.find("  quick_check:");
  ASSERT_NE(std::string::npos, at) << text.out;
  const size_t last = text.out.find(" " + why + "\n  verdict:");
  ASSERT_NE(std::string::npos, last) << text.out;
  EXPECT_LT(at, last) << text.out;
  const DoctorResult zh = Doctor({"status", dir.path(), "--json", "--lang", "zh"});
  EXPECT_EQ(u8"quick_check 失败：database disk image is malformed", zh.Json()["databases"][0]["quick_check"].back())
      << zh.out;
}

}  // namespace
