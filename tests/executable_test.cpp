// The built program as a user runs it in a client folder, its output
// redirected to a file, against the same runs in-process and (for the
// Windows build) the Linux build's result.  Each run pays the 2-second
// pause, so the runs are few and shared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "ladder/ladder.h"

namespace fs = std::filesystem;
using testing_support::Db;
using testing_support::Dump;
using testing_support::ExeResult;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// How the program writes a line break to a redirected standard output:
// Windows' C runtime keeps it in text mode, where "\n" goes out as CR LF.
void ExpectLineBreaksOfThisSystem(const std::string& raw) {
  size_t breaks = 0, cr_lf = 0, cr = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    breaks += raw[i] == '\n';
    cr += raw[i] == '\r';
    cr_lf += raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
  }
#if defined(_WIN32)
  EXPECT_EQ(breaks, cr_lf);
  EXPECT_EQ(cr, cr_lf);
#else
  EXPECT_EQ(0u, cr);
  EXPECT_EQ(0u, cr_lf) << breaks << " line breaks";
#endif
}

bool HasHighBytes(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return true;
  }
  return false;
}

// A new client folder: an empty configuration file is created and built
// from 0, an existing empty arbitrage database is brought to 6.  The
// program's databases and output are those of the same run in-process, and
// (when the Windows tests are given the Linux build's result) those of the
// Linux build.
TEST(Executable, UpgradesANewClientFolderLikeTheInProcessRun) {
  TempDir dir, same;
  for (const TempDir* d : {&dir, &same}) WriteFile(d->File("NewArbitrage.dat"), "");

  ExeResult first = RunExecutable(dir.path(), {"0"});
  RunResult expected = RunInProcess(same, {"0"});
  EXPECT_EQ(0, first.status);
  EXPECT_EQ("", first.err);
  EXPECT_GE(first.seconds, 1.9);  // the closing pause is taken
  ExpectLineBreaksOfThisSystem(first.raw_out);
  EXPECT_EQ(expected.out, first.out);
  {
    Db config(dir.File("veltodb.dat"));
    EXPECT_EQ(std::to_string(ladder::kSchemaVersion), config.Value("select dbversion from verinfo;"));
    Db arbitrage(dir.File("NewArbitrage.dat"));
    EXPECT_EQ("6", arbitrage.Value("select ver from verInfo where idx=0;"));
  }
  for (const char* file : {"veltodb.dat", "NewArbitrage.dat"}) {
    EXPECT_EQ(Dump(same.File(file)), Dump(dir.File(file))) << file;
  }
  if (const char* reference = std::getenv("VU_REFERENCE_DIR")) {
    for (const char* file : {"veltodb.dat", "NewArbitrage.dat"}) {
      std::string ref = std::string(reference) + "/" + file;
      ASSERT_TRUE(fs::exists(ref)) << ref;
      EXPECT_EQ(Dump(ref), Dump(dir.File(file))) << file << " differs from " << ref;
    }
  }

  // Without an argument the stored version is shown and no step runs.
  ExeResult second = RunExecutable(dir.path(), {});
  EXPECT_EQ(0, second.status);
  EXPECT_EQ("dbversion: " + std::to_string(ladder::kSchemaVersion) + ", product version: nullExecute Finished!",
            second.out);

  // From 0 again every creation fails: failure lines, GBK statement texts
  // included, reach the redirected output unchanged.
  ExeResult again = RunExecutable(dir.path(), {"0"});
  RunResult expected_again = RunInProcess(same, {"0"});
  EXPECT_EQ(0, again.status);
  ExpectLineBreaksOfThisSystem(again.raw_out);
  EXPECT_EQ(expected_again.out, again.out);
  EXPECT_TRUE(HasHighBytes(again.raw_out));
  for (const char* file : {"veltodb.dat", "NewArbitrage.dat"}) {
    EXPECT_EQ(Dump(same.File(file)), Dump(dir.File(file))) << file;
  }
}

}  // namespace
