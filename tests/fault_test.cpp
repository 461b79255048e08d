// Faults under the provider: I/O errors and a full disk at every write,
// sync and lock of a run, the process killed at random moments, a database
// held by another program, and files that cannot be written.  Also I/O
// errors under the doctor's backup.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "doctor/actions/backup.h"
#include "doctor/report/messages.h"
#include "driver/run.h"
#include "support/fault_vfs.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/marker.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/seed.h"
#include "ladder/ladder.h"

using testing_support::Db;
using testing_support::Dump;
using testing_support::FaultVfs;
using testing_support::Holder;
using testing_support::ReadFile;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Sanitizer builds run a sample of the fault points (every kSample-th).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSample = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSample = 6;
#else
constexpr long kSample = 1;
#endif
#else
constexpr long kSample = 1;
#endif

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Empties a folder of plain files, for the next fault point.
void Clear(const TempDir& dir) {
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    EXPECT_EQ(0, unlink(dir.File(name).c_str())) << name;
  }
  closedir(d);
}

// Files that the provider may leave beside a database.
const char* const kSideFiles[] = {"-wal", "-shm", "-journal", "-upgrading"};

void ExpectNoSideFiles(const std::string& db) {
  for (const char* suffix : kSideFiles) EXPECT_FALSE(Exists(db + suffix)) << db + suffix;
}

// "" when two dumps agree, else their first differing line, briefly.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  size_t at = 0, line = 1;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
    if (expected[at] == '\n') line++;
    at++;
  }
  auto line_at = [at](const std::string& s) {
    size_t begin = s.rfind('\n', at == 0 ? 0 : at - 1);
    begin = begin == std::string::npos || at == 0 ? 0 : begin + 1;
    size_t end = s.find('\n', at);
    return at > s.size() ? std::string("(end)") : s.substr(begin, std::min<size_t>(end, begin + 200) - begin);
  };
  return "line " + std::to_string(line) + ": expected [" + line_at(expected) + "], found [" + line_at(actual) + "]";
}

// ---------------------------------------------------------------- logging

// What one connection was sent, with the provider's answers.
struct Sent {
  std::string text;
  int result;
};
struct ConnectionLog {
  std::string path;
  std::vector<Sent> sent;
};

// A provider connection that notes every statement and its result.
class Logging final : public DbConnection {
 public:
  Logging(DbConnection* real, std::vector<ConnectionLog>* logs) : real_(real), logs_(logs), index_(logs->size()) {
    logs->push_back({});
  }
  int Open(const char* path, int mode, int flags) override {
    log().path = path;
    return real_->Open(path, mode, flags);
  }
  int ExecuteDdl(const char* sql) override { return Note(sql, real_->ExecuteDdl(sql)); }
  int ExecuteSql(const char* sql) override { return Note(sql, real_->ExecuteSql(sql)); }
  int Query(const char* sql, DbResultSet** rs) override { return real_->Query(sql, rs); }
  int GetLastErrorCode() override { return real_->GetLastErrorCode(); }
  void Close() override {
    real_->Close();
    delete this;
  }

 private:
  ~Logging() = default;
  ConnectionLog& log() { return (*logs_)[index_]; }
  int Note(const char* sql, int rc) {
    log().sent.push_back({sql, rc});
    return rc;
  }
  DbConnection* real_;
  std::vector<ConnectionLog>* logs_;
  size_t index_;
};

// A whole run in-process on the databases of `dir`, every connection logged.
std::vector<ConnectionLog> RunLogged(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-upgrade"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  driver::Files files;
  files.config = config.c_str();
  files.arbitrage = arbitrage.c_str();
  runner::StringConsole console;
  std::string error;
  std::vector<ConnectionLog> logs;
  driver::Factory factory = [&logs]() -> DbConnection* {
    DbConnection* real = CreateVeltoDB();
    return real == nullptr ? nullptr : new Logging(real, &logs);
  };
  EXPECT_EQ(0, driver::Run(
                   static_cast<int>(argv.size()), argv.data(), factory, console, [](unsigned) {}, &error, files));
  return logs;
}

