// What guards a client's files around an upgrade: every backup comes back
// page for page whatever the file held, restore decides by content and
// waits for locks as long as it says, and the doctor's upgrade never takes
// another program's lock for damage nor puts a backup over another
// program's write.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/backup.h"
#include "doctor/cli.h"
#include "ladder/ladder.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/paths.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::ExeResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::Doctor;
using testing_support::DoctorResult;

using testing_support::DatabaseBytes;
using testing_support::FrozenDatabase;

namespace {

namespace fs = std::filesystem;

// The built doctor, as another program (its locks are another process's).
[[maybe_unused]] DoctorResult BuiltDoctor(const std::vector<std::string>& args,
                                          const std::string& exe = testing_support::kDoctorExe) {
  TempDir cwd;
  ExeResult e = testing_support::RunExecutable(cwd.path(), args, exe);
  DoctorResult r;
  r.status = e.status;
  r.out = e.out;
  r.err = e.err;
  return r;
}

// Two database files hold the same pages: a copy through SQLite's backup
// API rewrites only SQLite's counters in the header (and the journal mode).
void ExpectSamePages(const std::string& expected, const std::string& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); i++) {
    bool counter = i == 18 || i == 19 || (i >= 24 && i < 28) || (i >= 40 && i < 44) || (i >= 92 && i < 100);
    if (!counter && expected[i] != actual[i]) {
      ADD_FAILURE() << "byte " << i << " differs";
      return;
    }
  }
}

bool AnyNamed(const std::string& dir, const std::string& part) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(part) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------- every backup restorable

// Each kind of file a client folder can hold is backed up with its
// identity and comes back page for page: alone, as a set, without --force
// while the file is as it was backed up, with --force after a change.
TEST(DoctorBackupIdentity, EveryKindOfFileComesBackPageForPage) {
  struct Kind {
    std::string label, name, bytes;
    json version;  // what the identity records
  };
  std::vector<Kind> kinds;
  for (int v : {11, 30, 48, 56}) {
    kinds.push_back(
        {"frozen v" + std::to_string(v), "veltodb.dat", FrozenDatabase(v), v == 11 ? json(nullptr) : json(v)});
  }
  kinds.push_back({"an empty veltodb.dat", "veltodb.dat", "", nullptr});
  kinds.push_back({"an empty NewArbitrage.dat", "NewArbitrage.dat", "", nullptr});
  kinds.push_back({"a never-stamped NewArbitrage.dat", "NewArbitrage.dat", DatabaseBytes([](Db& db) {
                     db.Exec("create table ArLegOrder(id integer); create table arorder(id integer);");
                   }),
                   nullptr});
  kinds.push_back({"NewArbitrage.dat at 0", "NewArbitrage.dat", DatabaseBytes([](Db& db) {
                     db.Exec(
                         "create table verInfo(idx integer PRIMARY KEY,ver integer);"
                         "insert into verInfo values(0,0);");
                   }),
                   0});
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.label);
    for (bool set : {false, true}) {
      SCOPED_TRACE(set ? "--set" : "one file");
      TempDir dir;
      const std::string target = dir.File(k.name);
      WriteFile(target, k.bytes);
      DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
      ASSERT_EQ(0, backup.status) << backup.err;
      json made = backup.Json()["backups"];
      ASSERT_EQ(1u, made.size());
      const std::string copy = made[0]["path"];
      EXPECT_EQ(k.version, made[0]["version"]);
      EXPECT_NE(std::string::npos,
                copy.find(k.name + ".v" +
                          (k.version.is_null() ? std::string("none") : std::to_string(k.version.get<int>())) + "."))
          << copy;
      json id = json::parse(ReadFile(copy + ".identity"), nullptr, false);
      EXPECT_EQ(k.name, id["database"]);
      EXPECT_EQ(k.version, id["version"]);
      EXPECT_EQ(64u, id["content_sha256"].get<std::string>().size());
      EXPECT_FALSE(AnyNamed(dir.path(), ".partial"));

      std::vector<std::string> restore = {"restore", copy, dir.path()};
      if (set) restore.push_back("--set");
      // As it was backed up: restored without --force.
      DoctorResult same = Doctor(restore);
      EXPECT_EQ(0, same.status) << same.err;
      ExpectSamePages(k.bytes, ReadFile(target));
      // Changed since: only with --force, then page for page.
      Db(target).Exec("create table mine(x integer); insert into mine values(1);");
      DoctorResult refused = Doctor(restore);
      EXPECT_EQ(2, refused.status);
      EXPECT_NE(std::string::npos, refused.err.find("changed after the backup was taken")) << refused.err;
      restore.push_back("--force");
      DoctorResult forced = Doctor(restore);
      ASSERT_EQ(0, forced.status) << forced.err;
      ExpectSamePages(k.bytes, ReadFile(target));
    }
  }
}

