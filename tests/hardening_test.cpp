// Field hardening, with the real program wherever the fault is in the
// process: a closed console never stops a run, a running client keeps
// working while the tool waits for its database, two copies started
// together never strand a file in WAL mode, a UTF-16 database is refused
// untouched, stored versions saturate, and the provider is loaded from the
// program's own folder only.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/fixtures.h"
#include "support/marker.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/seed.h"
#include "support/sleeps.h"
#include "veltodb.h"
#include "ladder/ladder.h"
#include "platform/sqlite_file.h"

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::Db;
using testing_support::Dump;
using testing_support::MarkerOfAKilledRun;
using testing_support::MarkerPath;
using testing_support::ReadFile;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Conn = testing_support::ProviderConnection;

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Files that the provider may leave beside a database.
const char* const kSideFiles[] = {"-wal", "-shm", "-journal", "-upgrading"};

void ExpectNothingBeside(const std::string& db) {
  for (const char* suffix : kSideFiles) EXPECT_FALSE(Exists(db + suffix)) << db + suffix;
}

// Both databases of a client folder upgraded: sound, in rollback-journal
// mode, at their schema versions, with nothing beside them.
//
// A run killed inside the arbitrage stage, after arpos was made and before
// the stamp, leaves that file at version 0 with arpos in it.  The stage never
// gets past that state by itself: every later run fails to create arpos again,
// says so, adds the columns still missing and withholds the stamp.  Where the
// kill may have fallen there (`killed_in_arbitrage_stage`), that state is
// accepted, with arpos complete.
void ExpectUpgraded(const TempDir& dir, bool killed_in_arbitrage_stage = false) {
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  {
    Db db(config);
    EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;"));
    EXPECT_EQ("delete", db.Value("PRAGMA journal_mode;"));
    EXPECT_EQ(std::to_string(ladder::kSchemaVersion), db.Value("select dbversion from verinfo;"));
  }
  {
    Db db(arbitrage);
    EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;"));
    EXPECT_EQ("delete", db.Value("PRAGMA journal_mode;"));
    std::string version = db.Value("select ver from verInfo where idx=0;");
    if (killed_in_arbitrage_stage && version == "0") {
      EXPECT_EQ("3", db.Value("select count(*) from pragma_table_info('arpos') "
                              "where name in ('date','orderid','direction');"));
    } else {
      EXPECT_EQ("6", version);
    }
  }
  ExpectNothingBeside(config);
  ExpectNothingBeside(arbitrage);
}

// A configuration database upgraded once, then set back to version 40 so
// that a run has work to do, with a table of the client's own.
void MakeClientDatabase(const TempDir& dir) {
  RunInProcess(dir, {"0"});
  Db db(dir.File("veltodb.dat"));
  db.Exec("update verinfo set dbversion=40; CREATE TABLE CLIENTLOG(N INTEGER);");
}

// ---------------------------------------------------------------- 1. closed console

// The program's standard output is a pipe that is closed before the first
// write, or after the first 10 bytes (`veltodb-upgrade 0 | head -c 10`):
// the run goes on to the end, both databases are upgraded, the arbitrage
// stage included, and it exits 0.
TEST(ClosedConsole, APipeClosedBeforeTheFirstWriteOrAfterAFewBytesNeverStopsTheRun) {
  TempDir closed, cut;
  for (const TempDir* d : {&closed, &cut}) WriteFile(d->File("NewArbitrage.dat"), "");
  Child::Options closed_options, cut_options;
  closed_options.cwd = closed.path();
  closed_options.args = {"0"};
  closed_options.out = Child::Output::kClosedPipe;
  cut_options.cwd = cut.path();
  cut_options.args = {"0"};
  cut_options.out = Child::Output::kPipe;
  Child closed_run(closed_options), cut_run(cut_options);
  ASSERT_TRUE(closed_run.started());
  ASSERT_TRUE(cut_run.started());
  EXPECT_EQ("Execute Fi", cut_run.ReadThenClose(10));
  EXPECT_EQ(0, closed_run.Wait());
  EXPECT_EQ(0, cut_run.Wait());
  EXPECT_GE(cut_run.seconds(), 1.9);  // the pause was taken
  for (const TempDir* d : {&closed, &cut}) {
    SCOPED_TRACE(d == &closed ? "closed before the first write" : "closed after 10 bytes");
    ExpectUpgraded(*d);
  }
}