// Checks that the file at `path` holds exactly what the statements
// reported as successful did, and nothing of those reported as failed: the
// successes alone are replayed on `before` (the file's bytes before the run;
// "" for a new file), and both must read the same.  Replays are kept by
// their statements, since many fault points fail the same statements.
class Replays {
 public:
  void ExpectExactlyTheSuccesses(const std::string& path, const std::string& before,
                                 const std::vector<ConnectionLog>& logs) {
    SCOPED_TRACE(path);
    std::string key = before;
    key += '\0';
    // Inside a transaction a success counts only once its commit has
    // succeeded; a transaction that did not commit leaves nothing.
    std::vector<const std::string*> successes, pending;
    bool in_transaction = false;
    for (const ConnectionLog& log : logs) {
      if (log.path != path) continue;
      for (const Sent& s : log.sent) {
        if (s.text == "BEGIN;") {
          in_transaction = s.result == 0;
          continue;
        }
        if (s.text == "COMMIT;") {
          if (s.result == 0) successes.insert(successes.end(), pending.begin(), pending.end());
          pending.clear();
          in_transaction = false;
          continue;
        }
        if (s.result != 0) continue;
        (in_transaction ? pending : successes).push_back(&s.text);
      }
      pending.clear();  // closed without a commit: rolled back
      in_transaction = false;
    }
    for (const std::string* text : successes) {
      key += *text;
      key += '\0';
    }
    auto known = dumps_.find(key);
    if (known == dumps_.end()) known = dumps_.emplace(key, Replay(before, successes)).first;
    Db actual(path);
    EXPECT_EQ("ok", actual.Value("PRAGMA integrity_check;"));
    EXPECT_EQ("", FirstDifference(known->second, Dump(actual.handle())));
  }

 private:
  std::string Replay(const std::string& before, const std::vector<const std::string*>& successes) {
    std::string file = before.empty() ? ":memory:" : scratch_.File("reference.dat");
    if (!before.empty()) {
      for (const char* suffix : kSideFiles) unlink((file + suffix).c_str());
      WriteFile(file, before);
    }
    Db db(file);
    for (const std::string* text : successes) db.Exec(*text);  // fails the test if the replay fails
    return Dump(db.handle());
  }

  TempDir scratch_;
  std::map<std::string, std::string> dumps_;
};

// A normal run after the faulted one (without argument, as a user would run
// it again) brings the configuration database to its schema version, and leaves
// both files sound, in rollback-journal mode, with nothing beside them.
void ExpectNormalRunFinishes(const TempDir& dir) {
  RunInProcess(dir, {});
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  for (const std::string& path : {config, arbitrage}) {
    {
      Db db(path);
      EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;"));
      EXPECT_EQ("delete", db.Value("PRAGMA journal_mode;"));
      if (path == config) {
        EXPECT_EQ(std::to_string(ladder::kSchemaVersion), db.Value("select dbversion from verinfo;"));
      }
    }
    ExpectNoSideFiles(path);
  }
}

// The fault points of a run that makes `total` counted operations: every
// one (or a sample in sanitizer builds) that falls to `shard` of `shards`.
std::vector<long> Points(long total, int shard, int shards) {
  std::vector<long> points;
  for (long n = 1 + shard; n <= total; n += shards) {
    if (((n - 1) / shards) % kSample == 0) points.push_back(n);
  }
  return points;
}

// How the Nth operation fails: odd points with one passing I/O error, even
// points with a disk that stays full from then on.  A statement spans
// several operations, so every statement meets both.
struct Flavour {
  const char* name;
  FaultVfs::Error error;
  bool persistent;
};
Flavour FlavourAt(long n) {
  if (n % 2 == 1) return {"one I/O error", FaultVfs::Error::kIo, false};
  return {"disk full from then on", FaultVfs::Error::kFull, true};
}

// ---------------------------------------------------------------- one SQLite

// The tests reach the provider's SQLite only if the process holds one: the
// VFS registered here must be the one the provider's connections write
// through, or every test below would inject nothing (and those that sample
// the operations they counted would pass having tried none).  The one
// SQLite is the pinned one the headers describe.
TEST(OneSqlite, TheProvidersConnectionsGoThroughTheTestsFaultVfs) {
  EXPECT_STREQ(SQLITE_SOURCE_ID, sqlite3_sourceid());
  FaultVfs vfs;
  TempDir dir;
  for (long nth : {0L, 1L}) {
    SCOPED_TRACE(nth == 0 ? "counted" : "every operation failing");
    std::string path = dir.File("t" + std::to_string(nth) + ".dat");
    vfs.Arm(nth, FaultVfs::Error::kIo, true);
    DbConnection* c = CreateVeltoDB();
    ASSERT_NE(nullptr, c);
    int opened = c->Open(path.c_str(), 1, 6);
    int created = opened == 0 ? c->ExecuteSql("CREATE TABLE T(A INTEGER);") : opened;
    c->Close();
    vfs.Disarm();
    EXPECT_GT(vfs.count(), 0);
    if (nth == 0) {
      EXPECT_EQ(0, created);
      EXPECT_EQ(0, vfs.failures());
    } else {
      EXPECT_NE(0, created);
      EXPECT_GT(vfs.failures(), 0);
    }
  }
}

