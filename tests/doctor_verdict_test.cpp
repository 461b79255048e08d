// status's verdict on each way a client folder goes wrong, end to end with
// the built programs: the verdict code and its action, that the read-only
// commands changed nothing, and that following the action (the upgrade,
// restore or repair, carried out) gives a folder that verifies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doctor/judge/judge.h"
#include "doctor/report/messages.h"
#include "support/documents.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/marker.h"
#include "support/paths.h"
#include "support/snapshot.h"
#include "ladder/ladder.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using nlohmann::json;
using testing_support::BuildAtVersion;
using testing_support::Db;
using testing_support::ExeResult;
using testing_support::Holder;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

// The built doctor on `args`, run from a folder of its own (the output
// files must not land in the client's folder).
ExeResult Doctor(const std::vector<std::string>& args) {
  // The working folder lives just for this call, so whatever the doctor writes there is lost and
  // the caller gets its status, out and err. A relative path in args would resolve against this
  // folder, not the test's.
  TempDir cwd;
  return testing_support::RunExecutable(cwd.path(), args, testing_support::kDoctorExe);
}

// Unlike Doctor, this runs inside the client folder itself: the folder is the working directory
// and is not among the arguments. No args is a plain run.
ExeResult Upgrade(const std::string& folder, const std::vector<std::string>& args = {}) {
  return testing_support::RunExecutable(folder, args, testing_support::kUpgradeExe);
}

// Parsing with exceptions off turns bad output into a discarded value, reported here with both
// streams. The empty object returned then lets a later j["verdict"]["code"] read as null and fail
// its own comparison.
json Parse(const ExeResult& r) {
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << r.out << r.err;
  return j.is_discarded() ? json::object() : j;
}

// A client folder at version `version` with a complete arbitrage file.
void MakeFolder(const TempDir& dir, int version) {
  // The arbitrage file is completed by a run from 0 in a second folder and copied over, so that
  // run cannot touch the veltodb.dat built at `version`.
  BuildAtVersion(dir.File("veltodb.dat"), version);
  TempDir other;
  // Creating and dropping a table makes SQLite write a real database file that holds no tables,
  // rather than one of zero bytes.
  Db(other.File("NewArbitrage.dat")).Exec("create table t(x); drop table t;");
  // A failed ASSERT returns from MakeFolder alone and the calling story carries on; the test looks
  // for the fatal failure once the story's make is done.
  ASSERT_EQ(0, testing_support::RunInProcess(other, {"0"}).status);
  fs::copy_file(other.File("NewArbitrage.dat"), dir.File("NewArbitrage.dat"));
}

// A backup of the folder's databases, as support takes one before a run.
std::string Backup(const TempDir& dir, const std::string& to) {
  ExeResult r = Doctor({"backup", dir.path(), "--to", to, "--json"});
  EXPECT_EQ(0, r.status) << r.err;
  json j = Parse(r);
  // Empty when the doctor listed no backup, which includes output that did not parse. The stories
  // ignore this path: RestoreTheBackup finds the files by scanning the folder given as `to`.
  return j["backups"].empty() ? std::string() : j["backups"][0]["path"].get<std::string>();
}

// One row of the table: make builds the broken folder, code and action are what status must say of
// it, and follow carries the action out. The backups folder lies outside the client folder, so
// what lands there does not show in the folder's snapshot.
struct Story {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& backups)> make;
  const char* code;    // the folder's verdict
  // Compared as a prefix, so a row can stop before the part that varies: "restore a backup of "
  // leaves out the database's name.
  const char* action;  // the start of its action
  // What the action means here; nullptr when there is nothing to follow
  // (it leaves the folder as it is).
  std::function<void(const TempDir& dir, const std::string& backups)> follow;
};