// ---------------------------------------------------------------- 2. lock waiting

// How long each of the client's operations below may wait for a lock
// (SQLite's busy timeout): a tenth of a second, a twentieth of the tool's
// wait.  Each of the tool's tries holds its locks for microseconds, but on
// a busy machine (or under Wine, where every lock is a call to its server)
// a try can be put aside with its locks taken; an operation meeting it then
// waits for that try to end.  A tool that held a lock while it waited
// would make an operation wait longer than this, and fail.
constexpr int kClientWaitMs = 100;

// One read in a connection of its own, as a reader of the client's would
// (waiting at most kClientWaitMs); SQLite's result.  (On
// POSIX the test process holds no other connection to the file while it
// reads, so the read takes its locks from the system, like another program.)
int ReadOnce(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kClientWaitMs);
    rc = sqlite3_exec(db, "SELECT count(*) FROM CLIENTLOG;", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return rc;
}

// The running client: holds a read transaction on the database, and writes
// inside it or ends it when asked; it waits at most kClientWaitMs for a
// lock.  On POSIX it lives in a child process (locks are per process there);
// on Windows locks belong to each open file, so a connection of this
// process is another program's to the tool just the same.
class Client {
 public:
  explicit Client(const std::string& path) {
#if defined(_WIN32)
    holding_ = Open(path, &db_) == SQLITE_OK;
#else
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; fd++) {
        if (fd != up[1] && fd != down[0]) close(fd);
      }
      sqlite3* db = nullptr;
      int rc = Open(path, &db);
      if (write(up[1], &rc, sizeof rc) != sizeof rc) _exit(1);
      char op;
      int n;
      while (read(down[0], &op, 1) == 1 && read(down[0], &n, sizeof n) == sizeof n) {
        rc = Do(db, op, n);
        if (write(up[1], &rc, sizeof rc) != sizeof rc) _exit(1);
      }
      _exit(0);  // the system releases its locks
    }
    close(up[1]);
    close(down[0]);
    to_ = down[1];
    from_ = up[0];
    int rc = -1;
    holding_ = read(from_, &rc, sizeof rc) == sizeof rc && rc == SQLITE_OK;
