// What guards a client's files around an upgrade: every backup comes back
// page for page whatever the file held, restore decides by content and
// waits for locks as long as it says, and the doctor's upgrade never takes
// another program's lock for damage nor puts a backup over another
// program's write.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/actions/backup.h"
#include "doctor/cli/cli.h"
#include "doctor/report/messages.h"
#include "ladder/ladder.h"
#include "platform/sha256.h"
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
// whole blocks and tails, as the system computes it.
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
  // In one piece, and in pieces of every size around SHA-256's block of 64
  // bytes and the 1 MB blocks copies are written in, so that pieces cross
  // both: the system's hash keeps what it was given between calls.
  for (const auto& k : known) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(k.text.data());
    EXPECT_EQ(k.hex, platform::Sha256Hex(bytes, k.text.size())) << k.text.size() << " bytes";
    for (size_t piece :
         {size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{4096} + 3, size_t{1} << 20}) {
      platform::Sha256 sha;
      for (size_t at = 0; at < k.text.size(); at += piece) sha.Add(bytes + at, std::min(piece, k.text.size() - at));
      EXPECT_EQ(k.hex, sha.Hex()) << k.text.size() << " bytes in pieces of " << piece;
    }
  }
  // More than one 1 MB block: 3 MB and a bit of 'a' (as Python's hashlib
  // gives it).
  const std::string large(size_t{3} * 1024 * 1024 + 17, 'a');
  platform::Sha256 sha;
  for (size_t at = 0; at < large.size(); at += 100003)
    sha.Add(reinterpret_cast<const unsigned char*>(large.data()) + at, std::min<size_t>(100003, large.size() - at));
  EXPECT_EQ("8cb91458835f2fefeb12cf01e67a7ea18523a0567d4835a974dc04c2ddbb955b", sha.Hex());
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

// Renames a backup and its identity to the stamp `stamp`, the identity's
// time with it: a backup taken while the clock said so.
std::string Restamp(const std::string& copy, const std::string& stamp) {
  std::string moved = copy.substr(0, copy.size() - 19) + stamp + ".bak";
  fs::rename(copy, moved);
  json id = json::parse(ReadFile(copy + ".identity"));
  id["taken"] = stamp;
  WriteFile(moved + ".identity", id.dump(2));
  fs::remove(copy + ".identity");
  return moved;
}