void RunTheUpgrade(const TempDir& dir, const std::string&) { EXPECT_EQ(0, Upgrade(dir.path()).status); }
void RunTheUpgradeFromZero(const TempDir& dir, const std::string&) { EXPECT_EQ(0, Upgrade(dir.path(), {"0"}).status); }
void RunTheRepair(const TempDir& dir, const std::string&) {
  ExeResult r = Doctor({"repair", dir.path()});
  EXPECT_EQ(0, r.status) << r.out << r.err;
}
// Restores each veltodb.dat backup found in the folder. The stories that use it take one backup
// before they do the damage, so the folder returns to its state at that moment, not to the current
// version.
void RestoreTheBackup(const TempDir& dir, const std::string& backups) {
  for (const auto& e : fs::directory_iterator(backups)) {
    // A name such as veltodb.dat.1.bak passes: rfind with position 0 tests the start alone, and
    // the last four characters must be .bak. The size test comes before the subtraction, which
    // would wrap round on a shorter name.
    std::string name = e.path().filename().string();
    // The backups, not the identities beside them.
    if (name.rfind("veltodb.dat.", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0)
      continue;
    ExeResult r = Doctor({"restore", e.path().string(), dir.path(), "--force"});
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// Each way a folder goes wrong, one test each (they run side by side).
const std::vector<Story>& Stories() {
  // Built on the first call and kept, so the references handed out stay valid and the test
  // registration can ask for the size whatever the order of static initialisation. A new row
  // becomes a test by itself; its name must give a test name that no other row gives.
  static const std::vector<Story> stories = {
    {"a new folder", [](const TempDir&, const std::string&) {}, "new", "run veltodb-upgrade 0", RunTheUpgradeFromZero},
    {"an empty veltodb.dat, as a first run killed early leaves it",
     [](const TempDir& d, const std::string&) { testing_support::WriteFile(d.File("veltodb.dat"), ""); }, "new",
     "run veltodb-upgrade 0", RunTheUpgradeFromZero},
    {"version 40", [](const TempDir& d, const std::string&) { MakeFolder(d, 40); }, "needs-upgrade",
     "run veltodb-upgrade", RunTheUpgrade},
    {"current", [](const TempDir& d, const std::string&) { MakeFolder(d, ladder::kSchemaVersion); }, "current",
     "nothing to do", nullptr},
    {"a user's table of a step's name: the run stamps the schema version over a failed step",
     [](const TempDir& d, const std::string& backups) {
       // The order matters: the user's table goes in first, then the backup, then the run. The run
       // still exits 0, so the clash shows only in the later verdict, and restoring brings back
       // version 19 with the user's table in it.
       MakeFolder(d, 19);
       Db(d.File("veltodb.dat")).Exec("create table TriggerOrder(mine integer)");
       Backup(d, backups);
       EXPECT_EQ(0, Upgrade(d.path()).status);
     },
     "damaged", "restore a backup of ", RestoreTheBackup},
    {"a column and an index lost after the run, and default rows a repeated step left twice",
     [](const TempDir& d, const std::string&) {
       // Three kinds of damage at once, which a single repair has to mend. The insert copies the
       // rows of list 110 with the same values in each column it names, so the copies are plain
       // doubles.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("veltodb.dat"))
           .Exec(
               "alter table COOKIEDATA drop column brokenid; drop index IDX_INSTRUMENTMARGIN_INVESTORID;"
               "insert into listcolumns(LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX,"
               " ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT) select LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME,"
               " FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT from listcolumns where listid=110");
     },
     "damaged", "run veltodb-doctor repair", RunTheRepair},
    {"stamped by a newer client",
     [](const TempDir& d, const std::string&) {
       // A stamp four above the ladder's last version. The action is a warning not to run the
       // tool, so there is nothing to follow.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion + 4));
     },
     "newer-than-tool", "do not run this veltodb-upgrade", nullptr},
    {"an arbitrage file stuck at 0 with arpos made",
     [](const TempDir& d, const std::string&) {
       // Only the version goes back to 0; arpos stays, so the file claims to be at the start while
       // holding what a run had already made.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
     },
     "stuck", "run veltodb-doctor repair", RunTheRepair},
    {"an arbitrage file with arpos and no version table",
     [](const TempDir& d, const std::string&) {
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("NewArbitrage.dat")).Exec("drop table verInfo");
     },
     "stuck", "run veltodb-doctor repair", RunTheRepair},
    {"an arbitrage file at 0 whose arpos has another shape",
     [](const TempDir& d, const std::string&) {
       // Here arpos is replaced by a table with one text column, so the advice changes from repair
       // to a backup. No backup was taken, hence no follow; the test instead checks that repair
       // refuses.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0; drop table arpos; create table arpos(mine text)");
     },
     "stuck", "restore a backup of ", nullptr},
    {"a default row twice, the copy of another width",
     [](const TempDir& d, const std::string&) {
       // The copy differs from its original by WIDTH+7, a width of 80 becoming 87, so it is no
       // plain double as in the repair story above, and the expected advice is a backup instead.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("veltodb.dat"))
           .Exec(
               "insert into listcolumns(LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX,"
               " ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT) select LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME,"
               " FONTSIZE, WIDTH+7, IDX, ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT from listcolumns"
               " where listid=110 and idx=0");
     },
     "damaged", "restore a backup of ", nullptr},
    {"stamped above the int range",
     [](const TempDir& d, const std::string&) {
       // 4294967326 is 2^32 + 30. Cut to 32 bits it would read as 30, the version the folder was
       // really built at, and pass for one that merely needs an upgrade; the stamp has to be
       // judged at its full width.
       MakeFolder(d, 30);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=4294967326");
     },
     "newer-than-tool", "do not run this veltodb-upgrade", nullptr},
    {"every table there, stamped NULL",
     [](const TempDir& d, const std::string&) {
       // A stamp that is no version must not make the folder look new: the tables are all there,
       // and the advice for a new folder is a run from 0.
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=NULL");
     },
     "damaged", "restore a backup of ", nullptr},
    {"every table there, stamped -1",
     [](const TempDir& d, const std::string&) {
       MakeFolder(d, ladder::kSchemaVersion);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=-1");
     },
     "damaged", "restore a backup of ", nullptr},
    {"version 11 with a user's table that a later step creates: a run would clash",
     [](const TempDir& d, const std::string&) {
       // The same user's table as in the version 19 story, but no run has happened yet: the
       // verdict has to foresee the clash from the folder alone.
       MakeFolder(d, 11);
       Db(d.File("veltodb.dat")).Exec("create table TriggerOrder(mine integer)");
     },
     "clash", "hand the folder to support", nullptr},
    {"an interrupted run beside an arbitrage file that lost a column: the interruption first",
     [](const TempDir& d, const std::string&) {
       // Two things are wrong at once, a column missing from the arbitrage file and a write cut
       // off in veltodb.dat. The row fixes which of them the folder's verdict reports.
       MakeFolder(d, 40);
       Db(d.File("NewArbitrage.dat")).Exec("alter table arpos drop column direction");
       TempDir scratch;
       fs::copy_file(d.File("veltodb.dat"), scratch.File("veltodb.dat"));
       // The transaction is opened on a scratch copy, so no connection or lock of the writer's is
       // left on the client's file when the doctor looks at it.
       Db writer(scratch.File("veltodb.dat"));
       // With a cache of two pages SQLite must spill changed pages into the database file before
       // any commit, and it writes the journal first. The 100 rows of 2000 bytes, about 200 kB,
       // force that spill.
       writer.Exec("PRAGMA cache_size=2; BEGIN; create table BIG(x);");
       for (int i = 0; i < 100; i++) writer.Exec("insert into BIG values(randomblob(2000));");
       fs::remove(d.File("veltodb.dat"));
       // Both files are copied while the transaction is still open, which is the pair a killed
       // process leaves. After the ROLLBACK below the scratch file would be whole again and its
       // journal no longer hot.
       fs::copy_file(scratch.File("veltodb.dat"), d.File("veltodb.dat"));
       fs::copy_file(scratch.File("veltodb.dat-journal"), d.File("veltodb.dat-journal"));
       writer.Exec("ROLLBACK");
     },
     "interrupted", "run veltodb-upgrade", nullptr},
    {"an interrupted run: a hot journal beside the file as it was",
     [](const TempDir& d, const std::string&) {
       MakeFolder(d, 40);
       TempDir scratch;
       fs::copy_file(d.File("veltodb.dat"), scratch.File("veltodb.dat"));
       Db writer(scratch.File("veltodb.dat"));
       // The unfinished transaction also stamps the current version, so a reader that ignored the
       // journal could take the folder for an upgraded one. Rolled back, it is at 40 again, and a
       // plain upgrade can take it from there.
       writer.Exec("PRAGMA cache_size=2; BEGIN; update verinfo set dbversion=" +
                   std::to_string(ladder::kSchemaVersion) + "; create table BIG(x);");
       for (int i = 0; i < 100; i++) writer.Exec("insert into BIG values(randomblob(2000));");
       // Removed first: the MinGW runtime's copy_file takes any two files
       // on one drive for the same file and refuses to overwrite.
       fs::remove(d.File("veltodb.dat"));
       fs::copy_file(scratch.File("veltodb.dat"), d.File("veltodb.dat"));
       fs::copy_file(scratch.File("veltodb.dat-journal"), d.File("veltodb.dat-journal"));
       writer.Exec("ROLLBACK");
     },
     "interrupted", "run veltodb-upgrade", RunTheUpgrade},
    {"an upgrade of an earlier build interrupted: its marker",
     [](const TempDir& d, const std::string& backups) {
       // The backup comes before the deletion, so it holds the whole version 40. The deletion is
       // committed and leaves no journal for SQLite to roll back: the marker alone tells of the
       // interruption, and the advice is a backup, not another run.
       MakeFolder(d, 40);
       Backup(d, backups);
       Db(d.File("veltodb.dat")).Exec("delete from listcolumns where listid=100");
       testing_support::WriteFile(testing_support::MarkerPath(d.File("veltodb.dat")),
                                  testing_support::MarkerOfAKilledRun());
     },
     "interrupted", "restore a backup of ", RestoreTheBackup},
    {"a damaged page",
     [](const TempDir& d, const std::string&) {
       // The bytes are read, changed in memory and written back whole. The Db that looks up the
       // page is a temporary, gone before the write.
       MakeFolder(d, ladder::kSchemaVersion);
       std::string bytes = testing_support::ReadFile(d.File("veltodb.dat"));
       // The root page of LISTCOLUMNS, as a page full of nonsense.
       int page =
           std::stoi(Db(d.File("veltodb.dat")).Value("select rootpage from sqlite_master where name='LISTCOLUMNS'"));
       // SQLite counts pages from 1, so page 5 covers bytes 16384 to 20479. The sum holds for a
       // page size of 4096. The name in the query is compared as text, so its case must match the
       // one the table was created with.
       for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++)
         bytes[i] = '\x5a';
       testing_support::WriteFile(d.File("veltodb.dat"), bytes);
     },
     "damaged", "restore a backup of ", nullptr},
    {"not a database",
     [](const TempDir& d, const std::string&) {
       // A full page without SQLite's header, unlike the empty file above, which counts as new.
       testing_support::WriteFile(d.File("veltodb.dat"), std::string(4096, 'x'));
     },
     "unreadable", "restore a backup of ", nullptr},
    // Nothing the doctor does replaces a folder or a FIFO (restore refuses
    // them): the action is support's, never a backup to restore.
    {"a folder in its place",
     [](const TempDir& d, const std::string& backups) {
       // A backup is at hand here, and the verdict must still not offer it.
       MakeFolder(d, 40);
       Backup(d, backups);
       fs::remove(d.File("veltodb.dat"));
       fs::create_directory(d.File("veltodb.dat"));
     },
     "unreadable", "hand the folder to support", nullptr},
#if !defined(_WIN32)
    {"a FIFO in its place",
     [](const TempDir& d, const std::string&) { ASSERT_EQ(0, mkfifo(d.File("veltodb.dat").c_str(), 0600)); },
     "unreadable", "hand the folder to support", nullptr},
#endif
    // No write permission (POSIX); the read-only attribute (Windows: the
    // runtime sets it for a file that loses its write permissions).
    {"a read-only file",
     [](const TempDir& d, const std::string&) {
       MakeFolder(d, 40);
       // This replaces the file's mode, leaving it readable and without any write bit; the folder
       // itself stays writable.
       fs::permissions(d.File("veltodb.dat"), fs::perms::owner_read | fs::perms::group_read);
     },
     "read-only", "make the file and its folder writable", nullptr},
  };
  return stories;
}

// The parameter is an index into Stories(), since a Story holds functions that a test report could
// not print usefully.
class FailureStory : public ::testing::TestWithParam<size_t> {};

// Goes through one story: build the folder, look at it with the read-only commands and compare it
// with its snapshot, try repair where a backup is advised, then follow the action and look again.
// Commands that may write come after the comparison.
TEST_P(FailureStory, GetsItsCodeAndItsActionLeadsToAFileThatVerifies) {
  const Story& story = Stories()[GetParam()];
  SCOPED_TRACE(story.name);
  TempDir dir, backups;
  story.make(dir, backups.path());
  // An ASSERT inside make leaves only that function, so without this check the test would go on to
  // judge a half-built folder.
  if (::testing::Test::HasFatalFailure()) return;
  testing_support::Snapshot before = testing_support::Take(dir.path());
  ExeResult status = Doctor({"status", dir.path(), "--json"});
  json j = Parse(status);
  EXPECT_EQ(story.code, j["verdict"]["code"]) << status.out;
  EXPECT_EQ(0u, j["verdict"]["action"].get<std::string>().find(story.action)) << j["verdict"].dump();
  // The JSON carries the exit status as well, and the text form below must end with the same one,
  // so a script may read either.
  EXPECT_EQ(status.status, j["exit"]);
  ExeResult text = Doctor({"status", dir.path()});
  EXPECT_EQ(status.status, text.status);
  EXPECT_NE(std::string::npos, text.out.find("Verdict: " + std::string(story.code) + ": ")) << text.out;
  // How verify and plan end depends on the story, so their status is not checked. They run here to
  // show that verify's JSON parses and that neither command changes the folder.
  ExeResult verify = Doctor({"verify", dir.path(), "--rows", "--json"});
  Parse(verify);
  ExeResult plan = Doctor({"plan", dir.path()});
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  // A doctor command that the action names never leaves the same advice:
  // it mends the file or refuses, and the verdict then says another thing.
  if (std::string(story.action) == "run veltodb-doctor repair" && !story.follow) ADD_FAILURE() << "not followed";
  // When the advice is a backup, repair must really be of no use: it has to exit non-zero, and
  // status must not point to it afterwards. An unreadable file is left out of this check.
  if (std::string(story.action) == "restore a backup of " && story.code != std::string("unreadable")) {
    ExeResult repair = Doctor({"repair", dir.path()});
    json again = Parse(Doctor({"status", dir.path(), "--json"}));
    EXPECT_NE("run veltodb-doctor repair", again["verdict"]["action"]) << repair.out << repair.err;
    EXPECT_NE(0, repair.status) << repair.out;
  }
  if (!story.follow) return;
  story.follow(dir, backups.path());
  ExeResult after = Doctor({"verify", dir.path(), "--rows"});
  EXPECT_EQ(0, after.status) << after.out << after.err;
  json now = Parse(Doctor({"status", dir.path(), "--json"}));
  // Advice that still stood after being carried out would send the user round in circles. The new
  // action need not be "nothing to do": a folder restored to an old version may well be told to
  // upgrade.
  EXPECT_NE(j["verdict"]["action"], now["verdict"]["action"]) << now["verdict"].dump();
}

INSTANTIATE_TEST_SUITE_P(DoctorVerdict, FailureStory, ::testing::Range<size_t>(0, Stories().size()),
                         [](const auto& info) { return testing_support::TestNameOf(Stories()[info.param].name); });

// A page of zeros in the middle of a current file: never "matches", and
// upgrade refuses before any backup, naming the database.  A stuck arbitrage
// file: upgrade makes no run and points at repair.  A read-only folder
// without veltodb.dat: no run could create it.
TEST(DoctorVerdict, UpgradeRefusesWhatARunCannotMendAndNamesTheDatabase) {
  // The refusal is looked for anywhere in standard error, so it can leave out what follows, such
  // as the details of quick_check.
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir)> make;
    const char* refusal;  // in the line on standard error
  } cases[] = {
      {"a zeroed page",
       [](const TempDir& d) {
         MakeFolder(d, ladder::kSchemaVersion);
         std::string bytes = testing_support::ReadFile(d.File("veltodb.dat"));
         int page =
             std::stoi(Db(d.File("veltodb.dat")).Value("select rootpage from sqlite_master where name='CONFIGITEMS'"));
         for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = 0;
         testing_support::WriteFile(d.File("veltodb.dat"), bytes);
       },
       "damaged: veltodb.dat is damaged: quick_check"},
      {"a stuck arbitrage file",
       [](const TempDir& d) {
         MakeFolder(d, 40);
         Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
       },
       "stuck: NewArbitrage.dat is at version 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    testing_support::Snapshot before = testing_support::Take(dir.path());
    // This is the doctor's own upgrade command, which takes the folder as an argument, not the
    // separate program that Upgrade() runs.
    ExeResult upgrade = Doctor({"upgrade", dir.path()});
    EXPECT_EQ(2, upgrade.status);
    EXPECT_NE(std::string::npos, upgrade.err.find(c.refusal)) << upgrade.err;
    // No .bak in the message and, below, an unchanged folder together show that the refusal came
    // before any backup.
    EXPECT_EQ(std::string::npos, upgrade.err.find(".bak")) << upgrade.err;
    testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  }
  // The cases are used again by position, 0 for the zeroed page and 1 for the stuck file, so their
  // order in the array matters.
  TempDir dir;
  cases[0].make(dir);
  ExeResult verify = Doctor({"verify", dir.path()});
  EXPECT_NE(0, verify.status);
  // Only the first line is judged for "matches", as later lines may speak of other things. Without
  // a line break the whole output is taken.
  const std::string first = verify.out.substr(0, verify.out.find('\n'));
  EXPECT_EQ(0u, first.find("veltodb.dat: ")) << verify.out;
  EXPECT_EQ(std::string::npos, first.find("matches")) << verify.out;
  EXPECT_NE(std::string::npos, (verify.out + verify.err).find(dir.File("veltodb.dat"))) << verify.out << verify.err;

  TempDir stuck;
  cases[1].make(stuck);
  EXPECT_NE(std::string::npos, Doctor({"upgrade", stuck.path()}).err.find("run veltodb-doctor repair"));
#if !defined(_WIN32)
  // Root is not held back by permission bits, so for root the folder would still be writable and
  // the verdict another one.
  if (geteuid() != 0) {
    TempDir empty;
    // The folder can be entered and listed, but no file can be created in it. The permissions are
    // given back before the check, so a failure does not leave a locked folder behind.
    fs::permissions(empty.path(), fs::perms::owner_read | fs::perms::owner_exec);
    json j = Parse(Doctor({"status", empty.path(), "--json"}));
    fs::permissions(empty.path(), fs::perms::owner_all);
    EXPECT_EQ("read-only", j["verdict"]["code"]) << j.dump(2);
  }
#endif
}