#endif
  }
  ~Client() {
#if defined(_WIN32)
    sqlite3_close(db_);
#else
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
#endif
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool holding() const { return holding_; }
  // A row written inside the transaction; SQLite's result.
  int Insert(int n) { return Ask('i', n); }
  // Ends the transaction, committing what it wrote.
  int Commit() { return Ask('c', 0); }

 private:
  static int Open(const std::string& path, sqlite3** db) {
    int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_busy_timeout(*db, kClientWaitMs);
    return sqlite3_exec(*db, "BEGIN; SELECT count(*) FROM CLIENTLOG;", nullptr, nullptr, nullptr);
  }
  static int Do(sqlite3* db, char op, int n) {
    std::string sql = op == 'i' ? "INSERT INTO CLIENTLOG VALUES(" + std::to_string(n) + ");" : "COMMIT;";
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  int Ask(char op, int n) {
#if defined(_WIN32)
    return Do(db_, op, n);
#else
    int rc = -1;
    if (write(to_, &op, 1) != 1 || write(to_, &n, sizeof n) != sizeof n) return -1;
    if (read(from_, &rc, sizeof rc) != sizeof rc) return -1;
    return rc;
#endif
  }

  bool holding_ = false;
#if defined(_WIN32)
  sqlite3* db_ = nullptr;
#else
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
#endif
};

// The client holds a read transaction; the tool, started meanwhile, waits
// for the database holding nothing: throughout its wait the client's new
// readers read and the client writes, every time, within kClientWaitMs.
// The tool then gives up, changes nothing and exits 0; the client commits
// its rows.  (Each of the tool's tries, some 20 a second, holds locks for a
// few microseconds on a quiet machine: an operation of the client's that
// needs a lock at that very moment meets it about 1 in 10,000 times.  Only
// the reads while the client holds its read transaction alone, and its
// first write, can meet one: once it writes, the tool's tries stop short
// of the locks readers need.)
TEST(LockWait, WhileTheToolWaitsTheClientReadsAndWritesEveryTime) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  MakeClientDatabase(dir);
  std::string before = ReadFile(path);
  Client client(path);
  ASSERT_TRUE(client.holding());
  Child::Options options;
  options.cwd = dir.path();
  Child tool(options);
  ASSERT_TRUE(tool.started());
  auto start = std::chrono::steady_clock::now();
  Sleep(0.3);  // the tool is waiting now
  std::vector<std::string> failed;
  auto check = [&failed](const char* what, int i, int rc) {
    if (rc != SQLITE_OK) failed.push_back(std::string(what) + " " + std::to_string(i) + ": " + sqlite3_errstr(rc));
  };
  // Readers while the client holds its read transaction, then writes
  // inside that transaction with readers beside them.
  for (int i = 0; i < 3; i++) {
    check("read", i, ReadOnce(path));
    Sleep(0.15);
  }
  for (int i = 0; i < 5; i++) {
    check("write", i, client.Insert(i));
    check("read beside the write", i, ReadOnce(path));
    Sleep(0.1);
  }
  double during = Since(start);
  EXPECT_EQ(0, tool.Wait());
  EXPECT_GT(tool.seconds(), during);  // all of it happened while the tool ran
  std::string all;
  for (const std::string& f : failed) all += f + "; ";
  EXPECT_TRUE(failed.empty()) << all;
  EXPECT_EQ(before, ReadFile(path));  // the tool changed nothing
  for (const char* suffix : {"-wal", "-shm", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  EXPECT_EQ(SQLITE_OK, client.Commit());
  Db db(path);
  EXPECT_EQ("5", db.Value("SELECT count(*) FROM CLIENTLOG;"));
  EXPECT_EQ("40", db.Value("select dbversion from verinfo;"));
}

// The client lets go half a second after the tool started: the tool, still
// within its wait, gets the file and upgrades it.
TEST(LockWait, WhenTheClientLetsGoWithinTheWaitTheToolUpgradesTheFile) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  MakeClientDatabase(dir);
  WriteFile(dir.File("NewArbitrage.dat"), "");
  Client client(path);
  ASSERT_TRUE(client.holding());
  Child::Options options;
  options.cwd = dir.path();
  Child tool(options);
  ASSERT_TRUE(tool.started());
  Sleep(0.5);
  EXPECT_EQ(SQLITE_OK, client.Commit());  // the read transaction ends
  EXPECT_EQ(0, tool.Wait());
  ExpectUpgraded(dir);
}

#if defined(_WIN32)
// A file that another program has open without sharing it: SQLite's own
// retries for it (meant for virus scanners) are not paid; the wait stays
// within the 2-second bound, the second open of the tool fails at once,
// and the file is left as it was.  The provider's pauses are counted (its
// calls to Sleep), not timed: each is one of the wait's pauses, of 30 to 69
// ms (the last one cut to what is left of the budget), together within
// the budget; SQLite's retries would sleep 25 ms, then 50, 75 and on, for
// about 1.4 seconds per open, and leave no room for many pauses.
TEST(LockWait, AFileOpenedElsewhereWithoutSharingIsWaitedForWithinTheBound) {
  TempDir dir;
  MakeClientDatabase(dir);
  std::string path = dir.File("veltodb.dat");
  std::string before = ReadFile(path);
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  testing_support::SleepLog sleeps("veltodb.dll");
  ASSERT_TRUE(sleeps.counting());
  auto expect_the_wait = [](const std::vector<unsigned>& pauses) {
    const unsigned shortest = platform::LockWait::kPauseMinMs;
    const unsigned longest = platform::LockWait::kPauseMinMs + platform::LockWait::kPauseSpreadMs - 1;
    const unsigned budget = platform::LockWait::kBudgetMs;
    unsigned total = 0;
    for (size_t i = 0; i < pauses.size(); i++) {
      total += pauses[i];
      if (i + 1 < pauses.size()) {
        EXPECT_GE(pauses[i], shortest) << "pause " << i;
      }
      EXPECT_LE(pauses[i], longest) << "pause " << i;
    }
    EXPECT_LE(total, budget);
    // At least a pause per 200 ms of the budget: no try took the time of
    // SQLite's retries.
    EXPECT_GE(pauses.size(), size_t{budget / 200}) << pauses.size() << " pauses";
  };
  {
    Conn c;
    EXPECT_EQ(SQLITE_BUSY, c->Open(path.c_str(), 1, 2) & 0xff);
    expect_the_wait(sleeps.Take());
    // The wait is the connection's, once: its spent budget fails the second
    // open at once (LockWait.PausesAtRandomWithinTheBudgetAndThenGivesUp).
    EXPECT_NE(0, c->Open(path.c_str(), 1, 6));
    EXPECT_TRUE(sleeps.Take().empty());
  }
  // The tool's run: one wait for the first open, and none for its second
  // (its 2-second pause after the statements is the tool's own).
  testing_support::RunResult run = RunInProcess(dir, {});
  EXPECT_TRUE(EndsWith(run.out, "Save db version fail.Execute Finished!")) << run.out;
  expect_the_wait(sleeps.Take());
  // And the program as the user starts it.
  auto locked = RunExecutable(dir.path(), {});
  CloseHandle(held);
  EXPECT_EQ(0, locked.status);
  EXPECT_TRUE(EndsWith(locked.out, "Save db version fail.Execute Finished!")) << locked.out;
  EXPECT_EQ(before, ReadFile(path));
  ExpectNothingBeside(path);
}
#endif

// ---------------------------------------------------------------- 3. markers

// Two copies started together on a new client folder (a double-click too
// many), both killed at a random moment of their run (its statements take
// a few hundredths of a second, then comes the 2-second pause); then one
// run, as the user runs it again.  Every file ends in rollback-journal mode,
// upgraded, with nothing beside it.  (Before the fix, about one pair in
// three left the winner's file in WAL mode without its marker from the
// loser's failed open to the winner's end: 24 pairs miss that with a
// chance well under 1 in 1000.)
TEST(TwoCopies, StartedTogetherAndKilledAtRandomMomentsTheNextRunLeavesEveryFileInRollbackJournalMode) {
  const unsigned seed = testing_support::TestSeed();
  SCOPED_TRACE(testing_support::SeedTrace(seed));
  std::mt19937 rng(seed);
#if defined(_WIN32)
  constexpr int kRounds = 3, kPairs = 3;  // pairs at once, each on its own folder (Wine starts programs slowly)
#else
  constexpr int kRounds = 4, kPairs = 6;
#endif
  for (int round = 0; round < kRounds; round++) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<Child>> copies;
    std::vector<std::pair<double, int>> kills;  // when, which pair
    for (int p = 0; p < kPairs; p++) {
      dirs.push_back(std::make_unique<TempDir>());
      WriteFile(dirs.back()->File("NewArbitrage.dat"), "");
    }
    auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < kPairs; p++) {
      Child::Options options;
      options.cwd = dirs[static_cast<size_t>(p)]->path();
      for (int copy = 0; copy < 2; copy++) copies.push_back(std::make_unique<Child>(options));
      kills.push_back({std::uniform_real_distribution<double>(0.0, 2.3)(rng), p});
    }
    std::sort(kills.begin(), kills.end());
    for (const auto& k : kills) {
      double wait = k.first - Since(start);
      if (wait > 0) Sleep(wait);
      for (int copy = 0; copy < 2; copy++)
        copies[2 * static_cast<size_t>(k.second) + static_cast<size_t>(copy)]->Kill();
    }
    for (auto& c : copies) c->Wait();
    for (const auto& k : kills) {
      SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(k.first) + " s");
      const TempDir& dir = *dirs[static_cast<size_t>(k.second)];
      RunInProcess(dir, {});
      ExpectUpgraded(dir, k.first >= 1.9);  // the arbitrage stage comes after the 2-second pause
    }
    if (HasFailure()) return;
  }
}