// Only a complete backup whose identity reads, agrees with its name and
// matches its content is a backup: every other file named as one is never
// restored, never named by a verdict (a later name or a higher sequence
// does not help it) and named by status with why.
TEST(DoctorBackupIdentity, OnlyAFileWhoseIdentityReadsAndMatchesIsABackup) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, backup.status) << backup.err;
  const std::string real = backup.Json()["backups"][0]["path"];
  const std::string real_identity = ReadFile(real + ".identity");
  const std::string real_bytes = ReadFile(real);
  json later = json::parse(real_identity);
  later["sequence"] = 99;
  auto with = [&later](const char* key, const json& value) {
    json id = later;
    id[key] = value;
    return id.dump();
  };
  std::string altered;
  {
    const std::string scratch = dir.File("scratch.dat");
    WriteFile(scratch, real_bytes);
    Db(scratch).Exec("delete from listcolumns");
    altered = ReadFile(scratch);
    fs::remove(scratch);
  }
  // The client's file, unreadable now: its verdict restores a backup.
  const std::string broken = "not a database any more";
  WriteFile(dir.File("veltodb.dat"), broken);

  struct Case {
    const char* label;
    std::string name, bytes;
    bool identity;  // one beside it
    std::string identity_text, why;
  };
  const std::string bad = "veltodb.dat.v30.29991231T235959.bak";
  const Case cases[] = {
      {"an empty identity", bad, real_bytes, true, "", "does not read as one"},
      {"an identity cut short", bad, real_bytes, true, later.dump().substr(0, 60), "does not read as one"},
      {"a malformed identity", bad, real_bytes, true, "junk", "does not read as one"},
      {"a hash that is no hash", bad, real_bytes, true, with("content_sha256", "00"), "does not read as one"},
      {"no identity (an earlier build's)", bad, real_bytes, false, "", "no identity beside it"},
      {"a file holding junk", bad, "junk", true, later.dump(), "not an SQLite database"},
      {"content altered since", bad, altered, true, later.dump(), "is not the one its identity"},
      {"an identity of the other database", bad, real_bytes, true, with("database", "NewArbitrage.dat"),
       "names NewArbitrage.dat, its name veltodb.dat"},
      {"an identity of another version", bad, real_bytes, true, with("version", 56), "records version 56, its name 30"},
      {"the configuration database named and identified as the other", "NewArbitrage.dat.v30.29991231T235959.bak",
       real_bytes, true, with("database", "NewArbitrage.dat"),
       "it holds the tables of veltodb.dat, not of NewArbitrage.dat"},
      {"a journal beside it", bad, real_bytes, true, later.dump(), "a copy stopped before it was complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.File(c.name);
    WriteFile(path, c.bytes);
    if (c.identity) WriteFile(path + ".identity", c.identity_text);
    const bool journal = std::string(c.label) == "a journal beside it";
    if (journal) WriteFile(path + "-journal", "");
    if (c.name.rfind("NewArbitrage", 0) == 0) WriteFile(dir.File("NewArbitrage.dat"), broken);
    const std::string arbitrage_before =
        fs::exists(dir.File("NewArbitrage.dat")) ? ReadFile(dir.File("NewArbitrage.dat")) : "";

    // Named by neither verdict; status says what it is.
    DoctorResult status = Doctor({"status", dir.path(), "--json"});
    json j = status.Json();
    EXPECT_EQ(real, j["verdict"]["backup"]) << j.dump(2);
    bool named = false;
    for (const json& n : j["not_backups"]) {
      named = named || (n["path"] == path && n["why"].get<std::string>().find(c.why) != std::string::npos);
    }
    if (!journal) {
      EXPECT_TRUE(named) << j["not_backups"].dump(2);
      EXPECT_NE(std::string::npos, Doctor({"status", dir.path()}).out.find("Not a backup (never restored): " + path))
          << c.label;
    } else {
      EXPECT_NE(json::array(), j["backup_leftovers"]);  // named as a stopped backup's leftover
    }

    // Never restored, whatever --force says.
    DoctorResult restore = Doctor({"restore", path, dir.path(), "--force"});
    EXPECT_EQ(2, restore.status) << restore.out;
    EXPECT_NE(std::string::npos, restore.err.find(c.why)) << restore.err;
    EXPECT_EQ(broken, ReadFile(dir.File("veltodb.dat")));
    if (fs::exists(dir.File("NewArbitrage.dat"))) {
      EXPECT_EQ(arbitrage_before, ReadFile(dir.File("NewArbitrage.dat")));
      fs::remove(dir.File("NewArbitrage.dat"));
    }
    EXPECT_FALSE(AnyNamed(dir.path(), ".replaced."));
    fs::remove(path);
    fs::remove(path + ".identity");
    fs::remove(path + "-journal");
  }
  // The real one is restored.
  DoctorResult restored = Doctor({"restore", real, dir.path(), "--force"});
  EXPECT_EQ(0, restored.status) << restored.err;
  ExpectSamePages(real_bytes, ReadFile(dir.File("veltodb.dat")));
}

// Backups are ordered by what they are, never by the clock: one taken while
// the clock ran an hour fast, named for that hour, is older than the one
// taken after it.  The verdict names the later, and a restore --force over a
// file written since says what it sets aside.
TEST(DoctorBackupIdentity, TheOrderIsTheIdentitiesNeverTheClocks) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  DoctorResult fast = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, fast.status) << fast.err;
  const std::string early = Restamp(fast.Json()["backups"][0]["path"], "29991231T235959");
  // The trader's order, then the backup a later run took, clock right.
  Db(dir.File("veltodb.dat")).Exec("create table orders(id integer); insert into orders values(42);");
  DoctorResult right = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(0, right.status) << right.err;
  const std::string latest = right.Json()["backups"][0]["path"];
  EXPECT_LT(json::parse(ReadFile(early + ".identity"))["sequence"].get<std::uint64_t>(),
            json::parse(ReadFile(latest + ".identity"))["sequence"].get<std::uint64_t>());
  // Then a damage that the verdict restores for.
  WriteFile(dir.File("veltodb.dat"), "not a database any more");

  json status = Doctor({"status", dir.path(), "--json"}).Json();
  ASSERT_EQ("restore the backup taken before the run", status["verdict"]["action"]) << status.dump(2);
  EXPECT_EQ(latest, status["verdict"]["backup"]) << status.dump(2);

  // As the updater does: the verdict's backup, --force.  The report says
  // that the file it sets aside held another content, and where it is.
  DoctorResult put = Doctor({"restore", status["verdict"]["backup"], dir.path(), "--force", "--json"});
  ASSERT_EQ(0, put.status) << put.err;
  EXPECT_EQ(nullptr, put.Json()["written_since_the_backup"]) << put.out;  // not a database: not told
  EXPECT_EQ("42", Db(dir.File("veltodb.dat")).Value("select group_concat(id) from orders"));
  // Over the file as the backup holds it, nothing is thrown away.
  DoctorResult same = Doctor({"restore", latest, dir.path(), "--force", "--json"});
  ASSERT_EQ(0, same.status) << same.err;
  EXPECT_EQ(false, same.Json()["written_since_the_backup"]) << same.out;
  // Over a file written since, in words.
  Db(dir.File("veltodb.dat")).Exec("insert into orders values(44);");
  DoctorResult told = Doctor({"restore", latest, dir.path(), "--force"});
  ASSERT_EQ(0, told.status) << told.err;
  EXPECT_NE(std::string::npos,
            told.out.find("the file it replaced held another content than the backup (version 30, the backup's 30: "
                          "written since the backup was taken); what it held is kept only in " +
                          dir.File("veltodb.dat.replaced.")))
      << told.out;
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

