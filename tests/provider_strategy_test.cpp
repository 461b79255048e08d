// The provider's commit strategy seen from outside: who may use the file
// while a connection has it, its journal mode, the files beside it, and the
// bound on waiting for locks held by others.
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fixtures.h"
#include "support/marker.h"
#include "veltodb.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Conn = testing_support::ProviderConnection;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The file format's write and read versions (header bytes 18 and 19): 1 for
// a rollback journal, 2 for WAL.
std::string FormatVersions(const std::string& path) {
  std::string bytes = ReadFile(path);
  if (bytes.size() < 20) return "none";
  return std::to_string(bytes[18]) + std::to_string(bytes[19]);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// From Open until its transaction commits the connection holds the file
// alone, in its own rollback-journal mode; right after the commit the
// client may read and write it again, before Close.
TEST(ProviderStrategy, HeldAloneFromOpenUntilTheCommitThenFreeInItsOwnJournalMode) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  Conn c;
  ASSERT_EQ(0, c->Open(path.c_str(), 1, 6));
  auto others_write = [&path] {
    sqlite3* other = nullptr;
    int rc = sqlite3_open(path.c_str(), &other);
    if (rc == SQLITE_OK) rc = sqlite3_exec(other, "CREATE TABLE IF NOT EXISTS C(X);", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return rc;
  };
  // Nobody else touches a file in the middle of an upgrade, from Open on.
  EXPECT_EQ(SQLITE_BUSY, others_write());
  ASSERT_EQ(0, c->ExecuteSql("BEGIN;"));
  ASSERT_EQ(0, c->ExecuteSql("CREATE TABLE T(ID INTEGER PRIMARY KEY,V TEXT);"));
  ASSERT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(1,'one');"));
  for (const char* suffix : {"-wal", "-shm", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  EXPECT_EQ(SQLITE_BUSY, others_write());
  ASSERT_EQ(0, c->ExecuteSql("COMMIT;"));
  EXPECT_EQ(SQLITE_OK, others_write());   // free at once, the connection still open
  EXPECT_EQ("11", FormatVersions(path));  // never switched to WAL
  for (const char* suffix : {"-wal", "-shm", "-journal", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  c.Close();
  Db db(path);
  EXPECT_EQ("1|one", db.Value("SELECT * FROM T;"));
  EXPECT_EQ("delete", db.Value("PRAGMA journal_mode;"));
}

// A transaction not committed leaves nothing: closed without its commit, or
// stopped (the journal left as a kill leaves it), the file reads as before.
TEST(ProviderStrategy, ATransactionNotCommittedLeavesTheFileAsItWas) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "stopped" : "closed without commit");
    TempDir dir;
    std::string path = dir.File("veltodb.dat");
    {
      Db db(path);
      db.Exec("CREATE TABLE T(ID INTEGER PRIMARY KEY,V TEXT); INSERT INTO T VALUES(1,'one');");
    }
    const std::string before = ReadFile(path);
    Conn c;
    ASSERT_EQ(0, c->Open(path.c_str(), 1, 2));
    ASSERT_EQ(0, c->ExecuteSql("BEGIN;"));
    ASSERT_EQ(0, c->ExecuteSql("DELETE FROM T;"));
    ASSERT_EQ(0, c->ExecuteSql("CREATE TABLE U(X);"));
    // A big statement, so that pages go to the file before the commit.
    ASSERT_EQ(0, c->ExecuteSql("CREATE TABLE BIG(D BLOB);"));
    ASSERT_EQ(0, c->ExecuteSql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<3000) "
                               "INSERT INTO BIG SELECT zeroblob(4000) FROM n;"));
    if (killed) {
      // What a kill leaves: the file and its hot journal as they are now.
      TempDir copy;
      WriteFile(copy.File("veltodb.dat"), ReadFile(path));
      ASSERT_TRUE(Exists(path + "-journal"));
      WriteFile(copy.File("veltodb.dat-journal"), ReadFile(path + "-journal"));
      c.Close();
      Db db(copy.File("veltodb.dat"));
      EXPECT_EQ("1|one", db.Value("SELECT * FROM T;"));
      EXPECT_EQ("0", db.Value("SELECT count(*) FROM sqlite_master WHERE name IN ('U','BIG');"));
    } else {
      c.Close();
      EXPECT_EQ(before, ReadFile(path));
    }
  }
}