// A file of the marker's name that is not the provider's own marker is
// never read as one, never removed, never overwritten: a client's WAL file
// beside it stays in WAL mode, a rollback-journal file beside it keeps its
// rollback journal (and SQLite's durable defaults for the run).
TEST(Marker, AFileOfTheMarkersNameThatIsNotOursIsLeftAloneAndSwitchesNothing) {
  const std::string whole = MarkerOfAKilledRun();
  const std::string strays[] = {
      "notes of the client's support\n",
      "",
      MarkerOfAKilledRun("0123456789ABCDEF0123456789ABCDEF"),  // not our token's form
      whole + "more\n",
      whole.substr(0, 40) + "x",
  };
  for (bool wal : {true, false}) {
    for (const std::string& stray : strays) {
      SCOPED_TRACE(std::string(wal ? "client's WAL file" : "rollback-journal file") + " beside [" + stray + "]");
      TempDir dir;
      std::string path = dir.File("veltodb.dat");
      {
        Db db(path);
        db.Exec("CREATE TABLE T(ID INTEGER PRIMARY KEY,V TEXT); INSERT INTO T VALUES(1,'one');");
        if (wal) db.Exec("PRAGMA journal_mode=WAL;");
      }
      WriteFile(MarkerPath(path), stray);
      {
        Conn c;
        ASSERT_EQ(0, c->Open(path.c_str(), 1, 2));
        EXPECT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(2,'two');"));
        if (!wal) {
          EXPECT_FALSE(Exists(path + "-wal"));  // not switched to WAL beside a file not ours
        }
      }
      EXPECT_EQ(stray, ReadFile(MarkerPath(path)));
      Db db(path);
      EXPECT_EQ(wal ? "wal" : "delete", db.Value("PRAGMA journal_mode;"));
      EXPECT_EQ("2", db.Value("SELECT count(*) FROM T;"));
    }
  }
}

