// The faults a guard around the upgrade can have that no other test shows:
// the order of the verdicts, a put-back of one database only, a post-run
// check that reads too little, "held but complete" over damage, a full
// disk's verdict without the backup to restore, a stopped run's journal
// left hot.  Each test here fails on one of them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/judge/judge.h"
#include "doctor/model/model.h"
#include "doctor/commands/upgrade_guard.h"
#include "doctor/report/messages.h"
#include "ladder/ladder.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/marker.h"
#include "support/paths.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#endif

using nlohmann::json;
using testing_support::Db;
using testing_support::DoctorResult;
using testing_support::ExeResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;
using doctor::RunState;
using doctor::VerdictCode;

// ---------------------------------------------------------------- the model

// The codes from the most pressing, as the updater contract's verdict table gives them.
constexpr VerdictCode kMostPressingFirst[] = {
    VerdictCode::kHeld,          VerdictCode::kHeldAfterRun, VerdictCode::kStrayLog,    VerdictCode::kUnreadable,
    VerdictCode::kReadOnly,      VerdictCode::kDiskFull,     VerdictCode::kInterrupted, VerdictCode::kDamaged,
    VerdictCode::kNewerThanTool, VerdictCode::kStuck,        VerdictCode::kClash,       VerdictCode::kNew,
    VerdictCode::kNeedsUpgrade,  VerdictCode::kCurrent,      VerdictCode::kAbsent,      VerdictCode::kBadUsage,
};

// Every pair of codes, in both orders: the more pressing ranks lower.
TEST(DoctorModel, TheRankOrdersEveryPairOfCodes) {
  const size_t n = sizeof kMostPressingFirst / sizeof kMostPressingFirst[0];
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      const VerdictCode a = kMostPressingFirst[i], b = kMostPressingFirst[j];
      EXPECT_EQ(i < j, doctor::RankOf(a) < doctor::RankOf(b)) << doctor::NameOf(a) << " against " << doctor::NameOf(b);
    }
  }
}

// Each kind has one row, each code's rows stand together (so the table's
// order is the rank), and every value has one name of its own.
TEST(DoctorModel, EachKindHasOneRowAndEveryValueOneName) {
  std::set<std::string> codes_seen;
  for (size_t i = 0; i < doctor::kVerdictCount; i++) {
    const doctor::VerdictKind& k = doctor::kVerdicts[i];
    EXPECT_EQ(&k, &doctor::KindOf(k.id)) << i;
    const bool continues = i > 0 && doctor::kVerdicts[i - 1].code == k.code;
    EXPECT_TRUE(continues || codes_seen.insert(doctor::NameOf(k.code)).second) << doctor::NameOf(k.code);
  }
  EXPECT_EQ(sizeof kMostPressingFirst / sizeof kMostPressingFirst[0], codes_seen.size());
  // Every kind there is has its row (KindOf knows no other).
  for (int id = 0; id <= static_cast<int>(doctor::VerdictId::kBadUsage); id++) {
    EXPECT_EQ(id, static_cast<int>(doctor::KindOf(static_cast<doctor::VerdictId>(id)).id));
  }
  EXPECT_EQ(static_cast<size_t>(doctor::VerdictId::kBadUsage) + 1, doctor::kVerdictCount);
  std::set<std::string> actions;
  for (size_t i = 0; i < doctor::kActionCount; i++) {
    actions.insert(doctor::NameOf(static_cast<doctor::Action>(i)));
    EXPECT_NE(std::string(), doctor::English(doctor::ActionText(static_cast<doctor::Action>(i))));
  }
  EXPECT_EQ(doctor::kActionCount, actions.size());
}