// A damaged file is restored over as the verdict says: a page of its
// schema (which SQLite must read to switch its journal mode, never to lock
// it), a page of a table, its first page, or no database at all.  Without
// --force its content cannot be compared: asked for.  Another program's
// lock still refuses it.  With --force the damaged file is kept byte for
// byte, the report cannot tell what it held, and the backup's rows are
// back.
TEST(DoctorRestore, OverADamagedFileTheBackupIsPutInPlaceAndTheDamageKept) {
  struct Damage {
    const char* name;
    bool lockable;                                      // SQLite takes it for a database: another program can hold it
    std::function<void(std::string*, int, int)> apply;  // bytes, page size, the page of the user's table
  };
  auto fill = [](std::string* bytes, int page_size, int page, bool zero) {
    for (size_t i = 0; i < static_cast<size_t>(page_size); i++)
      (*bytes)[static_cast<size_t>(page - 1) * page_size + i] = zero ? '\0' : static_cast<char>((i * 131 + 7) & 0xff);
  };
  // The schema's last page: the right child of the first page, an interior
  // page of sqlite_master (its header after the file's, the child at 8).
  auto schema_page = [](const std::string& bytes) {
    EXPECT_EQ(0x05, static_cast<unsigned char>(bytes[100])) << "the schema fits in one page";
    int page = 0;
    for (int i = 108; i < 112; i++) page = page * 256 + static_cast<unsigned char>(bytes[i]);
    return page;
  };
  const std::vector<Damage> damages = {
      {"a page of its schema, zeroed", true,
       [&](std::string* b, int size, int) { fill(b, size, schema_page(*b), true); }},
      {"a page of its schema, other bytes", true,
       [&](std::string* b, int size, int) { fill(b, size, schema_page(*b), false); }},
      {"a page of the user's table, zeroed", true, [&](std::string* b, int size, int t) { fill(b, size, t, true); }},
      {"its first page, zeroed", false, [&](std::string* b, int size, int) { fill(b, size, 1, true); }},
      {"no database at all", false, [](std::string* b, int, int) { b->assign(b->size(), 'x'); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const std::string file = dir.File("veltodb.dat");
    WriteFile(file, FrozenDatabase(ladder::kSchemaVersion));
    Db(file).Exec(
        "create table trader_orders(id integer primary key, what text);"
        "insert into trader_orders(what) values('buy 1'), ('sell 2'), ('buy 3');");
    DoctorResult backup = Doctor({"backup", dir.path(), "--json"});
    ASSERT_EQ(0, backup.status) << backup.err;
    const std::string copy = backup.Json()["backups"][0]["path"];
    std::string bytes = ReadFile(file);
    {
      Db db(file);
      const int page_size = std::stoi(db.Value("PRAGMA page_size"));
      const int table = std::stoi(db.Value("select rootpage from sqlite_master where name='trader_orders'"));
      damage.apply(&bytes, page_size, table);
    }
    WriteFile(file, bytes);
    const json verdict = Doctor({"status", dir.path(), "--json"}).Json()["verdict"];
    EXPECT_EQ("restore-backup", verdict["action_code"]) << verdict.dump();
    EXPECT_EQ(copy, verdict["backup"]) << verdict.dump();

    DoctorResult unforced = Doctor({"restore", copy, dir.path(), "--lang", "en"});
    EXPECT_EQ(2, unforced.status);
    EXPECT_NE(std::string::npos, unforced.err.find("give --force")) << unforced.err;
    EXPECT_EQ(bytes, ReadFile(file));
    if (damage.lockable) {
      testing_support::Holder writer(file, "BEGIN IMMEDIATE;");
      ASSERT_TRUE(writer.holding());
      DoctorResult held = Doctor({"restore", copy, dir.path(), "--force", "--lang", "en"});
      EXPECT_EQ(2, held.status);
      EXPECT_NE(std::string::npos, held.err.find("held by another program")) << held.err;
      EXPECT_EQ(bytes, ReadFile(file));
      EXPECT_FALSE(AnyNamed(dir.path(), ".replaced."));
    }

    DoctorResult forced = Doctor({"restore", copy, dir.path(), "--force", "--json"});
    ASSERT_EQ(0, forced.status) << forced.err;
    const json j = forced.Json();
    EXPECT_TRUE(j["written_since_the_backup"].is_null()) << forced.out;
    ASSERT_TRUE(j["replaced"].is_string()) << forced.out;
    EXPECT_EQ(bytes, ReadFile(j["replaced"].get<std::string>()));
    EXPECT_EQ("current", Doctor({"status", dir.path(), "--json"}).Json()["verdict"]["code"]);
    EXPECT_EQ("3", Db(file).Value("select count(*) from trader_orders"));
  }
}

// A restore told what content the file must still have puts nothing over
// a file written since: the guard upgrade sets after its run.
TEST(DoctorRestore, NothingIsPutOverAWriteMadeSinceTheFileWasJudged) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  doctor::BackupResult made = doctor::MakeBackup(dir.path(), dir.path());
  ASSERT_TRUE(made.ok()) << ProblemLine(made.detail);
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
  EXPECT_TRUE(r.ok()) << ProblemLine(r.detail);
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
}

// A set whose second file was written since it was judged is restored by
// half: the first file put back, the second left as it is, and the line
// says which is which.
TEST(DoctorRestore, ASetStoppedAtItsSecondFileSaysWhichHalfIsRestored) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  WriteFile(dir.File("NewArbitrage.dat"), DatabaseBytes([](Db& db) {
              db.Exec("create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,5);");
            }));
  doctor::BackupResult made = doctor::MakeBackup(dir.path(), dir.path());
  ASSERT_TRUE(made.ok()) << ProblemLine(made.detail);
  ASSERT_EQ(2u, made.made.size());
  Db(dir.File("veltodb.dat")).Exec("delete from lists");
  const std::string arbitrage = ReadFile(dir.File("NewArbitrage.dat"));

  doctor::RestoreRequest request;
  request.folder = dir.path();
  request.backup = made.made[1].copy;  // NewArbitrage.dat's: the set is still taken veltodb.dat first
  request.force = true;
  request.expected_arbitrage = "not the content it has";
  const doctor::RestoreResult r = doctor::RestoreSet(request);
  EXPECT_EQ(doctor::RestoreProblem::kHalfSet, r.problem);
  EXPECT_EQ(doctor::ReplaceProblem::kChangedSince, r.replace);
  ASSERT_EQ(2u, r.files.size());
  EXPECT_TRUE(r.files[0].restored);
  EXPECT_FALSE(r.files[1].restored);
  EXPECT_EQ("veltodb-doctor: " + dir.File("NewArbitrage.dat") +
                ": written by another program since it was checked: it is left as it is; only half of the set is "
                "restored: " +
                dir.File("veltodb.dat") + " is restored from " + made.made[0].copy + ", " +
                dir.File("NewArbitrage.dat") + " is not",
            ProblemLine(r.detail));
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
  EXPECT_EQ(arbitrage, ReadFile(dir.File("NewArbitrage.dat")));
  EXPECT_FALSE(AnyNamed(dir.path(), ".restoring."));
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
  // Its report: the copy's path, then a line for each file removed.
  EXPECT_EQ(0u, backup.out.find(dir.File("veltodb.dat.v30."))) << backup.out;
  for (const std::string& f : leftovers) {
    EXPECT_NE(std::string::npos,
              backup.out.find("\nremoved " + f + ", left by a backup stopped before it was complete\n"))
        << backup.out;
  }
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
// stamps it, without that column, and with the change counter of one
// commit on top of the file before it, as the one transaction of a run.)
TEST(DoctorGuard, APutBackNamesWhatTheRunMadeAndHandsToSupport) {
  TempDir programs;
  fs::copy_file(testing_support::kDoctorExe, programs.File("veltodb-doctor"));
  testing_support::BuildAtVersion(programs.File("left.dat"), ladder::kSchemaVersion);
  Db(programs.File("left.dat")).Exec("alter table COOKIEDATA drop column brokenid");
  {
    const std::string before = FrozenDatabase(30);
    std::string left = ReadFile(programs.File("left.dat"));
    std::uint32_t counter = 0;
    for (int i = 24; i < 28; i++) counter = counter << 8 | static_cast<unsigned char>(before[i]);
    counter++;
    for (int at : {24, 92}) {  // the counter, and the version valid for it
      for (int i = 0; i < 4; i++) left[at + i] = static_cast<char>(counter >> (8 * (3 - i)) & 0xff);
    }
    WriteFile(programs.File("left.dat"), left);
  }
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