// A backup whose content is no longer what its identity records is not
// restored; a backup of an earlier build, without identity, still is.
// The content hash is SHA-256 (FIPS 180-4's examples), at every split of
// whole blocks and tails, whichever way the processor computes it.
TEST(DoctorBackupIdentity, TheContentHashIsSha256) {
  const std::string million(1000000, 'a');
  const struct {
    std::string text;
    const char* hex;
  } known[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // With the processor's SHA rounds where it has them, and with the
  // portable rounds every other processor runs.
  for (bool instructions : {true, false}) {
    doctor::UseShaInstructions(instructions);
    for (const auto& k : known) {
      EXPECT_EQ(k.hex, doctor::Sha256Hex(reinterpret_cast<const unsigned char*>(k.text.data()), k.text.size()))
          << k.text.size() << " bytes, processor's rounds " << instructions;
    }
  }
  doctor::UseShaInstructions(true);
  // A database image's hash leaves its header's counters out and covers
  // every other byte.
  std::string image(size_t{4096} * 3, '\x5a');
  const std::string base = doctor::ImageHash(reinterpret_cast<const unsigned char*>(image.data()), image.size());
  for (size_t at : {24, 41, 95}) {
    std::string other = image;
    other[at] = '\x01';
    EXPECT_EQ(base, doctor::ImageHash(reinterpret_cast<const unsigned char*>(other.data()), other.size())) << at;
  }
  for (size_t at : {0, 28, 100, 4095, 4096 * 3 - 1}) {
    std::string other = image;
    other[at] = '\x01';
    EXPECT_NE(base, doctor::ImageHash(reinterpret_cast<const unsigned char*>(other.data()), other.size())) << at;
  }
}

TEST(DoctorBackupIdentity, TheIdentityIsCheckedAndOldBackupsStillRestore) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, backup.status) << backup.err;
  const std::string copy = backup.Json()["backups"][0]["path"];
  Db(dir.File("veltodb.dat")).Exec("delete from lists");

  fs::copy_file(copy, dir.File("old.bak"));
  Db(copy).Exec("delete from listcolumns");
  DoctorResult changed = Doctor({"restore", copy, dir.path(), "--force"});
  EXPECT_EQ(2, changed.status);
  EXPECT_NE(std::string::npos, changed.err.find("is not the one its identity")) << changed.err;

  // An earlier build's backup: its name and its tables tell what it is.
  const std::string old = dir.File("veltodb.dat.v30.20200101T000000.bak");
  fs::rename(dir.File("old.bak"), old);
  DoctorResult restored = Doctor({"restore", old, dir.path(), "--force"});
  EXPECT_EQ(0, restored.status) << restored.err;
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
}