// Markers of ours that a run left behind: beside a WAL file, whole, it
// switches the file back; beside a rollback-journal file (a run stopped
// before its switch or after its switch back), whole or torn (its writing
// cut short), it is stale and replaced.  Each time nothing is left.
TEST(Marker, OurOwnStaleMarkersAreCleanedUp) {
  const std::string whole = MarkerOfAKilledRun();
  struct Case {
    const char* name;
    bool wal;
    std::string marker;
    const char* after;
  } cases[] = {
      {"WAL file, whole marker", true, whole, "delete"},
      {"WAL file, torn marker", true, whole.substr(0, 100), "wal"},
      {"rollback file, whole marker", false, whole, "delete"},
      {"rollback file, torn marker", false, whole.substr(0, whole.size() - 7), "delete"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    std::string path = dir.File("veltodb.dat");
    {
      Db db(path);
      db.Exec("CREATE TABLE T(ID INTEGER PRIMARY KEY,V TEXT); INSERT INTO T VALUES(1,'one');");
      if (k.wal) db.Exec("PRAGMA journal_mode=WAL;");
    }
    WriteFile(MarkerPath(path), k.marker);
    {
      Conn c;
      ASSERT_EQ(0, c->Open(path.c_str(), 1, 2));
      EXPECT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(2,'two');"));
    }
    ExpectNothingBeside(path);
    Db db(path);
    EXPECT_EQ(k.after, db.Value("PRAGMA journal_mode;"));
    EXPECT_EQ("2", db.Value("SELECT count(*) FROM T;"));
  }
}

// ---------------------------------------------------------------- 4. UTF-16

// A database whose text encoding is UTF-16 (either byte order, in either
// journal mode) is refused: Open fails, the file stays byte for byte as it
// was with nothing made beside it, and the run reports every statement as
// failed, exactly as for a file it cannot open.  Both databases.
TEST(Refused, AUtf16DatabaseIsLeftByteIdenticalAndTheRunFailsAsForAnUnopenableFile) {
  TempDir unopenable;
  WriteFile(unopenable.File("veltodb.dat"), "not a database\n" + std::string(2000, 'x'));
  std::string expected_out = RunInProcess(unopenable, {}).out;
  ASSERT_TRUE(EndsWith(expected_out, "Save db version fail.Execute Finished!")) << expected_out;
  for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
    for (bool wal : {false, true}) {
      SCOPED_TRACE(std::string(encoding) + (wal ? ", WAL" : ", rollback journal"));
      TempDir dir;
      std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
      {
        Db db(config);
        db.Exec(std::string("PRAGMA encoding='") + encoding + "';");
        db.Exec(
            "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"
            "insert into verinfo values(0,40,'null');"
            "CREATE TABLE LISTS(NAME NVARCHAR(50)); INSERT INTO LISTS VALUES('\xe5\xa7\x94\xe6\x89\x98');");
        if (wal) db.Exec("PRAGMA journal_mode=WAL;");
        EXPECT_EQ(encoding, db.Value("PRAGMA encoding;"));
      }
      {
        Db db(arbitrage);
        db.Exec(std::string("PRAGMA encoding='") + encoding + "';");
        db.Exec("create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,2);");
        if (wal) db.Exec("PRAGMA journal_mode=WAL;");
      }
      std::string config_bytes = ReadFile(config), arbitrage_bytes = ReadFile(arbitrage);
      for (int flags : {2, 6}) {
        Conn c;
        EXPECT_NE(0, c->Open(config.c_str(), 1, flags));
        EXPECT_NE(0, c->ExecuteSql("update verinfo set dbversion=56;"));
      }
      testing_support::RunResult r = RunInProcess(dir, {});
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(expected_out, r.out);
      EXPECT_EQ(config_bytes, ReadFile(config));
      EXPECT_EQ(arbitrage_bytes, ReadFile(arbitrage));
      ExpectNothingBeside(config);
      ExpectNothingBeside(arbitrage);
    }
  }
}