// A file keeps the journal mode it had: a rollback journal stays one, a
// client's WAL file stays in WAL mode, and a file that an earlier build's
// killed run left in WAL mode (its marker beside it) gets its rollback
// journal back at Open, with the stale files beside it removed.
TEST(ProviderStrategy, AFileKeepsItsJournalModeAndOneLeftInWalByAnEarlierBuildIsPutBack) {
  struct Case {
    const char* name;
    bool wal;
    bool marker;
    const char* after;
  } cases[] = {
      {"rollback journal", false, false, "delete"},
      {"client's WAL", true, false, "wal"},
      {"left in WAL by a killed run", true, true, "delete"},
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
    if (k.marker) {
      WriteFile(path + "-upgrading", testing_support::MarkerOfAKilledRun());
      WriteFile(path + "-shm", std::string(32768, '\0'));  // left by a reader of the WAL file
    }
    {
      Conn c;
      ASSERT_EQ(0, c->Open(path.c_str(), 1, 2));
      EXPECT_FALSE(Exists(path + "-upgrading"));
      EXPECT_EQ(0, c->ExecuteSql("BEGIN;"));
      EXPECT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(2,'two');"));
      EXPECT_EQ(0, c->ExecuteSql("COMMIT;"));
    }
    EXPECT_EQ(k.wal && !k.marker ? "22" : "11", FormatVersions(path));
    for (const char* suffix : {"-wal", "-shm", "-journal", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
    Db db(path);
    EXPECT_EQ(k.after, db.Value("PRAGMA journal_mode;"));
    EXPECT_EQ("2", db.Value("SELECT count(*) FROM T;"));
  }
}

TEST(ProviderStrategy, AFileThatFailsToOpenGetsNothingBesideIt) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  WriteFile(path, "settings, not a database\n" + std::string(2000, 's'));
  Conn c;
  EXPECT_NE(0, c->Open(path.c_str(), 1, 2));
  EXPECT_NE(0, c->Open(path.c_str(), 1, 6));
  c.Close();
  for (const char* suffix : {"-wal", "-shm", "-journal", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
}

// A database that another connection holds: Open waits, but a connection
// waits at most about 2 seconds over its whole life, so the second Open of
// the tool fails at once; the file is left as it was.  A new connection
// has its own bound, and a lock released while Open waits lets it through.
// A new, empty file that another program is about to write: Open cannot
// take its lock, fails within the bound (holding nothing while it waits,
// so that writer is never stuck) and the file stays empty, with nothing of
// ours beside it.
TEST(ProviderStrategy, AnEmptyFileHeldByAnotherProgramFailsOpenAndStaysEmpty) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  WriteFile(path, "");
  Db other(path);
  other.Exec("BEGIN IMMEDIATE;");
  Conn c;
  EXPECT_EQ(SQLITE_BUSY, c->Open(path.c_str(), 1, 2) & 0xff);
  c.Close();
  EXPECT_EQ("", ReadFile(path));
  // (The -journal beside it is the other program's.)
  for (const char* suffix : {"-wal", "-shm", "-upgrading"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  other.Exec("ROLLBACK;");
}

TEST(ProviderStrategy, WaitingForALockIsBoundedOverTheConnectionsWholeLife) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  Db other(path);
  other.Exec("CREATE TABLE T(ID INTEGER PRIMARY KEY); INSERT INTO T VALUES(1);");
  other.Exec("BEGIN EXCLUSIVE;");
  std::string before = ReadFile(path);
  {
    Conn c;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SQLITE_BUSY, c->Open(path.c_str(), 1, 2) & 0xff);
    double first = Since(start);
    EXPECT_GE(first, 1.9);
    // The wait is the connection's, once: its spent budget fails the second
    // open at once (LockWait.PausesAtRandomWithinTheBudgetAndThenGivesUp).
    EXPECT_NE(0, c->Open(path.c_str(), 1, 6));
    EXPECT_NE(0, c->ExecuteSql("INSERT INTO T VALUES(2);"));
  }
  EXPECT_EQ(before, ReadFile(path));
  EXPECT_FALSE(Exists(path + "-upgrading"));

  std::thread client([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("COMMIT;");
  });
  Conn c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, c->Open(path.c_str(), 1, 2));
  client.join();
  EXPECT_GE(Since(start), 0.25);
  EXPECT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(2);"));
}

}  // namespace