// The folder's verdict is its most pressing database's, whichever comes
// first: a damaged arbitrage file beside a veltodb.dat to upgrade.
TEST(DoctorModel, TheFolderTakesTheMorePressingVerdict) {
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  Db(dir.File("NewArbitrage.dat")).Exec("create table t(x); drop table t;");
  ASSERT_EQ(0, testing_support::RunInProcess(dir, {"0"}).status);
  fs::remove(dir.File("veltodb.dat"));
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  Db(dir.File("NewArbitrage.dat")).Exec("alter table arpos drop column direction");
  const json j = testing_support::Doctor({"status", dir.path(), "--json"}).Json();
  EXPECT_EQ("needs-upgrade", j["databases"][0]["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ("damaged", j["databases"][1]["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ("damaged", j["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ("NewArbitrage.dat", j["verdict"]["database"]) << j.dump(2);
}

// Held but complete is current only when nothing read after the run is
// damaged; a file as before the run, in neither state, or held is not.
TEST(DoctorModel, HeldButCompleteIsCurrentOnlyUndamaged) {
  struct Case {
    std::vector<doctor::LeftByRun> left;
    bool current;
  } cases[] = {
      {{{RunState::kAfter, false}, {RunState::kAfter, false}}, true},
      {{{RunState::kAfter, false}, {RunState::kAbsent, false}}, true},
      {{{RunState::kAfter, true}, {RunState::kAfter, false}}, false},
      {{{RunState::kAfter, false}, {RunState::kAfter, true}}, false},
      {{{RunState::kBefore, false}, {RunState::kAfter, false}}, false},
      {{{RunState::kAfter, false}, {RunState::kNeither, false}}, false},
      {{{RunState::kHeld, false}, {RunState::kAfter, false}}, false},
  };
  for (const Case& c : cases) {
    std::string story;
    for (const auto& d : c.left) story += std::string(doctor::NameOf(d.state)) + (d.damaged ? " damaged " : " ");
    EXPECT_EQ(c.current, doctor::CompleteThoughHeld(c.left)) << story;
  }
}

#if !defined(_WIN32)

// ---------------------------------------------------------------- the guard, with a stand-in for the run

// The built doctor beside `upgrade`, a shell script standing in for
// veltodb-upgrade (run in the client's folder).
struct StandIn {
  TempDir programs;
  explicit StandIn(const std::string& script) {
    fs::copy_file(testing_support::kDoctorExe, programs.File("veltodb-doctor"));
    WriteFile(programs.File("veltodb-upgrade"), "#!/bin/sh\n" + script);
    fs::permissions(programs.File("veltodb-upgrade"), fs::perms::owner_all);
  }
  DoctorResult Upgrade(const TempDir& dir) const {
    TempDir cwd;
    ExeResult e = testing_support::RunExecutable(cwd.path(), {"upgrade", dir.path(), "--json", "--lang", "en"},
                                                 programs.File("veltodb-doctor"));
    DoctorResult r;
    r.status = e.status;
    r.out = e.out;
    r.err = e.err;
    return r;
  }
};

// Both databases current, as the real run leaves them.
void BothCurrent(const TempDir& d) {
  testing_support::CopyOfFolderMadeOnce(d, "guard faults: both current", [](const TempDir& n) {
    Db(n.File("NewArbitrage.dat")).Exec("create table t(x); drop table t;");
    ASSERT_EQ(0, testing_support::RunInProcess(n, {"0"}).status);
  });
}

// A run that damages NewArbitrage.dat alone has that file put back, as it
// would veltodb.dat.
TEST(DoctorGuardFaults, ADamagedArbitrageFileAfterTheRunIsPutBack) {
  TempDir made;
  BothCurrent(made);
  Db(made.File("NewArbitrage.dat")).Exec("alter table arpos drop column direction");
  StandIn stand_in("cp \"" + made.File("veltodb.dat") + "\" veltodb.dat\ncp \"" + made.File("NewArbitrage.dat") +
                   "\" NewArbitrage.dat\n");
  TempDir dir;
  BothCurrent(dir);
  fs::remove(dir.File("veltodb.dat"));
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  const std::string arbitrage_before = ReadFile(dir.File("NewArbitrage.dat"));
  const DoctorResult r = stand_in.Upgrade(dir);
  const json j = r.Json();
  ASSERT_EQ(2u, j["databases"].size()) << r.out << r.err;
  EXPECT_TRUE(j["databases"][1]["restored"].get<bool>()) << r.out;
  EXPECT_FALSE(j["databases"][0]["restored"].get<bool>()) << r.out;
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
  EXPECT_EQ("support", j["verdict"]["action_code"]) << r.out;
  EXPECT_EQ(std::to_string(arbitrage::kSchemaVersion),
            Db(dir.File("NewArbitrage.dat")).Value("select ver from verInfo where idx=0"));
  EXPECT_EQ("1", Db(dir.File("NewArbitrage.dat"))
                     .Value("select count(*) from sqlite_master where name='arpos' and sql like '%direction%'"));
  EXPECT_EQ(arbitrage_before.size(), ReadFile(dir.File("NewArbitrage.dat")).size());
}

// Damage in a page of a table the run wrote to is seen after the run,
// though the check then reads only the pages the run can have changed.
TEST(DoctorGuardFaults, DamageInAPageTheRunWroteIsSeen) {
  TempDir made;
  BothCurrent(made);
  const std::string file = made.File("veltodb.dat");
  // A user's index on LISTCOLUMNS, made last so that its pages end the
  // file; one of its leaves damaged: the table's rows still read, only
  // quick_check's walk of the table and its indexes finds it.
  {
    Db db(file);
    db.Exec("BEGIN");
    for (int i = 0; i < 300; i++) {
      db.Exec("insert into LISTCOLUMNS(LISTID, NAME, FONTNAME) values(" + std::to_string(9000 + i) +
              ", 'mine', 'font " + std::string(40, 'x') + std::to_string(i) + "')");
    }
    db.Exec("COMMIT");
    db.Exec("create index mine_listcolumns on LISTCOLUMNS(FONTNAME, WIDTH)");
  }
  const int pages = std::stoi(Db(file).Value("PRAGMA page_count"));
  std::string bytes = ReadFile(file);
  const size_t page_size = 4096;
  int leaf = -1;
  for (int p = pages; p > 1 && leaf < 0; p--) {
    if (static_cast<unsigned char>(bytes[(p - 1) * page_size]) == 0x0A) leaf = p;  // an index leaf
  }
  ASSERT_GT(leaf, 0);
  bytes[(leaf - 1) * page_size + 3] = '\x7f';  // more cells than the page holds
  bytes[(leaf - 1) * page_size + 4] = '\x7f';
  WriteFile(file, bytes);
  ASSERT_NE("ok", Db(file).Value("PRAGMA quick_check(LISTCOLUMNS)"));
  ASSERT_EQ("ok", Db(file).Value("PRAGMA quick_check(sqlite_master)"));
  StandIn stand_in("cp \"" + file + "\" veltodb.dat\n");
  TempDir dir;
  BothCurrent(dir);
  fs::remove(dir.File("veltodb.dat"));
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 40);
  {
    // The file the stand-in leaves counts one commit more than the file
    // before it, as the run's one transaction does: the run's own write.
    const std::string before = ReadFile(dir.File("veltodb.dat"));
    std::uint32_t counter = 0;
    for (int i = 24; i < 28; i++) counter = counter << 8 | static_cast<unsigned char>(before[i]);
    counter++;
    for (int at : {24, 92}) {  // the counter, and the version valid for it
      for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(counter >> (8 * (3 - i)) & 0xff);
    }
    WriteFile(file, bytes);
  }
  const DoctorResult r = stand_in.Upgrade(dir);
  const json j = r.Json();
  ASSERT_EQ(2u, j["databases"].size()) << r.out << r.err;
  EXPECT_FALSE(j["databases"][0]["introduced"].empty()) << r.out;
  EXPECT_TRUE(j["databases"][0]["restored"].get<bool>()) << r.out;
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("40", Db(dir.File("veltodb.dat")).Value("select dbversion from verinfo"));
}

// A run stopped with a write half done leaves a hot journal: the doctor
// rolls it back before it reads what the run left, as the next open would.
TEST(DoctorGuardFaults, AStoppedRunsHotJournalIsSettled) {
  TempDir made;
  testing_support::BuildAtVersion(made.File("veltodb.dat"), 40);
  {
    TempDir scratch;
    fs::copy_file(made.File("veltodb.dat"), scratch.File("veltodb.dat"));
    Db writer(scratch.File("veltodb.dat"));
    writer.Exec("PRAGMA cache_size=2; BEGIN; create table BIG(x);");
    for (int i = 0; i < 60; i++) writer.Exec("insert into BIG values(randomblob(2000));");
    fs::copy_file(scratch.File("veltodb.dat"), made.File("cut.dat"));
    fs::copy_file(scratch.File("veltodb.dat-journal"), made.File("cut.dat-journal"));
    writer.Exec("ROLLBACK");
  }
  StandIn stand_in("cp \"" + made.File("cut.dat") + "\" veltodb.dat\ncp \"" + made.File("cut.dat-journal") +
                   "\" veltodb.dat-journal\nkill -9 $$\n");
  TempDir dir;
  fs::copy_file(made.File("veltodb.dat"), dir.File("veltodb.dat"));
  const DoctorResult r = stand_in.Upgrade(dir);
  EXPECT_EQ(4, r.status) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir.File("veltodb.dat-journal")) && fs::file_size(dir.File("veltodb.dat-journal")) > 0)
      << "the journal the run left is still there";
  const json s = testing_support::Doctor({"status", dir.path(), "--json"}).Json();
  EXPECT_FALSE(s["databases"][0]["beside"]["hot_journal"].get<bool>()) << s.dump(2);
  EXPECT_EQ("needs-upgrade", s["verdict"]["code"]) << s.dump(2);
}

// On a disk too full for a run, the verdict of an earlier build's
// interrupted upgrade still names the backup to restore first.  Needs a
// small tmpfs (root); skipped where none can be mounted.
TEST(DoctorGuardFaults, AFullDisksRestoreNamesItsBackup) {
  TempDir mount_point;
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mount_point.path()};
  const std::string dir = mount_point.path() + "/client";
  fs::create_directory(dir);
  testing_support::BuildAtVersion(dir + "/veltodb.dat", 40);
  const DoctorResult backup = testing_support::Doctor({"backup", dir});
  ASSERT_EQ(0, backup.status) << backup.out << backup.err;
  WriteFile(testing_support::MarkerPath(dir + "/veltodb.dat"), testing_support::MarkerOfAKilledRun());
  const std::string filler = mount_point.path() + "/filler";
  for (size_t chunk = size_t{64} * 1024; chunk >= 4096; chunk /= 2) {
    for (;;) {
      std::error_code ec;
      if (fs::space(mount_point.path(), ec).available < chunk + 8192) break;
      const std::string bytes = fs::exists(filler) ? ReadFile(filler) : std::string();
      WriteFile(filler, bytes + std::string(chunk, 'f'));
    }
  }
  const json j = testing_support::Doctor({"status", dir, "--json"}).Json();
  EXPECT_EQ("disk-full", j["verdict"]["code"]) << j.dump(2);
  EXPECT_EQ("free-space", j["verdict"]["action_code"]) << j.dump(2);
  ASSERT_TRUE(j["verdict"]["backup"].is_string()) << j.dump(2);
  EXPECT_NE(std::string::npos, j["verdict"]["backup"].get<std::string>().find("veltodb.dat.v40.")) << j.dump(2);
}

#endif  // !_WIN32

}  // namespace