// ---------------------------------------------------------------- 5. stored versions

// GetInt reads a column's value saturated to the range of int, as the
// argument saturates; SQLite converts text and NULL to a number as usual.
TEST(StoredVersion, GetIntSaturatesToTheIntRange) {
  TempDir dir;
  Conn c;
  ASSERT_EQ(0, c->Open(dir.File("any.dat").c_str(), 1, 6));
  DbResultSet* rs = nullptr;
  ASSERT_EQ(0, c->Query("select 4294967326, -4294967246, 10000000000.0, -1e10, '4294967326abc', NULL, '12abc', "
                        "'abc', 2147483647, -2147483648, 9223372036854775807, -9223372036854775808, 1e300, "
                        "56, -3, 7.9;",
                        &rs));
  ASSERT_NE(nullptr, rs);
  const int expected[] = {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, 0,  12, 0,
                          INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, 56, -3, 7};
  for (int i = 0; i < static_cast<int>(sizeof expected / sizeof expected[0]); i++) {
    EXPECT_EQ(expected[i], rs->GetInt(i)) << "column " << i;
  }
}

// A stored version beyond the int range reads as the range's nearest end:
// the version line shows it, and the steps that run are those of that
// starting version given as the argument.
TEST(StoredVersion, AVersionBeyondTheIntRangeReadsAsItsNearestEnd) {
  struct Case {
    const char* stored;
    const char* reads;
  } cases[] = {
      {"4294967326", "2147483647"},     // read as 30 before: 26 steps over a current database
      {"1e10", "2147483647"},           // 1410065408 before
      {"'4294967326x'", "2147483647"},  // text, as SQLite converts it
      {"-4294967246", "-2147483648"},   // read as 50 before: steps 50 to 55 only
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    TempDir stored, given;
    for (const TempDir* d : {&stored, &given}) {
      RunInProcess(*d, {"0"});
      Db db(d->File("veltodb.dat"));
      db.Exec(std::string("update verinfo set dbversion=") + k.stored + ";");
    }
    testing_support::RunResult read = RunInProcess(stored, {});
    testing_support::RunResult argument = RunInProcess(given, {k.reads});
    EXPECT_EQ(std::string("dbversion: ") + k.reads + ", product version: null" + argument.out, read.out);
    EXPECT_EQ(Dump(given.File("veltodb.dat")), Dump(stored.File("veltodb.dat")));
  }
}

// ---------------------------------------------------------------- 6. loading

void CopyExecutable(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
}

// For comparing paths in messages: one kind of slash, one case.
std::string Normalized(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return path;
}

