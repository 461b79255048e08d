// A write-ahead log beside a database file that is not that file's own: one
// another database wrote (copied in with a file, left by a restore done by
// hand), beside a file whose header says rollback journal.  SQLite would
// replay it over the file's pages on open.  The tool keeps it aside under
// another name and upgrades the user's own rows, its console as ever; the
// doctor never opens the file with it, names it in its verdict and hands
// the folder over.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sqlite_file.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/paths.h"
#include "support/snapshot.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::ExeResult;
using testing_support::ReadFile;
using testing_support::RunExecutable;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

const char kConfig[] = "veltodb.dat";
const char kArbitrage[] = "NewArbitrage.dat";

// The file a folder starts with: for veltodb.dat the frozen v30 one, for
// NewArbitrage.dat one with a table of the user's only; each with the
// user's own table and row.
std::string UserFile(const std::string& name) {
  std::string base = name == kConfig ? testing_support::FrozenDatabase(30)
                                     : testing_support::DatabaseBytes([](Db& db) { db.Exec("CREATE TABLE t(x)"); });
  TempDir scratch;
  const std::string path = scratch.File("user.dat");
  WriteFile(path, base);
  {
    Db db(path);
    db.Exec("CREATE TABLE MyNotes(n TEXT); INSERT INTO MyNotes VALUES('mine');");
  }
  return ReadFile(path);
}

// Another database's log that would change the user's rows: the same file
// in another folder, switched to WAL mode, with committed frames that
// rewrite the user's row and add one, read while its writer still has it
// open (a close would fold it in).  Its -shm file in `*shm`.
std::string OtherDatabasesLog(const std::string& user_file, std::string* shm) {
  TempDir other;
  const std::string path = other.File("other.dat");
  WriteFile(path, user_file);
  Db db(path);
  EXPECT_EQ(db.Value("PRAGMA journal_mode=WAL"), "wal");
  db.Exec("PRAGMA wal_autocheckpoint=0");
  db.Exec("UPDATE MyNotes SET n='theirs'; INSERT INTO MyNotes VALUES('theirs too');");
  *shm = fs::exists(path + "-shm") ? ReadFile(path + "-shm") : std::string();
  return ReadFile(path + "-wal");
}

std::vector<std::string> Notes(const std::string& path) {
  // Opened through a copy: the test's own look must not replay anything.
  TempDir scratch;
  const std::string copy = scratch.File("look.dat");
  WriteFile(copy, ReadFile(path));
  Db db(copy);
  return db.Rows("SELECT n FROM MyNotes ORDER BY rowid");
}

// The built doctor in `folder`'s parent, as another program.
ExeResult Doctor(const std::vector<std::string>& args) {
  TempDir cwd;
  return RunExecutable(cwd.path(), args, testing_support::kDoctorExe);
}

std::vector<std::string> Named(const std::string& dir, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(part) != std::string::npos) found.push_back(n);
  }
  return found;
}

class StrayLog : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(BothDatabases, StrayLog, ::testing::Values(kConfig, kArbitrage),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == kConfig ? "Configuration" : "Arbitrage";
                         });

// The real tool, beside a folder without the log: the same console bytes,
// the user's rows upgraded, the log kept whole under the first free name
// (a file already holding the first name is left as it is), its -shm with
// it, nothing left where SQLite looks for a log.
TEST_P(StrayLog, TheToolKeepsTheLogAsideAndUpgradesTheUsersRows) {
  const std::string name = GetParam();
  const std::string user = UserFile(name);
  std::string shm;
  const std::string log = OtherDatabasesLog(user, &shm);
  ASSERT_GT(log.size(), platform::kWalHeaderBytes);

  TempDir plain, dir;
  WriteFile(plain.File(name), user);
  WriteFile(dir.File(name), user);
  WriteFile(dir.File(name + "-wal"), log);
  if (!shm.empty()) WriteFile(dir.File(name + "-shm"), shm);
  const std::string earlier = "kept by an earlier run";
  WriteFile(dir.File(name + "-wal.stray"), earlier);

  ExeResult expected = RunExecutable(plain.path(), {});
  ExeResult r = RunExecutable(dir.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.raw_out, expected.raw_out);
  EXPECT_EQ(r.err, expected.err);

  EXPECT_EQ(Notes(dir.File(name)), std::vector<std::string>{"mine"});
  EXPECT_EQ(Notes(dir.File(name)), Notes(plain.File(name)));
  EXPECT_FALSE(fs::exists(dir.File(name + "-wal")));
  EXPECT_FALSE(fs::exists(dir.File(name + "-shm")));
  EXPECT_EQ(ReadFile(dir.File(name + "-wal.stray")), earlier);
  ASSERT_TRUE(fs::exists(dir.File(name + "-wal.stray.2")));
  EXPECT_EQ(ReadFile(dir.File(name + "-wal.stray.2")), log);
  if (!shm.empty()) {
    EXPECT_EQ(ReadFile(dir.File(name + "-shm.stray.2")), shm);
  }
}

// A program that opened the file while the log lay beside it reads the
// log now (it holds the log's -shm): the tool waits for it as for any
// program that holds the file, then leaves every file as it is.
TEST(StrayLogHeld, ALogAProgramHasOpenIsLeftWhereItIs) {
  const std::string user = UserFile(kConfig);
  std::string shm;
  const std::string log = OtherDatabasesLog(user, &shm);
  TempDir dir;
  WriteFile(dir.File(kConfig), user);
  WriteFile(dir.File(std::string(kConfig) + "-wal"), log);
  testing_support::Holder reader(dir.File(kConfig), "SELECT count(*) FROM MyNotes;");
  ASSERT_TRUE(reader.holding());
  const auto before = testing_support::Take(dir.path());
  ExeResult r = RunExecutable(dir.path(), {});
  EXPECT_EQ(r.status, 0);
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  EXPECT_TRUE(Named(dir.path(), ".stray").empty());
}