// The updater's contract gives the judge's table of verdicts, row for row,
// in each of its editions: code, action and status's exit status.
TEST(DoctorVerdict, TheContractsVerdictTableIsTheJudgesTable) {
  for (const testing_support::Edition& edition : testing_support::kContractEditions) {
    const doctor::Language language = edition.chinese ? doctor::Language::kChinese : doctor::Language::kEnglish;
    // The table is found by its header line, which must stay the same in the document and here, in
    // both languages.
    const auto rows = testing_support::DocumentTable(
        edition.file, edition.chinese ? u8"| 代码 | 含义 | 处理办法 | status 退出码 |"
                                      : "| code | what it means | action | status exit |");
    std::vector<std::string> documented;
    documented.reserve(rows.size());
    for (const auto& cells : rows) {
      // The meaning column is left out of the comparison. A row without exactly four cells becomes
      // "?", which equals no coded row, so a malformed table fails instead of being read out of
      // bounds.
      documented.push_back(cells.size() != 4 ? "?" : cells[0] + " | " + cells[2] + " | " + cells[3]);
    }
    std::vector<std::string> coded;
    for (size_t i = 0; i < doctor::kVerdictCount; i++) {
      const doctor::VerdictKind& k = doctor::kVerdicts[i];
      coded.push_back(std::string("`") + doctor::NameOf(k.code) + "` | " +
                      doctor::SayIn(language, doctor::ActionText(k.action)) + " | " + std::to_string(k.exit));
    }
    // Whole lists are compared, so a missing row, an extra one or a different order fails as well
    // as a changed text.
    EXPECT_EQ(coded, documented) << edition.file;
  }
}

