// An upgrade stopped at any moment: the real program, killed at every sync
// it makes, at a spread of its writes (on Linux) and at random moments (on
// every system), on the folders users have.  After each kill every file
// reads either as it was before the run or as a complete run leaves it,
// never anything between; a normal run then gives exactly what one
// uninterrupted run gives.
//
// The kills at syncs and writes come from a library preloaded into the
// program (support/kill_shim.c), which also makes its sleeps return at once.
#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ladder/ladder.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/seed.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::DatabaseBytes;

namespace {

const char* const kFiles[] = {"veltodb.dat", "NewArbitrage.dat"};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What a folder's databases hold: each file's tables and rows, as SQLite
// reads them after whatever a kill left beside them (a hot journal is
// rolled back by this open).  A file that is absent or empty reads as such.
using Content = std::vector<std::string>;  // one per file of kFiles
Content ContentOf(const TempDir& dir) {
  Content out;
  for (const char* name : kFiles) {
    std::string path = dir.File(name);
    if (!Exists(path)) {
      out.push_back("(absent or empty)\n");
      continue;
    }
    Db db(path);
    EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;")) << path;
    std::string dump = testing_support::Dump(db.handle());
    out.push_back(dump.empty() ? "(absent or empty)\n" : dump);
  }
  return out;
}

// The first line where two contents differ, for a readable failure.
std::string FirstDifference(const Content& expected, const Content& actual) {
  for (size_t i = 0; i < expected.size() && i < actual.size(); i++) {
    if (expected[i] == actual[i]) continue;
    size_t at = 0;
    while (at < expected[i].size() && at < actual[i].size() && expected[i][at] == actual[i][at]) at++;
    size_t from = expected[i].rfind('\n', at == 0 ? 0 : at - 1);
    from = from == std::string::npos ? 0 : from + 1;
    return std::string(kFiles[i]) + ": expected [" + expected[i].substr(from, 120) + "], found [" +
           actual[i].substr(from, 120) + "]";
  }
  return "";
}

// Each file as it was before the run or as a complete run leaves it.
void ExpectBeforeOrAfter(const Content& before, const Content& after, const Content& now) {
  for (size_t i = 0; i < now.size(); i++) {
    EXPECT_TRUE(now[i] == before[i] || now[i] == after[i]) << kFiles[i] << " is neither as before nor as after";
  }
}

// A client folder as a test starts from: the files and their bytes.
struct Folder {
  std::vector<std::pair<std::string, std::string>> files;
  void PutInto(const TempDir& dir) const {
    for (const auto& [name, bytes] : files) WriteFile(dir.File(name), bytes);
  }
};

std::string FrozenDatabase(int version, bool wal = false) {
  std::string sql = ReadFile(std::string(testing_support::kTestData) + "/config_v" + std::to_string(version) + ".sql");
  EXPECT_FALSE(sql.empty());
  return DatabaseBytes([&](Db& db) {
    db.Exec("BEGIN;" + sql + "COMMIT;");
    if (wal) db.Exec("PRAGMA journal_mode=WAL;");
  });
}

// An arbitrage database at `version`, with the tables of that version and
// a row of the user's in each.
std::string ArbitrageAt(int version) {
  return DatabaseBytes([version](Db& db) {
    db.Exec("create table verInfo(idx integer PRIMARY KEY,ver integer);");
    db.Exec("insert into verInfo values(0," + std::to_string(version) + ");");
    db.Exec("create table ArLegOrder(id integer); insert into ArLegOrder values(7);");
    db.Exec("create table arorder(id integer); insert into arorder values(8);");
    if (version >= 1) {
      std::string columns =
          "objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
          "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float";
      const char* added[] = {",date integer", ",orderid integer", ",direction integer"};
      for (int i = 1; i < version && i <= 3; i++) columns += added[i - 1];
      db.Exec("create table arpos(" + columns + ");");
      db.Exec("insert into arpos(objid, instrument1) values(1, 'cu1012');");
    }
    if (version >= 5) db.Exec("ALTER TABLE ArLegOrder ADD  ValidDate INTEGER DEFAULT 0;");
  });
}

#if !defined(_WIN32)
// A configuration database that is complete, so that a run only stamps it.
std::string CurrentConfig() {
  TempDir dir;
  RunInProcess(dir, {"0"});
  return ReadFile(dir.File("veltodb.dat"));
}

// The real program in `dir` with the kill library preloaded and `env`
// added; its output thrown away.  The wait status.
int RunKillable(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string exe = testing_support::kUpgradeExe;
  std::vector<std::string> vars = env;
  vars.push_back(std::string("LD_PRELOAD=") + testing_support::kKillShim);
  // A sanitizer runtime need not come first: the library only passes calls on.
  vars.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  std::vector<char*> envp;
  envp.reserve(vars.size());
  for (std::string& v : vars) envp.push_back(v.data());
  for (char** e = environ; *e != nullptr; e++) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  std::vector<char*> argv{exe.data()};
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

struct Story {
  const char* name;
  std::function<Folder()> folder;  // made when its test runs
  std::vector<std::string> args;
};

// Syncs and regular-file writes of one whole run of `story`.
std::pair<long, long> CountOperations(const Story& story, const Folder& folder) {
  TempDir dir;
  folder.PutInto(dir);
  std::string counts = dir.path() + "/.counts";
  int status = RunKillable(dir, story.args, {"VU_KILL_COUNTS=" + counts});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  long syncs = 0, writes = 0;
  if (std::FILE* f = std::fopen(counts.c_str(), "r")) {
    if (std::fscanf(f, "%ld %ld", &syncs, &writes) != 2) syncs = writes = 0;
    std::fclose(f);
  }
  return {syncs, writes};
}

const std::vector<Story>& Stories() {
  static const std::vector<Story> stories = [] {
    std::vector<Story> list;
    list.push_back({"new folder, argument 0", [] { return Folder{{}}; }, {"0"}});
    list.push_back({"new folder, no argument", [] { return Folder{{}}; }, {}});
    list.push_back({"empty file of a first run stopped early", [] { return Folder{{{"veltodb.dat", ""}}}; }, {}});
    static const char* const kFrozenNames[] = {"frozen version 11", "frozen version 30", "frozen version 48"};
    const int frozen[] = {11, 30, 48};
    for (int i = 0; i < 3; i++) {
      const int v = frozen[i];
      list.push_back({kFrozenNames[i],
                      [v] {
                        return Folder{{{"veltodb.dat", FrozenDatabase(v)}, {"NewArbitrage.dat", ""}}};
                      },
                      {}});
    }
    list.push_back({"client's WAL file at version 30",
                    [] {
                      return Folder{{{"veltodb.dat", FrozenDatabase(30, true)}}};
                    },
                    {}});
    static const char* const kArbitrageNames[] = {"arbitrage at 0", "arbitrage at 1", "arbitrage at 2",
                                                  "arbitrage at 3", "arbitrage at 4", "arbitrage at 5"};
    for (int v = 0; v <= 5; v++) {
      list.push_back({kArbitrageNames[v],
                      [v] {
                        return Folder{{{"veltodb.dat", CurrentConfig()}, {"NewArbitrage.dat", ArbitrageAt(v)}}};
                      },
                      {}});
    }
    return list;
  }();
  return stories;
}

// Each story is a test of its own (they run side by side).
class AKillAnywhere : public ::testing::TestWithParam<size_t> {};

TEST_P(AKillAnywhere, LeavesEachFileAsBeforeOrAsAfterAndTheNextRunFinishesIt) {
  const unsigned seed = testing_support::TestSeed();
  SCOPED_TRACE(testing_support::SeedTrace(seed));
  std::mt19937 rng(seed);
  long kills = 0;
  const Story& story = Stories()[GetParam()];
  const Folder folder = story.folder();
  // The content before the run, and after one uninterrupted run.
  TempDir reference;
  folder.PutInto(reference);
  const Content before = ContentOf(reference);
  RunInProcess(reference, story.args);
  const Content after = ContentOf(reference);
  ASSERT_NE(before, after);

  auto [syncs, writes] = CountOperations(story, folder);
  ASSERT_GT(syncs, 0);
  ASSERT_GT(writes, 0);
  std::vector<std::string> points;
  for (long n = 1; n <= syncs; n++) points.push_back("VU_KILL_AT_SYNC=" + std::to_string(n));
  const long kWritePoints = 12;
  for (long i = 0; i < kWritePoints; i++) {
    points.push_back("VU_KILL_AT_WRITE=" + std::to_string(1 + i * (writes - 1) / (kWritePoints - 1)));
  }
  for (int i = 0; i < 2; i++) {
    points.push_back("VU_KILL_AT_WRITE=" + std::to_string(std::uniform_int_distribution<long>(1, writes)(rng)));
  }

  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    TempDir dir;
    folder.PutInto(dir);
    int status = RunKillable(dir, story.args, {point});
    ASSERT_TRUE(Killed(status)) << "status " << status;
    kills++;
    ExpectBeforeOrAfter(before, after, ContentOf(dir));
    // Run again as a user would, without argument (a file left empty
    // starts at 0, as a new one).
    RunInProcess(dir, {});
    EXPECT_EQ("", FirstDifference(after, ContentOf(dir)));
    if (HasFailure()) return;
  }
  std::printf("%ld kills\n", kills);
}

INSTANTIATE_TEST_SUITE_P(Interruption, AKillAnywhere, ::testing::Range<size_t>(0, Stories().size()),
                         [](const auto& info) { return testing_support::TestNameOf(Stories()[info.param].name); });

#endif  // !_WIN32

// Kills at random moments of a real run from a frozen version-11 folder:
// the closing pause is taken for real here, so some kills fall in it and
// some in the arbitrage stage after it.
TEST(Interruption, KilledAtRandomMomentsTheNextRunGivesWhatOneUninterruptedRunGives) {
  Folder folder{{{"veltodb.dat", FrozenDatabase(11)}, {"NewArbitrage.dat", ArbitrageAt(0)}}};
  TempDir reference;
  folder.PutInto(reference);
  const Content before = ContentOf(reference);
  RunInProcess(reference, {});
  const Content after = ContentOf(reference);

  const unsigned seed = testing_support::TestSeed();
  SCOPED_TRACE(testing_support::SeedTrace(seed));
  std::mt19937 rng(seed);
  const int kRounds = 30, kAtOnce = 6;
#if defined(_WIN32)
  const double kLatest = 4.0;  // a slower start: the pause ends later
#else
  const double kLatest = 2.6;
#endif
  std::vector<std::unique_ptr<TempDir>> dirs;
  // Started in groups, each killed after its own delay within the run's
  // first seconds (its statements, the pause, the arbitrage stage).
  for (int group = 0; group < kRounds; group += kAtOnce) {
    struct Round {
      std::unique_ptr<testing_support::Child> child;
      double at;
    };
    std::vector<Round> rounds;
    auto start = std::chrono::steady_clock::now();
    for (int i = group; i < group + kAtOnce && i < kRounds; i++) {
      dirs.push_back(std::make_unique<TempDir>());
      folder.PutInto(*dirs.back());
      testing_support::Child::Options options;
      options.cwd = dirs.back()->path();
      rounds.push_back({std::make_unique<testing_support::Child>(options),
                        std::uniform_real_distribution<double>(0.0, kLatest)(rng)});
      ASSERT_TRUE(rounds.back().child->started());
    }
    std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.at < b.at; });
    for (Round& r : rounds) {
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(r.at)));
      r.child->Kill();
      r.child->Wait();
    }
  }
  for (size_t i = 0; i < dirs.size(); i++) {
    SCOPED_TRACE("round " + std::to_string(i));
    ExpectBeforeOrAfter(before, after, ContentOf(*dirs[i]));
    RunInProcess(*dirs[i], {});
    EXPECT_EQ("", FirstDifference(after, ContentOf(*dirs[i])));
    if (HasFailure()) return;
  }
}

}  // namespace
