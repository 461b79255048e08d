// The built program and its provider, run for real in temp folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "driver/run.h"
#include "runner/console.h"
#include "support/fixtures.h"
#include "ladder/ladder.h"
#include "support/paths.h"
#include "support/recording_connection.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RecordingConnection;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) { return fs::exists(path); }

void Copy(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
}

TEST(EndToEnd, NewFolderWithoutArgumentCreatesTheFileAndPauses) {
  TempDir dir;
  auto r = RunExecutable(dir.path(), {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(Exists(dir.File("veltodb.dat")));
  EXPECT_FALSE(Exists(dir.File("NewArbitrage.dat")));
  // Upgraded from 11 with no version line: the report of the same run
  // in-process, byte for byte.
  TempDir same;
  auto expected = RunInProcess(same, {});
  EXPECT_EQ(expected.out, r.out);
  EXPECT_GE(r.seconds, 2.0);  // the closing pause
  // The upgrade ran from 11: VERINFO, which step 11 creates, is there with the stamp.
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ(std::to_string(ladder::kSchemaVersion) + "|null", db.Value("select dbversion,productver from verinfo"));
}

// A v11 file whose user made a table verinfo of his own: step 11 cannot make
// the version table, so the stamp fails.  The whole ladder is rolled back,
// the stamp's line is printed as ever, and every later run does the same to
// the same file, adding nothing.
TEST(EndToEnd, ALadderWhoseStampFailsKeepsNothingAndTheNextRunRepeatsNothing) {
  TempDir dir;
  const std::string path = dir.File("veltodb.dat");
  {
    Db db(path);
    db.Exec("BEGIN;" + ReadFile(std::string(testing_support::kTestData) + "/config_v11.sql") + "COMMIT;");
    db.Exec("CREATE TABLE verinfo(note text); INSERT INTO verinfo VALUES('mine');");
  }
  const std::string before = testing_support::Dump(path);
  for (int round = 1; round <= 2; round++) {
    auto r = RunExecutable(dir.path(), {});
    EXPECT_EQ(0, r.status) << "round " << round;
    EXPECT_NE(std::string::npos, r.out.find("Save db version fail.Execute Finished!")) << r.out;
    EXPECT_EQ(before, testing_support::Dump(path)) << "round " << round;
  }
}

TEST(EndToEnd, StoredVersionIsShownAndDecidesTheStart) {
  TempDir dir;
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec(
        "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"
        "insert into verinfo values(0," +
        std::to_string(ladder::kSchemaVersion) + ",'null');");
  }
  auto r = RunInProcess(dir, {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("dbversion: " + std::to_string(ladder::kSchemaVersion) + ", product version: nullExecute Finished!", r.out);
  EXPECT_EQ(std::vector<unsigned>{2000}, r.sleeps);  // recorded, not taken
}

TEST(EndToEnd, StampWritesFiftySixOverAHigherVersion) {
  TempDir dir;
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec(
        "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"
        "insert into verinfo values(0,70,'7.0');");
  }
  auto r = RunInProcess(dir, {});
  EXPECT_EQ("dbversion: 70, product version: 7.0Execute Finished!", r.out);
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ(std::to_string(ladder::kSchemaVersion) + "|7.0", db.Value("select dbversion,productver from verinfo"));
}

// What a run from 0 prints when every statement fails with `code` and there
// is no arbitrage database.
std::string AllFailingReport(int code) {
  RecordingConnection config, arbitrage;
  config.FailEverything();
  config.error_code = code;
  arbitrage.open_result = 1;
  int calls = 0;
  runner::StringConsole console;
  std::string error;
  const char* argv[] = {"veltodb-upgrade", "0"};
  driver::Run(
      2, argv, [&]() -> DbConnection* { return ++calls == 1 ? &config : &arbitrage; }, console, [](unsigned) {},
      &error);
  return console.text;
}

TEST(EndToEnd, UnopenableDatabaseFailsEveryStatementButTheRunGoesOn) {
  // The code the provider gives for a statement on a connection that did
  // not open.
  int code = 0;
  {
    TempDir d;
    fs::create_directory(d.File("veltodb.dat"));
    testing_support::ProviderConnection c;
    EXPECT_NE(0, c->Open(d.File("veltodb.dat").c_str(), 1, 6));
    EXPECT_NE(0, c->ExecuteSql("select 1;"));
    code = c->GetLastErrorCode();
  }
  const std::string expected = AllFailingReport(code);
  std::string bytes = "not a database, but somebody's file\n" + std::string(3000, 'z');
  for (bool folder : {false, true}) {
    TempDir d;
    std::string path = d.File("veltodb.dat");
    if (folder)
      fs::create_directory(path);
    else
      WriteFile(path, bytes);
    auto r = RunInProcess(d, {"0"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(expected, r.out);
    if (!folder) {
      EXPECT_EQ(bytes, ReadFile(path));
    }
    EXPECT_FALSE(Exists(d.File("NewArbitrage.dat")));
  }
}

TEST(EndToEnd, MissingProviderIsAClearErrorAndTouchesNothing) {
  TempDir bin, work;
  std::string exe = bin.File(fs::path(testing_support::kUpgradeExe).filename().string());  // with .exe on Windows
  Copy(testing_support::kUpgradeExe, exe);
  // A provider in the current folder is not picked up: only the program's folder counts.
  Copy(testing_support::kProviderLib, work.File("veltodb.dll"));
  auto r = RunExecutable(work.path(), {"0"}, exe);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("cannot load veltodb.dll")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;  // one line
  EXPECT_FALSE(Exists(work.File("veltodb.dat")));

  // A library of that name without the factory.
  Copy(testing_support::kNoFactoryLib, bin.File("veltodb.dll"));
  r = RunExecutable(work.path(), {"0"}, exe);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("veltodb.dll has no export CreateVeltoDB")) << r.err;
  EXPECT_FALSE(Exists(work.File("veltodb.dat")));

  // A provider whose factory gives no connection: the one line names that
  // provider by its full path, as a failure to load does.
  Copy(testing_support::kNullFactoryLib, bin.File("veltodb.dll"));
  r = RunExecutable(work.path(), {"0"}, exe);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  const std::string prefix = "veltodb-upgrade: ", says = ": CreateVeltoDB gave no connection";
  size_t at = r.err.find(says);
  ASSERT_EQ(0u, r.err.rfind(prefix, 0)) << r.err;
  ASSERT_NE(std::string::npos, at) << r.err;
  EXPECT_TRUE(fs::equivalent(r.err.substr(prefix.size(), at - prefix.size()), bin.File("veltodb.dll"))) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_FALSE(Exists(work.File("veltodb.dat")));
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A help or version request on a current file: the usage, status 0, and the
// folder exactly as it was (the file's bytes, no journal or anything else
// beside it); in a folder without a database none is made, and a program
// without its provider beside it answers the same.
TEST(EndToEnd, AHelpOrVersionRequestLeavesTheFolderAsItWas) {
  TempDir work;
  const std::string current = testing_support::FrozenDatabase(ladder::kSchemaVersion);
  ASSERT_FALSE(current.empty());
  WriteFile(work.File("veltodb.dat"), current);
  for (const char* request : {"/?", "-?", "-h", "--help", "--version"}) {
    SCOPED_TRACE(request);
    auto r = RunExecutable(work.path(), {request});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(driver::UsageText(), r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(current == ReadFile(work.File("veltodb.dat")));
    EXPECT_EQ(std::vector<std::string>{"veltodb.dat"}, NamesIn(work.path()));
  }
  TempDir bin, empty;
  std::string exe = bin.File(fs::path(testing_support::kUpgradeExe).filename().string());
  Copy(testing_support::kUpgradeExe, exe);
  auto r = RunExecutable(empty.path(), {"--help"}, exe);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(driver::UsageText(), r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(NamesIn(empty.path()).empty());
}

#if !defined(_WIN32)
// The report reaches a pipe while the program is still in its closing
// pause: every piece is flushed the moment it is written, not when the
// program ends.
TEST(EndToEnd, ReportReachesAPipeWhileTheProgramPauses) {
  TempDir dir;
  const std::string exe = testing_support::kUpgradeExe;
  const std::string& cwd = dir.path();
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(exe.c_str(), exe.c_str(), "99", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  ASSERT_GT(pid, 0);

  // A new file from 99: the stamp fails (no VERINFO), then the progress line.
  const std::string report = "Save db version fail.Execute Finished!";
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing_support::kHangGuardSeconds);
  char buf[256];
  while (got.size() < report.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(report, got);
  // The program is still pausing: nothing more comes and the pipe stays
  // open for a second at least.
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 1000)) << "the report arrived only as the program ended";

  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