// ---------------------------------------------------------------- full run

constexpr int kShards = 4;

class FullRunUnderFaults : public ::testing::TestWithParam<int> {};

// A full run from 0 on a new configuration database and an empty arbitrage
// database, with the Nth write, sync or lock failing, for every N.
TEST_P(FullRunUnderFaults, EveryFaultPointLeavesASoundFileHoldingExactlyTheSuccesses) {
  FaultVfs vfs;
  long total;
  {
    TempDir dir;
    WriteFile(dir.File("NewArbitrage.dat"), "");
    vfs.Arm(0, FaultVfs::Error::kIo, false);
    RunLogged(dir, {"0"});
    total = vfs.count();
  }
  ASSERT_GT(total, 0);
  Replays replays;
  TempDir dir;
  for (long n : Points(total, GetParam(), kShards)) {
    Flavour f = FlavourAt(n);
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + ": " + f.name);
    Clear(dir);
    std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
    WriteFile(arbitrage, "");
    vfs.Arm(n, f.error, f.persistent);
    std::vector<ConnectionLog> logs = RunLogged(dir, {"0"});
    vfs.Disarm();
    EXPECT_GT(vfs.failures(), 0);
    replays.ExpectExactlyTheSuccesses(config, "", logs);
    replays.ExpectExactlyTheSuccesses(arbitrage, "", logs);
    ExpectNormalRunFinishes(dir);
    if (HasFailure()) return;  // the first failing point says it all
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FullRunUnderFaults, ::testing::Range(0, kShards));

// ---------------------------------------------------------------- existing files

// The files a run meets besides new ones: a rollback-journal file (the usual
// case), a file the client keeps in WAL mode, and a file that a killed run
// left in WAL mode, with its marker beside it.
struct Origin {
  const char* name;
  bool wal;
  bool marker;
};
const Origin kOrigins[] = {
    {"rollback journal", false, false},
    {"client's WAL", true, false},
    {"left in WAL by a killed run", true, true},
};

void PrintTo(const Origin& origin, std::ostream* out) { *out << origin.name; }

// An existing database with data in it, as `origin` has it; its bytes.
std::string MakeExisting(const std::string& path, const Origin& origin) {
  {
    Db db(path);
    db.Exec(
        "CREATE TABLE S(ID INTEGER PRIMARY KEY,NAME NVARCHAR(32),QTY INTEGER,PRICE DOUBLE);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<400) "
        "INSERT INTO S SELECT x, printf('instrument-%04d-%s', x, substr('abcdefghijklmnopqrstuvwxyz', x%26)), "
        "x*3, x/7.0 FROM n;");
    if (origin.wal) db.Exec("PRAGMA journal_mode=WAL;");
  }
  if (origin.marker) WriteFile(path + "-upgrading", testing_support::MarkerOfAKilledRun());
  return ReadFile(path);
}

// Statements of every kind a run sends, some failing by design, and one
// that writes more pages than the cache holds, in one transaction as a
// ladder sends them.
const char* const kWorkload[] = {
    "BEGIN;",
    "CREATE TABLE T(ID INTEGER PRIMARY KEY,A NVARCHAR(20),B INTEGER);",
    "INSERT INTO T VALUES(NULL,'a',1);",
    "INSERT INTO T VALUES(NULL,'b',2);",
    "ALTER TABLE S ADD UPDATETIME INTEGER DEFAULT 0 ;",
    "CREATE INDEX [IDX_S_NAME] ON [S]([NAME]  DESC,[QTY]  DESC)",
    "UPDATE S SET QTY=QTY+1 WHERE ID%3=0;",
    "INSERT INTO T SELECT NULL,NAME,QTY FROM S;",
    "CREATE TABLE T(ID INTEGER);",
    "DELETE FROM S WHERE ID%7=0;",
    "INSERT INTO S VALUES(5,'taken',0,0,0);",
    "CREATE TABLE BIG(ID INTEGER PRIMARY KEY,DATA BLOB);",
    ("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<1050) "
     "INSERT INTO BIG SELECT x, zeroblob(3000) FROM n;"),
    "DROP TABLE T;",
    "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));",
    "insert into verinfo values(0,11,'null');",
    "update verinfo set dbversion=56;",
    "COMMIT;",
};

