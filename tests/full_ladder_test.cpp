// The whole configuration ladder: the golden result of a full run on a new
// file, the golden transcript of a run in which everything fails, and an
// upgrade from every version a database can stand at.
//
// Set VU_UPDATE_GOLDEN=1 to rewrite the golden files after a reviewed change
// (docs/maintainers.md, "Adding an upgrade step").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ladder/ladder.h"
#include "runner/console.h"
#include "runner/runner.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/recording_connection.h"
#include "support/transcript.h"

using testing_support::CompareWithGolden;
using testing_support::Db;
using testing_support::Dump;
using testing_support::Readable;
using testing_support::RunInProcess;
using testing_support::TempDir;

using testing_support::BuildAtVersion;

namespace {

const std::string kGoldenDump = std::string(testing_support::kTestData) + "/full_run_from_0.dump";
const std::string kGoldenOutput = std::string(testing_support::kTestData) + "/full_run_from_0.out";

const std::string kGoldenTranscript = std::string(testing_support::kTestData) + "/all_fail_run.transcript";

// The schema and every row of a full run from 0 on a new file, and its
// console report (GBK shown as UTF-8).
TEST(FullLadder, NewFileFromZeroMatchesTheReviewedResult) {
  TempDir dir;
  auto r = RunInProcess(dir, {"0"});
  EXPECT_EQ(0, r.status);
  CompareWithGolden(Readable(r.out), kGoldenOutput);
  CompareWithGolden(Dump(dir.File("veltodb.dat")), kGoldenDump);
}

// Every statement of both ladders from 0, each failing with a fixed error
// code: its call, its text and the exact bytes it prints, the progress
// lines and the pause where they come.  A changed blank, semicolon or
// failure format anywhere shows here.
TEST(FullLadder, EverythingFailingMatchesTheReviewedTranscript) {
  CompareWithGolden(testing_support::AllFailTranscript(), kGoldenTranscript);
}

// Every row statement fits the statement buffer (RunSteps refuses one that
// does not, instead of sending it cut).
TEST(FullLadder, EveryStatementFitsTheStatementBuffer) {
  testing_support::RecordingConnection db;
  testing_support::RunSteps(&db, 0, ladder::kSchemaVersion);
  size_t longest = 0;
  for (const std::string& s : db.Statements()) longest = std::max(longest, s.size());
  EXPECT_LT(longest, ladder::kStatementBufferSize);
}

// Facts that tell the paths through the later steps apart.
void ExpectUpgradedFacts(Db& db, int from) {
  SCOPED_TRACE("from version " + std::to_string(from));
  EXPECT_EQ(std::to_string(ladder::kSchemaVersion) + "|null", db.Value("select dbversion,productver from verinfo"));
  EXPECT_EQ(std::vector<std::string>{"13|70"},
            db.Rows("select IDX,WIDTH from listcolumns where LISTID=101 and NAME='保证金:动态权益'"));
  std::vector<std::string> places;
  for (int i = 0; i <= 12; i++) places.push_back(std::to_string(i));
  EXPECT_EQ(places, db.Rows("select IDX from listcolumns where LISTID=110 order by IDX"));
  EXPECT_EQ("10", db.Value("select count(*) from listcolumns where LISTID=114"));
  EXPECT_EQ("20140910", db.Value("select max(UPDATEDATE) from tableupdatetime"));
}

// In-process, the pause recorded: from every version up to the schema
// version itself (already current), the stored version read where VERINFO
// exists, given as the argument where it does not yet.
TEST(FullLadder, EveryStartingVersionReachesTheSameResult) {
  TempDir reference;
  ASSERT_EQ(0, RunInProcess(reference, {"0"}).status);
  const std::string expected = Dump(reference.File("veltodb.dat"));

  for (int n = 0; n <= ladder::kSchemaVersion; n++) {
    SCOPED_TRACE("from version " + std::to_string(n));
    TempDir dir;
    std::string path = dir.File("veltodb.dat");
    bool has_version = BuildAtVersion(path, n);
    auto r = RunInProcess(dir, has_version ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(n)});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<unsigned>{ladder::kClosingPauseMs}, r.sleeps);
    if (has_version) {
      EXPECT_EQ(0u, r.out.find("dbversion: " + std::to_string(n) + ", product version: null")) << r.out;
    }
    if (n == ladder::kSchemaVersion) {
      EXPECT_EQ("dbversion: " + std::to_string(n) + ", product version: nullExecute Finished!", r.out);
    }
    Db db(path);
    ExpectUpgradedFacts(db, n);
    EXPECT_EQ(expected, Dump(path)) << "upgrade from version " << n << " differs from a full run";
  }
}

}  // namespace