// A backup with no stored version set over a file that has one would lose
// the versions between: never without --force.
TEST(DoctorRestore, ABackupWithoutVersionOverAVersionedFileNeedsForce) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(11));
  DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, backup.status) << backup.err;
  const std::string copy = backup.Json()["backups"][0]["path"];
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(56));
  const std::string current = ReadFile(dir.File("veltodb.dat"));
  for (bool set : {false, true}) {
    std::vector<std::string> args = {"restore", copy, dir.path()};
    if (set) args.push_back("--set");
    DoctorResult r = Doctor(args);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("at version 56, newer than the backup's none: give --force")) << r.err;
    EXPECT_EQ(current, ReadFile(dir.File("veltodb.dat")));
  }
  // Any stored version is newer than none, 0 too.
  Db(dir.File("veltodb.dat")).Exec("update verinfo set dbversion=0");
  DoctorResult zero = Doctor({"restore", copy, dir.path()});
  EXPECT_EQ(2, zero.status);
  EXPECT_NE(std::string::npos, zero.err.find("at version 0, newer than the backup's none: give --force")) << zero.err;
}

// Whether the file changed after the backup is told by its content: a
// clock set back or forward changes nothing.
TEST(DoctorRestore, ChangedMeansTheContentNeverTheFileTimes) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, backup.status) << backup.err;
  const std::string copy = backup.Json()["backups"][0]["path"];
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
  const auto future = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365);

  // A trader's new order, written while the clock was set back.
  Db(dir.File("veltodb.dat")).Exec("create table orders(id integer); insert into orders values(42);");
  fs::last_write_time(dir.File("veltodb.dat"), past);
  DoctorResult refused = Doctor({"restore", copy, dir.path()});
  EXPECT_EQ(2, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("changed after the backup was taken")) << refused.err;
  EXPECT_EQ("42", Db(dir.File("veltodb.dat")).Value("select id from orders"));

  // The same content as the backup, with a time after it: restored.
  Db(dir.File("veltodb.dat")).Exec("drop table orders;");
  DoctorResult put = Doctor({"restore", copy, dir.path(), "--force"});
  ASSERT_EQ(0, put.status) << put.err;
  fs::last_write_time(dir.File("veltodb.dat"), future);
  DoctorResult again = Doctor({"restore", copy, dir.path()});
  EXPECT_EQ(0, again.status) << again.err;
}

// A reader that holds the file for a second: restore waits through it, as
// long as the wait it names.
TEST(DoctorRestore, WaitsThroughAOneSecondReadLock) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, backup.status) << backup.err;
  const std::string copy = backup.Json()["backups"][0]["path"];
  Db(dir.File("veltodb.dat")).Exec("delete from lists");

  testing_support::Holder reader(dir.File("veltodb.dat"), "BEGIN; SELECT count(*) FROM sqlite_master;");
  ASSERT_TRUE(reader.holding());
  std::thread release([&reader] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reader.Release();
  });
  DoctorResult r = Doctor({"restore", copy, dir.path(), "--force"});
  release.join();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
}

// A restore told what content the file must still have puts nothing over
// a file written since: the guard upgrade sets after its run.
TEST(DoctorRestore, NothingIsPutOverAWriteMadeSinceTheFileWasJudged) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  doctor::BackupResult made = doctor::MakeBackup(dir.path(), dir.path());
  ASSERT_TRUE(made.ok()) << made.detail.Line();
  std::string judged;
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec("delete from lists");
    ASSERT_TRUE(doctor::ContentHash(db.handle(), &judged));
  }
  Db(dir.File("veltodb.dat")).Exec("create table client_row(x integer); insert into client_row values(7);");
  const std::string written = ReadFile(dir.File("veltodb.dat"));

  doctor::RestoreRequest request;
  request.folder = dir.path();
  request.backup = made.made[0].copy;
  request.force = true;
  request.expected_config = judged;
  doctor::RestoreResult r = doctor::RestoreFile(request);
  EXPECT_EQ(doctor::RestoreProblem::kReplace, r.problem);
  EXPECT_EQ(doctor::ReplaceProblem::kChangedSince, r.replace);
  EXPECT_EQ(written, ReadFile(dir.File("veltodb.dat")));
  EXPECT_FALSE(AnyNamed(dir.path(), ".replaced."));
  EXPECT_FALSE(AnyNamed(dir.path(), ".restoring."));

  // The content judged: restored.
  {
    Db db(dir.File("veltodb.dat"));
    ASSERT_TRUE(doctor::ContentHash(db.handle(), &request.expected_config));
  }
  r = doctor::RestoreFile(request);
  EXPECT_TRUE(r.ok()) << r.detail.Line();
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
}