// The workload through the provider, opened as the tool opens it.
std::vector<ConnectionLog> SendWorkload(const std::string& path) {
  std::vector<ConnectionLog> logs;
  DbConnection* c = new Logging(CreateVeltoDB(), &logs);
  if (c->Open(path.c_str(), 1, 2) != 0) c->Open(path.c_str(), 1, 6);
  for (const char* sql : kWorkload) c->ExecuteSql(sql);
  c->Close();
  return logs;
}

class ExistingFileUnderFaults : public ::testing::TestWithParam<Origin> {};

// The same on existing files: a sample of some 200 fault points spread over
// the workload (every N of a whole run is the full run's test).
TEST_P(ExistingFileUnderFaults, EveryFaultPointLeavesASoundFileHoldingExactlyTheSuccesses) {
  const Origin& origin = GetParam();
  FaultVfs vfs;
  TempDir source;
  std::string before = MakeExisting(source.File("veltodb.dat"), origin);
  auto prepare = [&](const TempDir& dir) {
    std::string path = dir.File("veltodb.dat");
    WriteFile(path, before);
    if (origin.marker) WriteFile(path + "-upgrading", testing_support::MarkerOfAKilledRun());
    return path;
  };
  long total;
  {
    TempDir dir;
    std::string path = prepare(dir);
    vfs.Arm(0, FaultVfs::Error::kIo, false);
    SendWorkload(path);
    total = vfs.count();
  }
  long stride = std::max(1L, total / 200) * kSample;
  Replays replays;
  TempDir dir;
  for (long n = 1; n <= total; n += stride) {
    Flavour f = FlavourAt(n);
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + ": " + f.name);
    Clear(dir);
    std::string path = prepare(dir);
    vfs.Arm(n, f.error, f.persistent);
    std::vector<ConnectionLog> logs = SendWorkload(path);
    vfs.Disarm();
    EXPECT_GT(vfs.failures(), 0);
    replays.ExpectExactlyTheSuccesses(path, before, logs);
    // The next run's transaction leaves nothing beside the file (a journal
    // the fault kept from being deleted is not hot: it is reused and
    // deleted by this commit).
    DbConnection* again = CreateVeltoDB();
    EXPECT_EQ(0, again->Open(path.c_str(), 1, 2));
    EXPECT_EQ(0, again->ExecuteSql("BEGIN;"));
    EXPECT_EQ(0, again->ExecuteSql("PRAGMA user_version=1;"));
    EXPECT_EQ(0, again->ExecuteSql("COMMIT;"));
    again->Close();
    {
      Db db(path);
      EXPECT_EQ(origin.wal && !origin.marker ? "wal" : "delete", db.Value("PRAGMA journal_mode;"));
    }
    ExpectNoSideFiles(path);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, ExistingFileUnderFaults, ::testing::ValuesIn(kOrigins),
                         [](const ::testing::TestParamInfo<Origin>& info) {
                           return info.index == 0   ? std::string("RollbackJournal")
                                  : info.index == 1 ? std::string("ClientsWal")
                                                    : std::string("LeftInWalByAKilledRun");
                         });

// ---------------------------------------------------------------- kills

