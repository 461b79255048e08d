// The built program as a user runs it: in a client folder, with its
// provider beside it, output redirected to a file.  Each run that reaches
// the ladder pays its 2-second pause, so the runs are few and shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace fs = std::filesystem;
using testing_support::Db;
using testing_support::Dump;
using testing_support::ExeResult;
using testing_support::NormalizeLineBreaks;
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
  ExpectLineBreaksOfThisSystem(first.out);
  EXPECT_EQ(expected.out, NormalizeLineBreaks(first.out));
  {
    Db config(dir.File("veltodb.dat"));
    EXPECT_EQ("56", config.Value("select dbversion from verinfo;"));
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
  EXPECT_EQ("dbversion: 56, product version: nullExecute Finished!", NormalizeLineBreaks(second.out));

  // From 0 again every creation fails: failure lines, GBK statement texts
  // included, reach the redirected output unchanged.
  ExeResult again = RunExecutable(dir.path(), {"0"});
  RunResult expected_again = RunInProcess(same, {"0"});
  EXPECT_EQ(0, again.status);
  ExpectLineBreaksOfThisSystem(again.out);
  EXPECT_EQ(expected_again.out, NormalizeLineBreaks(again.out));
  EXPECT_TRUE(HasHighBytes(again.out));
  for (const char* file : {"veltodb.dat", "NewArbitrage.dat"}) {
    EXPECT_EQ(Dump(same.File(file)), Dump(dir.File(file))) << file;
  }
}

// The program alone, or beside a library of the provider's name without the
// factory, run in a folder that holds a real provider: the current folder is
// not searched, the error is one line on standard error, the status is 1 and
// no database is touched.
TEST(Executable, WithoutAUsableProviderItStopsWithStatusOne) {
  struct Case {
    const char* library;  // copied beside the program as "veltodb.dll", if any
    const char* says;
  } cases[] = {
      {nullptr, "cannot load veltodb.dll"},
      {VU_NOT_A_PROVIDER_LIB, "veltodb.dll has no export CreateVeltoDB"},
  };
  for (const Case& c : cases) {
    TempDir app, work;
    fs::path exe = fs::path(app.path()) / fs::path(VU_UPGRADE_EXE).filename();
    fs::copy_file(VU_UPGRADE_EXE, exe);
    if (c.library != nullptr) fs::copy_file(c.library, app.File("veltodb.dll"));
    fs::copy_file(VU_PROVIDER_LIB, work.File("veltodb.dll"));
    WriteFile(work.File("NewArbitrage.dat"), "");

    ExeResult run = RunExecutable(work.path(), {"0"}, exe.string());
    EXPECT_EQ(1, run.status) << c.says;
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_FALSE(fs::exists(work.File("veltodb.dat")));
    EXPECT_EQ(0u, fs::file_size(work.File("NewArbitrage.dat")));
  }
}

}  // namespace