// What a backup stopped part way leaves is named by status and removed by
// the next backup; it never stands under a backup's name.
TEST(DoctorBackup, LeftoversOfAStoppedBackupAreNamedThenCleaned) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  const std::string stopped = dir.File("veltodb.dat.v30.20200101T000000.bak");
  const std::vector<std::string> leftovers = {stopped + ".partial", stopped + ".partial-journal",
                                              dir.File("NewArbitrage.dat.v6.20200101T000000.bak.identity")};
  for (const std::string& f : leftovers) WriteFile(f, "stopped");
  const std::string kept = dir.File("NewArbitrage.dat.v5.20190101T000000.bak");
  WriteFile(kept, "a backup of its own");
  WriteFile(kept + ".identity", "{}");

  DoctorResult status = Doctor({"status", dir.path(), "--json"});
  std::vector<std::string> named = status.Json()["backup_leftovers"];
  std::vector<std::string> expected = leftovers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, named);
  EXPECT_NE(std::string::npos, Doctor({"status", dir.path()}).out.find("Left by a stopped backup")) << status.out;

  DoctorResult backup = Doctor({"backup", dir.path()});
  ASSERT_EQ(0, backup.status) << backup.err;
  for (const std::string& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(kept + ".identity"));
  EXPECT_EQ(json::array(), Doctor({"status", dir.path(), "--json"}).Json()["backup_leftovers"]);
}

// ---------------------------------------------------------------- another program after the run

#if !defined(_WIN32)

// Another program at work on the client's files, from the moment the
// upgrade has committed both until it is stopped.
class Neighbour {
 public:
  enum class Kind {
    kClientWrites,  // a row written every few milliseconds
    kScanner,       // a read held 50-100 ms, again and again
    kFlickering,    // an exclusive lock 30 ms on, 30 ms off
  };
  // Made before the run: it touches the files only once both have been
  // committed to since (their change counters moved), and never before, so
  // that what the doctor looks at first is theirs alone.
  Neighbour(const TempDir& dir, Kind kind)
      : dir_(dir),
        kind_(kind),
        config_counter_(Counter(dir.File("veltodb.dat"))),
        arbitrage_counter_(Counter(dir.File("NewArbitrage.dat"))) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Neighbour() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool started() const { return started_; }
  int rows() const { return rows_; }