// Starts the built program in `cwd`, its output thrown away.
pid_t Start(const std::string& cwd, const std::vector<std::string>& args) {
  std::string exe = testing_support::kUpgradeExe;
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (chdir(cwd.c_str()) != 0 || null < 0) _exit(127);
    dup2(null, 1);
    dup2(null, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The program killed (SIGKILL) at 30 random moments of a real run from 0:
// most among its statements, some in the closing pause, a few at its end
// where the arbitrage database is upgraded.  Each time both files pass the
// integrity check, and the next run brings them to the schema version.
TEST(Kill, AtThirtyRandomMomentsTheFilesStaySoundAndTheNextRunFinishes) {
  TempDir dir;
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  WriteFile(arbitrage, "");
  auto probe = std::chrono::steady_clock::now();
  RunInProcess(dir, {"0"});
  double busy = Seconds(probe);  // the statements of a run, in-process

  const unsigned seed = testing_support::TestSeed();
  SCOPED_TRACE(testing_support::SeedTrace(seed));
  std::mt19937 rng(seed);
  auto between = [&rng](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int i = 0; i < 30; i++) {
    double at = i < 24   ? between(0, busy * 1.5 + 0.02)
                : i < 28 ? between(busy, busy + 2.0)
                         : between(2.0 + busy, 2.0 + busy * 1.5 + 0.05);
    SCOPED_TRACE("killed after " + std::to_string(at) + " s");
    Clear(dir);
    WriteFile(arbitrage, "");
    pid_t pid = Start(dir.path(), {"0"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (const std::string& path : {config, arbitrage}) {
      if (!Exists(path)) continue;
      Db db(path);
      EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;")) << path;
    }
    ExpectNormalRunFinishes(dir);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------- locks

// A database held by another program: the run fails plainly within the
// bound, exits 0 and leaves the file (and its folder) as they were.
TEST(Locked, HeldByAnotherProgramTheRunFailsPlainlyWithinTheBoundAndChangesNothing) {
  struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"writing", "BEGIN EXCLUSIVE;"},
      {"reading", "BEGIN; SELECT count(*) FROM sqlite_master;"},
      {"open in WAL mode", "PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master;"},
  };
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Holder>> holders;
  std::vector<std::string> folders, bytes;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    const TempDir& dir = *dirs.back();
    RunInProcess(dir, {"0"});
    {
      Db db(dir.File("veltodb.dat"));
      db.Exec("update verinfo set dbversion=40;");  // work left for the run
    }
    holders.push_back(std::make_unique<Holder>(dir.File("veltodb.dat"), c.sql));
    ASSERT_TRUE(holders.back()->holding()) << c.name;
    folders.push_back(dir.path());
    bytes.push_back(ReadFile(dir.File("veltodb.dat")));
  }
  // The three runs at once: each pays the bound and the pause.
  std::vector<testing_support::ExeResult> results =
      testing_support::RunExecutables(folders, std::vector<std::vector<std::string>>(folders.size()));
  for (size_t i = 0; i < folders.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    const TempDir& dir = *dirs[i];
    EXPECT_EQ(0, results[i].status);
    EXPECT_GE(results[i].seconds, 2.0);  // the pause
    EXPECT_NE(std::string::npos, results[i].out.find("Save db version fail.Execute Finished!")) << results[i].out;
    EXPECT_EQ(bytes[i], ReadFile(dir.File("veltodb.dat")));
    EXPECT_FALSE(Exists(dir.File("veltodb.dat-upgrading")));
    EXPECT_FALSE(Exists(dir.File("veltodb.dat-journal")));
  }
  holders.clear();  // the client exits
  for (const auto& dir : dirs) {
    RunInProcess(*dir, {});
    Db db(dir->File("veltodb.dat"));
    EXPECT_EQ(std::to_string(ladder::kSchemaVersion), db.Value("select dbversion from verinfo;"));
  }
}

// ---------------------------------------------------------------- unwritable

// Runs a shell command quietly; true when it succeeded.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A database file that cannot be written, each way this machine allows:
// as root an immutable file or a read-only mount, otherwise permissions.
// The run fails plainly, exits 0, and the file and folder stay unchanged.
TEST(Unwritable, TheRunFailsPlainlyAndTheFileStaysUnchanged) {
  struct Way {
    const char* name;
    std::string (*apply)(const TempDir& dir);  // "" when applied, else why not
    void (*undo)(const TempDir& dir);
  };
  const Way ways[] = {
      {"immutable file",
       [](const TempDir& dir) -> std::string {
         if (geteuid() != 0) return "needs root";
         return Shell("chattr +i '" + dir.File("veltodb.dat") + "'") ? "" : "chattr +i not allowed here";
       },
       [](const TempDir& dir) { Shell("chattr -i '" + dir.File("veltodb.dat") + "'"); }},
      {"read-only mount",
       [](const TempDir& dir) -> std::string {
         if (geteuid() != 0) return "needs root";
         if (!Shell("mount --bind '" + dir.path() + "' '" + dir.path() + "'")) return "mount not allowed here";
         if (Shell("mount -o remount,ro,bind '" + dir.path() + "'")) return "";
         Shell("umount '" + dir.path() + "'");
         return "read-only remount not allowed here";
       },
       [](const TempDir& dir) { Shell("umount '" + dir.path() + "'"); }},
      {"no write permission",
       [](const TempDir& dir) -> std::string {
         if (geteuid() == 0) return "root ignores permissions";
         chmod(dir.File("veltodb.dat").c_str(), 0444);
         chmod(dir.path().c_str(), 0555);
         return "";
       },
       [](const TempDir& dir) { chmod(dir.path().c_str(), 0755); }},
  };
  std::string skipped;
  int tried = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    std::string path = dir.File("veltodb.dat");
    RunInProcess(dir, {"0"});
    {
      Db db(path);
      db.Exec("update verinfo set dbversion=40;");
    }
    std::string before = ReadFile(path);
    std::string why = way.apply(dir);
    if (!why.empty()) {
      skipped += std::string(way.name) + ": " + why + "; ";
      continue;
    }
    tried++;
    testing_support::RunResult r = RunInProcess(dir, {});
    way.undo(dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("dbversion: 40, product version: null")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Save db version fail.Execute Finished!")) << r.out;
    EXPECT_EQ(before, ReadFile(path));
    ExpectNoSideFiles(path);
  }
  if (!skipped.empty()) std::printf("not tried: %s\n", skipped.c_str());
  if (tried == 0) GTEST_SKIP() << skipped;
}

}  // namespace

namespace {

// A disk that fills up in the middle of the configuration ladder: the
// transaction is given up, every statement after that fails and says so,
// the stamp's failure line follows, and the file stays exactly as it was;
// once space is freed, the next run gives what a clean run gives.
TEST(DiskFull, InTheMiddleOfTheLadderNothingIsKeptAndTheNextRunIsClean) {
  const std::string sql = ReadFile(std::string(testing_support::kTestData) + "/config_v11.sql");
  ASSERT_FALSE(sql.empty());
  auto make = [&sql](const TempDir& dir) { Db(dir.File("veltodb.dat")).Exec("BEGIN;" + sql + "COMMIT;"); };
  TempDir clean;
  make(clean);
  const std::string before = Dump(clean.File("veltodb.dat"));
  const std::string clean_report = RunInProcess(clean, {}).out;
  const std::string after = Dump(clean.File("veltodb.dat"));

  FaultVfs vfs;
  TempDir dir;
  make(dir);
  long total;
  {
    TempDir probe;
    make(probe);
    vfs.Arm(0, FaultVfs::Error::kFull, false);
    RunInProcess(probe, {});
    total = vfs.count();
  }
  vfs.Arm(total / 3, FaultVfs::Error::kFull, true);
  const std::string report = RunInProcess(dir, {}).out;
  vfs.Disarm();
  EXPECT_GT(vfs.failures(), 0);
  EXPECT_NE(clean_report, report);
  const std::string tail = "Save db version fail.Execute Finished!";
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(tail, report.substr(report.size() - tail.size()));
  // Opened read-write first: a journal that the full disk kept from being
  // rolled back is rolled back now, as any next open does.
  { Db(dir.File("veltodb.dat")).Value("SELECT count(*) FROM sqlite_master;"); }
  EXPECT_EQ("", FirstDifference(before, Dump(dir.File("veltodb.dat"))));

  EXPECT_EQ(clean_report, RunInProcess(dir, {}).out);
  EXPECT_EQ("", FirstDifference(after, Dump(dir.File("veltodb.dat"))));
}

}  // namespace

namespace {

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename(); }

// A backup with an I/O error at each write, sync, delete and lock it
// makes leaves no file of its own, or a whole backup with its identity;
// and the copy and its identity are each synced under their partial names,
// before a rename gives them their names.
TEST(BackupUnderFaults, EachFaultLeavesNoBackupOrAWholeOneAndBothFilesAreOnTheDiskBeforeTheirNames) {
  TempDir folder;
  ASSERT_TRUE(testing_support::BuildAtVersion(folder.File("veltodb.dat"), 30));
  const std::string before = ReadFile(folder.File("veltodb.dat"));
  FaultVfs vfs;
  long total = 0;
  {
    TempDir dir;
    doctor::BackupResult r = doctor::MakeBackup(folder.path(), dir.path());
    ASSERT_TRUE(r.ok()) << ProblemLine(r.detail);
    ASSERT_EQ(1u, r.made.size());
    total = vfs.count();
    std::vector<std::string> synced;
    for (const std::string& file : vfs.synced()) synced.push_back(BaseName(file));
    for (const std::string& file : {r.made[0].copy, r.made[0].identity}) {
      EXPECT_NE(synced.end(), std::find(synced.begin(), synced.end(), BaseName(file) + doctor::kPartialSuffix))
          << BaseName(file) << " was named without a sync; synced: " << testing::PrintToString(synced);
    }
  }
  ASSERT_GT(total, 4);
  for (long n = 1; n <= total; n += kSample) {
    SCOPED_TRACE("fault at operation " + std::to_string(n) + " of " + std::to_string(total));
    TempDir dir;
    vfs.Arm(n, FaultVfs::Error::kIo, false);
    doctor::BackupResult r = doctor::MakeBackup(folder.path(), dir.path());
    vfs.Disarm();
    const std::vector<std::string> left = NamesIn(dir.path());
    if (!r.ok()) {
      EXPECT_TRUE(left.empty()) << ProblemLine(r.detail) << "; left: " << testing::PrintToString(left);
    } else {
      ASSERT_EQ(1u, r.made.size());
      EXPECT_EQ((std::vector<std::string>{BaseName(r.made[0].copy), BaseName(r.made[0].identity)}), left);
      doctor::BackupIdentity id;
      EXPECT_TRUE(doctor::BackupIdentity::FromText(ReadFile(r.made[0].identity), &id));
      EXPECT_EQ(r.made[0].id.content, id.content);
      EXPECT_EQ(30, id.version);
    }
    EXPECT_EQ(before, ReadFile(folder.File("veltodb.dat")));
  }
}

}  // namespace

namespace {

// A disk full for a moment: each write, sync, truncate and lock of a run
// fails in turn, once, with SQLITE_FULL (a lock with an I/O error), and the
// operations after it succeed.  SQLite undoes the failing statement alone
// and keeps the transaction; the rest of a ladder must not commit without
// it.  On a v30 file, alone or with a new arbitrage database beside it: each
// time every file is as before or as a clean run leaves it, nothing between;
// a configuration ladder given up prints the console of a given-up
// transaction (every later statement failed, then the stamp's failure line),
// one that committed the clean run's; the next run completes what is left.
TEST(DiskFullForAMoment, AtEachOperationOfARunEachFileIsAsBeforeOrComplete) {
  const std::string v30 = testing_support::FrozenDatabase(30);
  ASSERT_FALSE(v30.empty());
  const std::string tail = "Save db version fail.Execute Finished!";
  for (bool with_arbitrage : {false, true}) {
    SCOPED_TRACE(with_arbitrage ? "with NewArbitrage.dat" : "veltodb.dat alone");
    std::vector<std::string> names{"veltodb.dat"};
    if (with_arbitrage) names.push_back("NewArbitrage.dat");
    auto prepare = [&](const TempDir& dir) {
      WriteFile(dir.File("veltodb.dat"), v30);
      if (with_arbitrage) WriteFile(dir.File("NewArbitrage.dat"), "");
    };
    TempDir clean;
    prepare(clean);
    std::vector<std::string> before, after;
    for (const std::string& name : names) before.push_back(Dump(clean.File(name)));
    const std::string clean_report = RunInProcess(clean, {}).out;
    for (const std::string& name : names) after.push_back(Dump(clean.File(name)));

    FaultVfs vfs;
    TempDir dir;
    prepare(dir);
    vfs.Arm(0, FaultVfs::Error::kFull, false);
    RunInProcess(dir, {});
    const long total = vfs.count();
    ASSERT_GT(total, 0);
    int given_up = 0;
    for (long n = 1; n <= total; n += kSample) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total));
      Clear(dir);
      prepare(dir);
      vfs.Arm(n, FaultVfs::Error::kFull, false);
      const std::string report = RunInProcess(dir, {}).out;
      vfs.Disarm();
      EXPECT_EQ(1, vfs.failures());
      std::vector<bool> complete;
      for (size_t i = 0; i < names.size(); i++) {
        const std::string path = dir.File(names[i]);
        // Opened read-write first: a journal the fault left behind is
        // rolled back now, as any next open does.
        { Db(path).Value("SELECT count(*) FROM sqlite_master;"); }
        const std::string now = Dump(path);
        complete.push_back(now == after[i]);
        if (!complete.back()) {
          EXPECT_EQ("", FirstDifference(before[i], now)) << names[i];
        }
        ExpectNoSideFiles(path);
      }
      if (std::find(complete.begin(), complete.end(), false) == complete.end()) {
        EXPECT_EQ(clean_report, report);
        continue;
      }
      given_up++;
      const std::string next = RunInProcess(dir, {}).out;
      if (!complete[0]) {
        EXPECT_NE(std::string::npos, report.find(tail)) << report;
        if (!with_arbitrage) {
          EXPECT_EQ(report.size() - tail.size(), report.rfind(tail)) << report;
        }
      }
      // Nothing kept: the next run is the clean run.
      if (std::find(complete.begin(), complete.end(), true) == complete.end()) {
        EXPECT_EQ(clean_report, next);
      }
      for (size_t i = 0; i < names.size(); i++) EXPECT_EQ("", FirstDifference(after[i], Dump(dir.File(names[i]))));
      if (HasFailure()) return;  // the first failing point says it all
    }
    std::printf("%ld operations, %d of them gave a ladder up\n", total, given_up);
    EXPECT_GT(given_up, 0);
  }
}

}  // namespace

