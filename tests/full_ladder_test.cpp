// The whole configuration ladder: the golden result of a full run on a new
// file, and an upgrade from every version a database can stand at.
//
// Set VU_UPDATE_GOLDEN=1 to rewrite the golden files after a reviewed change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/console.h"
#include "runner/runner.h"
#include "ladder/ladder.h"
#include "support/fixtures.h"

using testing_support::Db;
using testing_support::Dump;
using testing_support::ReadFile;
using testing_support::Readable;
using testing_support::RunExecutables;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kGoldenDump = std::string(VU_TEST_DATA) + "/full_run_from_0.dump";
const std::string kGoldenOutput = std::string(VU_TEST_DATA) + "/full_run_from_0.out";

void CompareWithGolden(const std::string& actual, const std::string& golden_path) {
  if (std::getenv("VU_UPDATE_GOLDEN") != nullptr) {
    WriteFile(golden_path, actual);
    return;
  }
  std::string golden = ReadFile(golden_path);
  ASSERT_FALSE(golden.empty()) << golden_path << " is missing";
  EXPECT_EQ(golden, actual) << "differs from " << golden_path;
}

// The schema and every row of a full run from 0 on a new file, and its
// console report (GBK shown as UTF-8).
TEST(FullLadder, NewFileFromZeroMatchesTheReviewedResult) {
  TempDir dir;
  auto r = RunInProcess(dir, {"0"});
  EXPECT_EQ(0, r.status);
  CompareWithGolden(Readable(r.out), kGoldenOutput);
  CompareWithGolden(Dump(dir.File("veltodb.dat")), kGoldenDump);
}

// A database as it stood at version N: the real steps below N applied to a
// new file, and VERINFO (where it exists by then) stamped N.
void BuildAtVersion(const std::string& path, int version) {
  DbConnection* db = CreateVeltoDB();
  ASSERT_EQ(0, db->Open(path.c_str(), 1, 6));
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner runner(db, console, buffer, sizeof buffer);
  for (size_t i = 0; i < ladder::kStepCount && ladder::kSteps[i].threshold < version; i++) {
    ladder::kSteps[i].run(runner);
  }
  db->Close();
  Db raw(path);
  if (raw.HasTable("VERINFO")) raw.Exec("update verinfo set dbversion=" + std::to_string(version) + ";");
}

// Facts that tell the paths through the later steps apart.
void ExpectUpgradedFacts(Db& db, int from) {
  SCOPED_TRACE("from version " + std::to_string(from));
  EXPECT_EQ("56|null", db.Value("select dbversion,productver from verinfo"));
  EXPECT_EQ(std::vector<std::string>{"13|70"},
            db.Rows("select IDX,WIDTH from listcolumns where LISTID=101 and NAME='保证金:动态权益'"));
  std::vector<std::string> places;
  for (int i = 0; i <= 12; i++) places.push_back(std::to_string(i));
  EXPECT_EQ(places, db.Rows("select IDX from listcolumns where LISTID=110 order by IDX"));
  EXPECT_EQ("10", db.Value("select count(*) from listcolumns where LISTID=114"));
  EXPECT_EQ("20140910", db.Value("select max(UPDATEDATE) from tableupdatetime"));
}

TEST(FullLadder, EveryStartingVersionReachesTheSameResult) {
  TempDir reference;
  ASSERT_EQ(0, RunInProcess(reference, {"0"}).status);
  const std::string expected = Dump(reference.File("veltodb.dat"));

  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::string> folders;
  std::vector<std::vector<std::string>> args;
  for (int n = 0; n <= 56; n++) {
    dirs.push_back(std::make_unique<TempDir>());
    BuildAtVersion(dirs.back()->File("veltodb.dat"), n);
    folders.push_back(dirs.back()->path());
    // From 12 on the stored version is read; below, VERINFO may not exist yet.
    args.push_back(n >= 12 ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(n)});
  }
  std::vector<testing_support::ExeResult> results = RunExecutables(folders, args);
  for (int n = 0; n <= 56; n++) {
    const auto& r = results[static_cast<size_t>(n)];
    EXPECT_EQ(0, r.status) << n;
    if (n >= 12) {
      EXPECT_EQ(0u, r.out.find("dbversion: " + std::to_string(n) + ", product version: null")) << n;
    }
    std::string path = dirs[static_cast<size_t>(n)]->File("veltodb.dat");
    Db db(path);
    ExpectUpgradedFacts(db, n);
    EXPECT_EQ(expected, Dump(path)) << "upgrade from version " << n << " differs from a full run";
  }
}

}  // namespace