 private:
  static bool Ok(int rc) { return rc == SQLITE_OK; }
  // The change counter in a database's header, read as plain bytes: no
  // lock of SQLite's is taken, so the doctor never finds the file held.
  static std::string Counter(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    char bytes[4] = {0, 0, 0, 0};
    in.seekg(24);
    in.read(bytes, sizeof bytes);
    return in.gcount() == sizeof bytes ? std::string(bytes, sizeof bytes) : std::string();
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  static std::string Value(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      v = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return v;
  }
  void Run() {
    while (!stop_ && (Counter(dir_.File("veltodb.dat")) == config_counter_ ||
                      Counter(dir_.File("NewArbitrage.dat")) == arbitrage_counter_)) {
      Sleep(2);
    }
    sqlite3 *config = nullptr, *arbitrage = nullptr;
    sqlite3_open(dir_.File("veltodb.dat").c_str(), &config);
    sqlite3_open(dir_.File("NewArbitrage.dat").c_str(), &arbitrage);
    const std::string target = std::to_string(ladder::kSchemaVersion);
    const std::string arbitrage_target = std::to_string(arbitrage::kSchemaVersion);
    while (!stop_ && !(Value(config, "select dbversion from verinfo") == target &&
                       Value(arbitrage, "select ver from verInfo where idx=0") == arbitrage_target)) {
      Sleep(2);
    }
    started_ = !stop_;
    unsigned n = 0;
    while (!stop_) {
      n++;
      switch (kind_) {
        case Kind::kClientWrites:
          if (Ok(sqlite3_exec(config, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr))) {
            bool wrote = Ok(sqlite3_exec(config, "insert into client_rows values(1);", nullptr, nullptr, nullptr));
            if (Ok(sqlite3_exec(config, "COMMIT;", nullptr, nullptr, nullptr)) && wrote) rows_++;
            if (!sqlite3_get_autocommit(config)) sqlite3_exec(config, "ROLLBACK;", nullptr, nullptr, nullptr);
          }
          Sleep(4);
          break;
        case Kind::kScanner:
          for (sqlite3* db : {config, arbitrage})
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
          Sleep(50 + static_cast<int>(n % 51));
          for (sqlite3* db : {config, arbitrage}) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
          Sleep(5);
          break;
        case Kind::kFlickering:
          for (sqlite3* db : {config, arbitrage}) sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
          Sleep(30);
          for (sqlite3* db : {config, arbitrage}) {
            if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
          }
          Sleep(30);
          break;
      }
    }
    sqlite3_close(config);
    sqlite3_close(arbitrage);
  }

  const TempDir& dir_;
  Kind kind_;
  const std::string config_counter_, arbitrage_counter_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<int> rows_{0};
  std::thread thread_;
};

// A complete upgrade with another program at the files right after it:
// never put back, never called damaged, nothing of that program's lost.
TEST(DoctorGuard, AnotherProgramAtTheFilesAfterTheRunIsNoDamage) {
  struct Case {
    const char* name;
    Neighbour::Kind kind;
  };
  const Case cases[] = {{"a client writing right after the commit", Neighbour::Kind::kClientWrites},
                        {"a scanner holding reads after the run", Neighbour::Kind::kScanner},
                        {"a lock that comes and goes", Neighbour::Kind::kFlickering}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
    Db(dir.File("veltodb.dat")).Exec("create table client_rows(x integer);");
    WriteFile(dir.File("NewArbitrage.dat"), DatabaseBytes([](Db& db) {
                db.Exec(
                    "create table verInfo(idx integer PRIMARY KEY,ver integer);"
                    "insert into verInfo values(0,0);"
                    "create table ArLegOrder(id integer); create table arorder(id integer);");
              }));
    Neighbour neighbour(dir, c.kind);
    DoctorResult r = BuiltDoctor({"upgrade", dir.path(), "--json"});
    neighbour.Stop();
    ASSERT_TRUE(neighbour.started()) << "the run never committed: " << r.out << r.err;
    json j = r.Json();
    EXPECT_FALSE(j["restored"].get<bool>()) << r.out << r.err;
    EXPECT_NE("damaged", j["verdict"]["code"]) << r.out;
    EXPECT_FALSE(AnyNamed(dir.path(), ".replaced.")) << r.out;
    if (c.kind == Neighbour::Kind::kFlickering) {
      EXPECT_TRUE(r.status == 0 || r.status == doctor::kExitHeldAfterRun) << r.out << r.err;
    } else {
      EXPECT_EQ(0, r.status) << r.out << r.err;
      EXPECT_EQ("current", j["verdict"]["code"]) << r.out;
    }
    Db config(dir.File("veltodb.dat"));
    EXPECT_EQ(std::to_string(ladder::kSchemaVersion), config.Value("select dbversion from verinfo"));
    EXPECT_EQ(std::to_string(neighbour.rows()), config.Value("select count(*) from client_rows"));
    if (HasFailure()) return;
  }

  // status under the same flickering lock: held or current, never damaged.
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  WriteFile(dir.File("NewArbitrage.dat"), DatabaseBytes([](Db& db) {
              db.Exec(
                  "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,0);"
                  "create table ArLegOrder(id integer); create table arorder(id integer);");
            }));
  ASSERT_EQ(0, BuiltDoctor({"upgrade", dir.path()}).status);
  Neighbour flicker(dir, Neighbour::Kind::kFlickering);
  for (int i = 0; i < 12; i++) {
    DoctorResult s = BuiltDoctor({"status", dir.path(), "--json"});
    json v = s.Json()["verdict"];
    EXPECT_TRUE(v["code"] == "current" || v["code"] == "held") << s.out;
  }
}

// A run that leaves a file neither as before nor as a complete run leaves
// it (here: a stand-in for the upgrade that removes it) has it put back.
TEST(DoctorGuard, AFileTheRunLeftInNeitherStateIsPutBack) {
  TempDir programs;
  fs::copy_file(testing_support::kDoctorExe, programs.File("veltodb-doctor"));
  WriteFile(programs.File("veltodb-upgrade"), "#!/bin/sh\nrm -f veltodb.dat\nexit 0\n");
  fs::permissions(programs.File("veltodb-upgrade"), fs::perms::owner_all);
  TempDir dir;
  const std::string before = FrozenDatabase(30);
  WriteFile(dir.File("veltodb.dat"), before);
  DoctorResult r = BuiltDoctor({"upgrade", dir.path(), "--json"}, programs.File("veltodb-doctor"));
  json j = r.Json();
  ASSERT_FALSE(j["databases"].empty()) << r.out << r.err;
  EXPECT_EQ("neither", j["databases"][0]["state"]) << r.out;
  EXPECT_TRUE(j["restored"].get<bool>()) << r.out << r.err;
  EXPECT_EQ(1, r.status) << r.err;
  ExpectSamePages(before, ReadFile(dir.File("veltodb.dat")));
  // Put back, it is as before the run, which a new run would repeat: the
  // verdict hands the folder to support, naming the backup put back.
  const std::string backup = j["databases"][0]["backup"];
  EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
  EXPECT_EQ("hand the folder to support", j["verdict"]["action"]) << r.out;
  EXPECT_NE(std::string::npos, j["verdict"]["text"].get<std::string>().find(backup)) << r.out;
  DoctorResult text = BuiltDoctor({"upgrade", dir.path(), "--lang", "en"}, programs.File("veltodb-doctor"));
  EXPECT_EQ(1, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("Action: hand the folder to support")) << text.out;
}

// Damage the run made: the verdict after the put-back names what the run
// left (a column a step makes, missing) and hands the folder to support.
// (The stand-in for the upgrade leaves a file stamped as a complete run
// stamps it, without that column.)
TEST(DoctorGuard, APutBackNamesWhatTheRunMadeAndHandsToSupport) {
  TempDir programs;
  fs::copy_file(testing_support::kDoctorExe, programs.File("veltodb-doctor"));
  testing_support::BuildAtVersion(programs.File("left.dat"), ladder::kSchemaVersion);
  Db(programs.File("left.dat")).Exec("alter table COOKIEDATA drop column brokenid");
  WriteFile(programs.File("veltodb-upgrade"), "#!/bin/sh\ncp \"" + programs.File("left.dat") + "\" veltodb.dat\n");
  fs::permissions(programs.File("veltodb-upgrade"), fs::perms::owner_all);
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult r = BuiltDoctor({"upgrade", dir.path(), "--json", "--lang", "en"}, programs.File("veltodb-doctor"));
  json j = r.Json();
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_TRUE(j["restored"].get<bool>()) << r.out;
  EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
  EXPECT_EQ("hand the folder to support", j["verdict"]["action"]) << r.out;
  const std::string text = j["verdict"]["text"];
  EXPECT_NE(std::string::npos, text.find("missing_column COOKIEDATA.brokenid")) << text;
  EXPECT_NE(std::string::npos, text.find(j["databases"][0]["backup"].get<std::string>())) << text;
  EXPECT_EQ("30", Db(dir.File("veltodb.dat")).Value("select dbversion from verinfo"));
}

#endif  // !_WIN32

}  // namespace