namespace {

// The system's strace, if it is installed and may trace here ("" if not).
std::string Strace() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string exe = std::string(dir) + "/strace";
    if (access(exe.c_str(), X_OK) != 0) continue;
    testing_support::Child::Options probe;
    probe.exe = exe;
    probe.args = {"-o", "/dev/null", "/bin/true"};
    probe.cwd = "/";
    testing_support::Child run(probe);
    return run.started() && run.Wait() == 0 ? exe : "";
  }
  return "";
}

// The same on the real program: strace fails its Kth write (pwrite64) with
// ENOSPC, for each K of a run's first writes, all runs side by side, each on
// a v30 file of its own.  Each run prints the console of a given-up
// transaction and leaves the file as it was; the next run completes it.
TEST(DiskFullForAMoment, TheRealProgramWithOneWriteRefusedLeavesTheFileAsBeforeAndTheNextRunCompletesIt) {
  const std::string strace = Strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or may not trace here (scripts/deps.sh installs it)";
  const std::string v30 = testing_support::FrozenDatabase(30);
  TempDir clean;
  WriteFile(clean.File("veltodb.dat"), v30);
  const std::string before = Dump(clean.File("veltodb.dat"));
  const testing_support::ExeResult clean_run = testing_support::RunExecutable(clean.path(), {});
  ASSERT_EQ(0, clean_run.status);
  const std::string after = Dump(clean.File("veltodb.dat"));

  constexpr int kWrites = 13;
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<testing_support::Child>> runs;
  for (int k = 1; k <= kWrites; k++) {
    dirs.push_back(std::make_unique<TempDir>());
    WriteFile(dirs.back()->File("veltodb.dat"), v30);
    testing_support::Child::Options options;
    options.exe = strace;
    options.cwd = dirs.back()->path();
    options.out = testing_support::Child::Output::kPipe;
    // LeakSanitizer cannot work under ptrace (and fails the run): off there.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    options.args = {"-f",
                    "-o",
                    dirs.back()->File("strace.log"),
                    "-e",
                    "trace=pwrite64",
                    "-e",
                    "inject=pwrite64:error=ENOSPC:when=" + std::to_string(k),
                    testing_support::kUpgradeExe};
    runs.push_back(std::make_unique<testing_support::Child>(options));
    ASSERT_TRUE(runs.back()->started());
  }
  const std::string tail = "Save db version fail.Execute Finished!";
  std::vector<std::string> folders;
  for (int k = 1; k <= kWrites; k++) {
    SCOPED_TRACE("write " + std::to_string(k) + " refused");
    const TempDir& dir = *dirs[static_cast<size_t>(k - 1)];
    testing_support::Child& run = *runs[static_cast<size_t>(k - 1)];
    const std::string out = run.ReadThenClose(size_t{1} << 20);
    EXPECT_EQ(0, run.Wait());
    const std::string log = ReadFile(dir.File("strace.log"));
    EXPECT_NE(std::string::npos, log.find("ENOSPC (No space left on device) (INJECTED)")) << log;
    EXPECT_EQ(0u, out.find("dbversion: 30, product version: null")) << out;
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    // Opened read-write first: a journal left behind is rolled back now.
    { Db(dir.File("veltodb.dat")).Value("SELECT count(*) FROM sqlite_master;"); }
    EXPECT_EQ("", FirstDifference(before, Dump(dir.File("veltodb.dat"))));
    folders.push_back(dir.path());
  }
  const std::vector<testing_support::ExeResult> next =
      testing_support::RunExecutables(folders, std::vector<std::vector<std::string>>(folders.size()));
  for (size_t i = 0; i < next.size(); i++) {
    SCOPED_TRACE("the run after write " + std::to_string(i + 1) + " was refused");
    EXPECT_EQ(0, next[i].status);
    EXPECT_EQ(clean_run.out, next[i].out);
    EXPECT_EQ("", FirstDifference(after, Dump(dirs[i]->File("veltodb.dat"))));
    ExpectNoSideFiles(dirs[i]->File("veltodb.dat"));
  }
}

}  // namespace