// The doctor's every command on such a folder: status names the log in
// its verdict and hands the folder over; upgrade, repair and restore
// --force refuse, changing nothing; verify and backup read the file
// without the log (the backup holds the user's rows).  Nothing replays it.
TEST_P(StrayLog, TheDoctorHandsTheFolderOverAndReplaysNothing) {
  const std::string name = GetParam();
  const std::string user = UserFile(name);
  std::string shm;
  const std::string log = OtherDatabasesLog(user, &shm);
  TempDir dir;
  WriteFile(dir.File(name), user);
  if (name != kConfig) WriteFile(dir.File(kConfig), testing_support::FrozenDatabase(30));
  // A backup of the user's own file, taken before the log came.
  ExeResult backup = Doctor({"backup", dir.path()});
  ASSERT_EQ(backup.status, 0) << backup.err;
  std::vector<std::string> bak = Named(dir.path(), name + ".v");
  bak.erase(std::remove_if(bak.begin(), bak.end(),
                           [](const std::string& n) { return n.size() < 4 || n.substr(n.size() - 4) != ".bak"; }),
            bak.end());
  ASSERT_EQ(bak.size(), 1u);
  const std::string backup_file = dir.File(bak[0]);
  WriteFile(dir.File(name + "-wal"), log);
  const auto before = testing_support::Take(dir.path());

  ExeResult status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(status.status, 0) << status.err;
  json s = json::parse(status.out);
  EXPECT_EQ(s["verdict"]["code"], "stray-log");
  EXPECT_EQ(s["verdict"]["action"], "hand the folder to support");
  EXPECT_NE(s["verdict"]["text"].get<std::string>().find(name + "-wal"), std::string::npos);
  for (const json& d : s["databases"]) {
    if (d["name"] == name) {
      EXPECT_EQ(d["beside"]["stray_log"], true);
    }
  }

  ExeResult upgrade = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(upgrade.status, 2) << upgrade.out;
  json u = json::parse(upgrade.out);
  EXPECT_EQ(u["verdict"]["code"], "stray-log");
  EXPECT_EQ(u["verdict"]["action"], "hand the folder to support");

  ExeResult repair = Doctor({"repair", dir.path()});
  EXPECT_EQ(repair.status, 2) << repair.out;
  EXPECT_NE(repair.err.find(name + "-wal"), std::string::npos) << repair.err;

  ExeResult restore = Doctor({"restore", backup_file, dir.path(), "--force"});
  EXPECT_EQ(restore.status, 2) << restore.out;
  EXPECT_NE(restore.err.find(name + "-wal"), std::string::npos) << restore.err;

  ExeResult verify = Doctor({"verify", dir.path()});
  EXPECT_NE(verify.status, 2) << verify.err;
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));

  TempDir elsewhere;
  ExeResult second = Doctor({"backup", dir.path(), "--to", elsewhere.path()});
  ASSERT_EQ(second.status, 0) << second.err;
  std::vector<std::string> copies = Named(elsewhere.path(), name + ".v");
  bool checked = false;
  for (const std::string& c : copies) {
    if (c.size() < 4 || c.substr(c.size() - 4) != ".bak") continue;
    EXPECT_EQ(Notes(elsewhere.File(c)), std::vector<std::string>{"mine"});
    checked = true;
  }
  EXPECT_TRUE(checked);
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
}

// What is a stray log and what is not, by the one rule the provider and
// the doctor share, on real files: only a log with something to replay
// beside a whole header that says rollback journal.
TEST(StrayLogRule, OnlyALogWithFramesBesideARollbackJournalHeader) {
  const std::string user = UserFile(kArbitrage);
  std::string shm;
  const std::string log = OtherDatabasesLog(user, &shm);
  std::string wal_file;  // a file in WAL mode, its header saying so
  {
    TempDir scratch;
    const std::string path = scratch.File("wal.dat");
    WriteFile(path, user);
    Db db(path);
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA wal_autocheckpoint=0");
    db.Exec("INSERT INTO MyNotes VALUES('its own')");
    wal_file = ReadFile(path);
  }
  struct Case {
    const char* what;
    std::string file, log;
    bool stray;
  } cases[] = {
      {"another database's log beside a rollback-journal file", user, log, true},
      {"the log of a file in WAL mode", wal_file, log, false},
      {"an empty log", user, "", false},
      {"a log shorter than its header", user, log.substr(0, 20), false},
      {"a log header without a whole frame", user, log.substr(0, platform::kWalHeaderBytes + 100), false},
      {"bytes that are no log", user, std::string(log.size(), 'x'), false},
      {"a new, empty database file", "", log, false},
      {"a file too short for a header", user.substr(0, 60), log, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("some.dat");
    WriteFile(path, c.file);
    WriteFile(path + "-wal", c.log);
    EXPECT_EQ(platform::HasStrayLog(path), c.stray);
    std::string kept;
    EXPECT_EQ(platform::SetStrayLogAside(path, &kept),
              c.stray ? platform::StrayLog::kSetAside : platform::StrayLog::kNone);
    EXPECT_EQ(fs::exists(path + "-wal"), !c.stray);
    if (c.stray) {
      EXPECT_EQ(ReadFile(kept), c.log);
    }
    EXPECT_EQ(ReadFile(path), c.file);
  }
}

}  // namespace