// A held file: its code, whichever database it is.
TEST(DoctorVerdict, AHeldFileIsHeld) {
  TempDir dir;
  MakeFolder(dir, ladder::kSchemaVersion);
  // The holder has to outlive the status call, and the test stops if it did not get its hold,
  // since the verdict would then be about a free file.
  Holder holder(dir.File("NewArbitrage.dat"));
  ASSERT_TRUE(holder.holding());
  ExeResult status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(2, status.status);
  json j = Parse(status);
  EXPECT_EQ("held", j["verdict"]["code"]);
  EXPECT_EQ("NewArbitrage.dat", j["verdict"]["database"]);
  EXPECT_EQ("close the client, then look again", j["verdict"]["action"]);
  // The held file decides the folder's verdict, while the other database keeps its own: one held
  // file does not hide that veltodb.dat is current.
  EXPECT_EQ("current", j["databases"][0]["verdict"]["code"]);
}

#if !defined(_WIN32)
// A disk with too little room for a run is disk-full, also where a hot
// journal waits (an interrupted write on a full disk), and interrupted once
// there is room.  Needs a small tmpfs (root); skipped where none can be
// mounted.
TEST(DoctorVerdict, DiskFullIsToldApartFromInterrupted) {
  TempDir mount_point;
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Declared after mount_point and so destroyed before it: the tmpfs is unmounted before the
  // folder under it is cleaned up, also when the test leaves early.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mount_point.path()};
  TempDir source;
  MakeFolder(source, 40);
  std::string dir = mount_point.path() + "/client";
  fs::create_directory(dir);
  // Copied before the transaction begins, so the small disk gets the file as it was at version 40;
  // the journal follows while the write is still open.
  fs::copy_file(source.File("veltodb.dat"), dir + "/veltodb.dat");
  // A hot journal, as a write cut off on a full disk leaves it.
  {
    Db writer(source.File("veltodb.dat"));
    writer.Exec("PRAGMA cache_size=2; BEGIN; create table BIG(x);");
    // About 40 kB, enough to overflow the two-page cache and force the journal out, yet small
    // beside the 3 MB disk.
    for (int i = 0; i < 20; i++) writer.Exec("insert into BIG values(randomblob(2000));");
    fs::copy_file(source.File("veltodb.dat-journal"), dir + "/veltodb.dat-journal");
    writer.Exec("ROLLBACK");
  }
  // Fill the disk to a few pages.
  std::string filler = mount_point.path() + "/filler";
  // Fills with chunks of 64 kB, halved down to 4 kB. Each size stops once less than the chunk plus
  // 8192 bytes is free, so after the last one under 12288 bytes remain, less than three pages of
  // 4096.
  for (size_t chunk = size_t{64} * 1024; chunk >= 4096; chunk /= 2) {
    for (;;) {
      std::string bytes = fs::exists(filler) ? testing_support::ReadFile(filler) : std::string();
      std::error_code ec;
      if (fs::space(mount_point.path(), ec).available < chunk + 8192) break;
      testing_support::WriteFile(filler, bytes + std::string(chunk, 'f'));
    }
  }
  json j = Parse(Doctor({"status", dir, "--json"}));
  EXPECT_EQ("disk-full", j["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ(0u, j["verdict"]["action"].get<std::string>().find("free disk space, then run veltodb-upgrade"));
  // Nothing but the free space changes between the two looks, so the different verdict comes from
  // the room alone. The upgrade after it has to cope with the waiting journal by itself.
  fs::remove(filler);
  j = Parse(Doctor({"status", dir, "--json"}));
  EXPECT_EQ("interrupted", j["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ(0, Upgrade(dir).status);
  EXPECT_EQ(0, Doctor({"verify", dir, "--rows"}).status);
}
#endif

}  // namespace