// Without a provider beside the program, a library of that name in the
// current folder is never loaded, whatever the library search path says
// (an empty entry in LD_LIBRARY_PATH means the current folder; on Windows,
// PATH): the run fails with status 1 and the folder stays untouched.
TEST(Loader, OnlyTheProgramsOwnFolderIsLookedIn) {
  TempDir bin, work;
  std::string exe = bin.File(fs::path(testing_support::kUpgradeExe).filename().string());
  CopyExecutable(testing_support::kUpgradeExe, exe);
  WriteFile(work.File("veltodb.dll"), ReadFile(testing_support::kProviderLib));  // planted
#if defined(_WIN32)
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? std::string(";") + path : std::string();
  const std::string variables[] = {"PATH=" + work.path() + rest, "PATH=." + rest};
#else
  const std::string variables[] = {"LD_LIBRARY_PATH=:", "LD_LIBRARY_PATH=.", "LD_LIBRARY_PATH=" + work.path()};
#endif
  for (const std::string& variable : variables) {
    SCOPED_TRACE(variable);
    Child::Options options;
    options.exe = exe;
    options.cwd = work.path();
    options.args = {"0"};
    options.env = {variable};
    Child run(options);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(1, run.Wait());
    EXPECT_FALSE(Exists(work.File("veltodb.dat")));
  }
}

#if !defined(_WIN32)
// SQLite is compiled into the provider and the doctor: a libsqlite3.so.0
// planted in the client's folder never runs, even with LD_LIBRARY_PATH
// naming the current folder (an empty entry).  The planted library leaves a
// file when loaded; a program linked against libsqlite3.so.0 started the
// same way shows that it would be loaded, had they needed one.
TEST(Loader, ALibsqlite3PlantedInTheClientsFolderNeverRuns) {
  TempDir work;
  const std::string ran = work.File("planted-libsqlite3-ran");
  WriteFile(work.File("libsqlite3.so.0"), ReadFile(testing_support::kPlantedSqliteLib));
  struct Case {
    const char* name;
    const char* exe;
    std::vector<std::string> args;
    const char* says;  // in its standard output
    bool planted_runs;
  };
  const Case cases[] = {
      {"a program on a shared libsqlite3", testing_support::kNeedsSqliteExe, {}, "", true},
      {"veltodb-upgrade 0", testing_support::kUpgradeExe, {"0"}, "Execute Finished!", false},
      {"veltodb-doctor status", testing_support::kDoctorExe, {"status"}, "quick_check:      ok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(ran.c_str());
    Child::Options options;
    options.exe = c.exe;
    options.cwd = work.path();
    options.args = c.args;
    options.out = Child::Output::kPipe;
    options.env = {"LD_LIBRARY_PATH=:"};
    Child run(options);
    ASSERT_TRUE(run.started());
    std::string out = run.ReadThenClose(1 << 20);
    EXPECT_EQ(0, run.Wait()) << out;
    EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    EXPECT_EQ(c.planted_runs, Exists(ran));
  }
  EXPECT_EQ(std::to_string(ladder::kSchemaVersion),
            Db(work.File("veltodb.dat")).Value("select dbversion from verinfo;"));
}
#endif

// When the provider is missing or unusable, the one line on standard error
// names the full path tried and says why in words (never "%1").
TEST(Loader, TheMessageNamesTheFullPathTriedAndAReadableReason) {
  TempDir bin, work;
  std::string exe = bin.File(fs::path(testing_support::kUpgradeExe).filename().string());
  CopyExecutable(testing_support::kUpgradeExe, exe);
  std::string tried = "cannot load veltodb.dll from the program's folder: " + bin.File("veltodb.dll") + ": ";
  for (const char* content : {"", "text, not a library\n"}) {
    SCOPED_TRACE(*content == '\0' ? "missing" : "not a library");
    if (*content != '\0') WriteFile(bin.File("veltodb.dll"), content);
    auto r = RunExecutable(work.path(), {"0"}, exe);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    std::string err = Normalized(r.err);
    size_t at = err.find(Normalized(tried));
    ASSERT_NE(std::string::npos, at) << r.err;
    std::string reason = r.err.substr(at + tried.size());
    EXPECT_GT(reason.size(), 5u) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find('%')) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_TRUE(EndsWith(r.err, "\n"));
    EXPECT_FALSE(Exists(work.File("veltodb.dat")));
  }
}

}  // namespace
