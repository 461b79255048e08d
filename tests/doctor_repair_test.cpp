// veltodb-doctor repair: each kind of damage built from a clean full run,
// repaired, and compared with a clean run's schema and default rows; the
// dry run, the refusals, a failed statement and the real program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "doctor/cli/cli.h"
#include "doctor/commands/repair.h"
#include "doctor/commands/upgrade.h"
#include "doctor/report/repair.h"
#include "doctor/report/upgrade.h"
#include "ladder/ladder.h"
#include "platform/text.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/marker.h"
#include "support/paths.h"
#include "support/snapshot.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::Holder;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;

using testing_support::Doctor;

namespace {

namespace fs = std::filesystem;

// A user's own list column, in a table of default rows: every repair must
// leave it as it is.
constexpr char kUserRow[] =
    "insert into listcolumns(ID, LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC,"
    " WEIGHT, USEDEFAULT) values(9001, 100, '我的列', 1, 2, '宋体', 12, 80, 40, 1, 0, 0, 0)";
constexpr char kUserRowQuery[] = "select * from listcolumns where ID=9001";

// A client folder upgraded from 0 whose arbitrage file has the two tables
// its steps 4 and 5 widen, with the user's own row.
void MakeUpgradedFolder(const TempDir& dir) {
  testing_support::CopyOfFolderMadeOnce(
      dir, "upgraded from 0 beside an arbitrage file with its two tables, with the user row", [](const TempDir& d) {
        {
          Db arb(d.File("NewArbitrage.dat"));
          arb.Exec(
              "create table ArLegOrder(id integer primary key, leg integer);"
              "create table arorder(id integer primary key, name varchar(20));");
        }
        ASSERT_EQ(0, RunInProcess(d, {"0"}).status);
        Db(d.File("veltodb.dat")).Exec(kUserRow);
      });
}

// The schema and every row of a database, each table's rows sorted, an
// automatic id (a lone INTEGER PRIMARY KEY other than the user's row's)
// left out: what repair must make equal to a clean run.
std::string Contents(const std::string& path) {
  Db db(path);
  std::string out;
  for (const std::string& row :
       db.Rows("select name||' '||ifnull(sql,'') from sqlite_master where name not like 'sqlite%' order by name"))
    out += row + "\n";
  for (const std::string& table : db.Rows("select name from sqlite_master where type='table' order by name")) {
    std::string columns;
    for (const std::string& c : db.Rows("select name||'|'||type||'|'||pk from pragma_table_info('" + table + "')")) {
      std::string name = c.substr(0, c.find('|'));
      if (c == name + "|INTEGER|1" && table != "LISTCOLUMNS") continue;  // an automatic id
      if (c == name + "|INTEGER|1") name = "(case when ID=9001 then ID end)";
      columns += (columns.empty() ? "" : "||'|'||") + std::string("quote(") + name + ")";
    }
    out += "-- " + table + "\n";
    for (const std::string& row : db.Rows("select " + columns + " from \"" + table + "\" order by 1"))
      out += row + "\n";
  }
  return out;
}

json Database(const json& j, const std::string& name) {
  for (const json& d : j["databases"]) {
    if (d["name"] == name) return d;
  }
  ADD_FAILURE() << name << " not in the report";
  return json::object();
}

struct Damage {
  const char* name;
  std::function<void(const TempDir& dir)> make;
  const char* before;  // status's verdict code on the damaged file
  // How the statements repair runs begin, both files' in order (UTF-8);
  // empty: not checked one by one.
  std::vector<std::string> statements;
};

// Each kind of damage, made in a clean full run: repair mends it, and the
// file's schema and rows are then a clean run's, the user's row kept.
TEST(DoctorRepair, EachKindOfDamageIsMendedToWhatACleanRunMakes) {
  TempDir clean;
  MakeUpgradedFolder(clean);
  const std::string want_config = Contents(clean.File("veltodb.dat"));
  const std::string want_arbitrage = Contents(clean.File("NewArbitrage.dat"));
  const Damage damages[] = {
      {"a missing column",
       [](const TempDir& d) { Db(d.File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid"); },
       "damaged",
       {"ALTER TABLE COOKIEDATA ADD brokenid VARCHAR(16) DEFAULT '';"}},
      {"a missing index",
       [](const TempDir& d) { Db(d.File("veltodb.dat")).Exec("drop index IDX_INSTRUMENTMARGIN_INVESTORID"); },
       "damaged",
       {"CREATE INDEX [IDX_INSTRUMENTMARGIN_INVESTORID] ON [INSTRUMENTMARGIN]([INVESTORID]  DESC,"}},
      {"missing tables: with the columns later steps add, their indexes and their default rows",
       [](const TempDir& d) { Db(d.File("veltodb.dat")).Exec("drop table SOUNDTIP; drop table INSTRUMENTMARGIN"); },
       "damaged",
       {}},
      {"missing default rows: inserted by a step, inserted before columns were added, renamed by a later step",
       [](const TempDir& d) {
         Db(d.File("veltodb.dat"))
             .Exec(
                 "delete from configitems where ID=12; delete from lists where ID=101;"
                 "delete from listcolumns where listid=112 and name='持仓均价'; delete from EnsureOrder;"
                 "delete from listcolumns where listid=110 and name='合约'");
       },
       "current",
       {}},
      {"a list a later step renamed: its insert, then the rename",
       [](const TempDir& d) { Db(d.File("veltodb.dat")).Exec("delete from lists where ID=117"); },
       "current",
       // (ASCII only: the texts of this file are GBK.)
       {"insert into lists values(117, 13823727, 13099747, ", "update LISTS set NAME ="}},
      {"default rows a repeated step left twice",
       // (Copied by name rather than by running step 1 again: its inserts
       // fill the table by position, and fail once a later step widens it.)
       [](const TempDir& d) {
         Db(d.File("veltodb.dat"))
             .Exec(
                 "insert into listcolumns(LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX,"
                 " ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT) select LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME,"
                 " FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT from listcolumns"
                 " where (listid=111 and name in ('合约', '买卖', '开平', '均价', '数量', '投保', '手续费'))"
                 " or (listid=108 and name in ('成交编号', '委托编号')) order by rowid");
       },
       "damaged",
       // The later copy of each of the nine list columns step 1 inserts goes;
       // nothing is added back.
       std::vector<std::string>(9, "DELETE FROM \"LISTCOLUMNS\" WHERE rowid IN (")},
      {"an arbitrage file stuck at 0, its column of step 4 lost",
       [](const TempDir& d) {
         Db(d.File("NewArbitrage.dat"))
             .Exec("update verInfo set ver=0 where idx=0; alter table ArLegOrder drop column ValidDate");
       },
       "stuck",
       {"ALTER TABLE ArLegOrder ADD  ValidDate INTEGER DEFAULT 0;", "update verInfo set ver=6 where idx=0;"}},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    MakeUpgradedFolder(dir);
    damage.make(dir);
    const std::string user_row = Db(dir.File("veltodb.dat")).Value(kUserRowQuery);
    auto status = Doctor({"status", dir.path(), "--json"});
    EXPECT_EQ(damage.before, status.Json()["verdict"]["code"]) << status.out;
    if (std::string(damage.before) != "current") {
      EXPECT_EQ("run veltodb-doctor repair", status.Json()["verdict"]["action"]);
    }
    // (A stuck file's schema is what its version claims: only its stamp is
    // wrong.)
    EXPECT_EQ(std::string(damage.before) == "stuck" ? 0 : 1, Doctor({"verify", dir.path(), "--rows"}).status);

    auto r = Doctor({"repair", dir.path(), "--json"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    json j = r.Json();
    EXPECT_EQ(0, j["exit"]);
    bool any = false;
    for (const json& d : j["databases"]) {
      any = any || !d["statements"].empty();
      EXPECT_TRUE(d["verifies"].get<bool>()) << d.dump(2);
      ASSERT_TRUE(d["backup"].is_string()) << d.dump(2);
      EXPECT_TRUE(fs::exists(fs::u8path(d["backup"].get<std::string>())));
    }
    EXPECT_TRUE(any) << r.out;
    if (!damage.statements.empty()) {
      std::vector<std::string> ran;
      for (const json& d : j["databases"]) {
        for (const json& statement : d["statements"]) ran.push_back(statement);
      }
      ASSERT_EQ(damage.statements.size(), ran.size()) << r.out;
      for (size_t i = 0; i < ran.size(); i++) EXPECT_EQ(0u, ran[i].find(damage.statements[i])) << ran[i];
    }
    auto verify = Doctor({"verify", dir.path(), "--rows"});
    EXPECT_EQ(0, verify.status) << verify.out;
    EXPECT_EQ(want_config, Contents(dir.File("veltodb.dat")));
    EXPECT_EQ(want_arbitrage, Contents(dir.File("NewArbitrage.dat")));
    EXPECT_EQ(user_row, Db(dir.File("veltodb.dat")).Value(kUserRowQuery));
    EXPECT_EQ("current", Doctor({"status", dir.path(), "--json"}).Json()["verdict"]["code"]);
    // A second repair finds nothing to do.
    auto again = Doctor({"repair", dir.path()});
    EXPECT_EQ(0, again.status);
    EXPECT_NE(std::string::npos, again.out.find("Result: nothing to repair\n")) << again.out;
  }
}

// A user's table under the name of a step's table is not the ladder's: it
// is named as not repairable, with the backup's action, and left as it is.
TEST(DoctorRepair, WhatAddingCannotMendIsReportedAndLeftAlone) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "drop table TriggerOrder; create table TriggerOrder(mine integer); insert into TriggerOrder values(7);"
          "alter table COOKIEDATA drop column brokenid");
  auto status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(
      0u, status.Json()["verdict"]["action"].get<std::string>().find("restore a backup of veltodb.dat kept elsewhere"))
      << status.out;
  // No backup beside it: the action names none that is not there, in either language.
  auto zh = Doctor({"status", dir.path(), "--lang", "zh"});
  EXPECT_NE(std::string::npos, zh.out.find(u8"处理办法：恢复存放在别处的 veltodb.dat 备份")) << zh.out;
  EXPECT_NE(std::string::npos, zh.out.find(u8"要恢复的备份：veltodb.dat 旁边没有\n")) << zh.out;
  EXPECT_EQ(std::string::npos, zh.out.find(u8"升级运行之前")) << zh.out;
  auto r = Doctor({"repair", dir.path()});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("  not repairable: missing column TriggerOrder.")) << r.out;
  // Its backup, now beside it, is the one the action names.
  EXPECT_NE(std::string::npos, r.out.find("Result: not repairable: restore the backup taken before the run\n"))
      << r.out;
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ(std::vector<std::string>{"mine"}, db.Columns("TriggerOrder"));
  EXPECT_EQ("7", db.Value("select * from TriggerOrder"));
  // What it can mend, it mends.
  EXPECT_EQ(1u, db.Rows("select 1 from pragma_table_info('COOKIEDATA') where name='brokenid'").size());

  // With nothing it can mend, it writes nothing at all, not even a backup.
  TempDir only;
  MakeUpgradedFolder(only);
  Db(only.File("veltodb.dat")).Exec("drop table TriggerOrder; create table TriggerOrder(mine integer)");
  testing_support::Snapshot before = testing_support::Take(only.path());
  auto nothing = Doctor({"repair", only.path(), "--json"});
  EXPECT_EQ(1, nothing.status) << nothing.out;
  EXPECT_TRUE(Database(nothing.Json(), "veltodb.dat")["backup"].is_null());
  EXPECT_FALSE(Database(nothing.Json(), "veltodb.dat")["not_repairable"].empty());
  testing_support::ExpectSame(before, testing_support::Take(only.path()));
}

// A page of zeros: nothing to add mends damage below the schema.  Repair
// names the pages among what it cannot mend, in text and in JSON, and
// writes nothing, not even a backup.
TEST(DoctorRepair, DamagedPagesAreNamedAsNotRepairable) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  const std::string file = dir.File("veltodb.dat");
  const int page = std::stoi(Db(file).Value("select rootpage from sqlite_master where name='LISTCOLUMNS'"));
  std::string bytes = testing_support::ReadFile(file);
  for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = 0;
  testing_support::WriteFile(file, bytes);
  testing_support::Snapshot before = testing_support::Take(dir.path());

  auto text = Doctor({"repair", dir.path()});
  EXPECT_EQ(1, text.status) << text.out << text.err;
  EXPECT_NE(std::string::npos, text.out.find("veltodb.dat: damaged\n"
                                             "  not repairable: its pages: PRAGMA quick_check reports problems\n"))
      << text.out;
  EXPECT_NE(std::string::npos, text.out.find("\nResult: not repairable: ")) << text.out;

  auto j = Doctor({"repair", dir.path(), "--json"});
  EXPECT_EQ(1, j.status) << j.out << j.err;
  EXPECT_EQ("not-repairable", j.Json()["result_code"]) << j.out;
  json d = Database(j.Json(), "veltodb.dat");
  ASSERT_FALSE(d["not_repairable"].empty()) << j.out;
  EXPECT_EQ(json({{"kind", "quick_check"}, {"object", "its pages"}, {"detail", "PRAGMA quick_check reports problems"}}),
            d["not_repairable"][0]);
  // In Chinese too, the texts as the table has them (JSON is UTF-8).
  auto zh = Doctor({"repair", dir.path(), "--json", "--lang", "zh"});
  EXPECT_EQ(json({{"kind", "quick_check"}, {"object", u8"它的页"}, {"detail", u8"PRAGMA quick_check 报告有问题"}}),
            Database(zh.Json(), "veltodb.dat")["not_repairable"][0])
      << zh.out;
  EXPECT_FALSE(d["verifies"].get<bool>());
  EXPECT_TRUE(d["backup"].is_null());
  EXPECT_TRUE(d["failure"].is_null());
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
}

// The dry run changes no byte and makes no file, and writes the statements
// as the tool's own GBK bytes (or converted with --utf8): the ones the real
// repair then runs.
// Repair after repair leaves at most the three newest backups of each
// database it took: each repair removes the oldest of its own.
TEST(DoctorRepair, RepairsKeepTheirThreeNewestBackupsOfEachDatabase) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat")).Exec("create table orders(id integer)");
  std::vector<std::vector<std::string>> rounds;
  for (int i = 0; i < 5; i++) {
    {
      Db db(dir.File("veltodb.dat"));
      db.Exec("insert into orders values(" + std::to_string(i) + "); drop index IDX_INSTRUMENTMARGIN_INVESTORID");
    }
    auto r = Doctor({"repair", dir.path(), "--json"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    json j = r.Json();
    rounds.push_back({Database(j, "veltodb.dat")["backup"], Database(j, "NewArbitrage.dat")["backup"]});
    if (i == 4) {
      std::vector<std::string> pruned = j["pruned_backups"], oldest = rounds[1];
      std::sort(oldest.begin(), oldest.end());
      EXPECT_EQ(oldest, pruned) << j.dump(2);
    }
  }
  size_t backups = 0, identities = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    backups += name.size() > 4 && name.substr(name.size() - 4) == ".bak" ? 1 : 0;
    identities += name.find(".bak.identity") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(6u, backups);
  EXPECT_EQ(6u, identities);
  for (size_t i = 0; i < rounds.size(); i++) {
    for (const std::string& b : rounds[i]) EXPECT_EQ(i >= 2, fs::exists(b)) << b;
  }
}

TEST(DoctorRepair, DryRunChangesNothingAndWritesTheStatementsBytes) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "alter table COOKIEDATA drop column brokenid; delete from configitems where ID=12;"
          "drop index IDX_INSTRUMENTMARGIN_INVESTORID");
  testing_support::Snapshot before = testing_support::Take(dir.path());
  auto gbk = Doctor({"repair", dir.path(), "--dry-run"});
  auto utf8 = Doctor({"repair", dir.path(), "--dry-run", "--utf8"});
  auto planned = Doctor({"repair", dir.path(), "--dry-run", "--json"});
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  EXPECT_EQ(0, gbk.status) << gbk.err;
  EXPECT_TRUE(gbk.bytes);
  EXPECT_FALSE(utf8.bytes);
  // (This file's literals are GBK, as the ladder's.)
  for (const char* line : {"ALTER TABLE COOKIEDATA ADD brokenid VARCHAR(16) DEFAULT '';\n",
                           "insert into configitems values(12, '下单版设置');\n",
                           "CREATE INDEX [IDX_INSTRUMENTMARGIN_INVESTORID] ON [INSTRUMENTMARGIN]([INVESTORID]  DESC,"
                           "[INSTRUMENTID]  DESC);\n"}) {
    EXPECT_NE(std::string::npos, gbk.out.find(line)) << gbk.out;
  }
  EXPECT_EQ(platform::GbkToUtf8(gbk.out.substr(gbk.out.find('\n'))), utf8.out.substr(utf8.out.find('\n')));
  EXPECT_NE(std::string::npos, utf8.out.find("\xe4\xb8\x8b\xe5\x8d\x95\xe7\x89\x88\xe8\xae\xbe\xe7\xbd\xae"));

  auto done = Doctor({"repair", dir.path(), "--json"});
  EXPECT_EQ(0, done.status) << done.out;
  EXPECT_EQ(Database(planned.Json(), "veltodb.dat")["statements"], Database(done.Json(), "veltodb.dat")["statements"]);
  EXPECT_EQ(3u, Database(done.Json(), "veltodb.dat")["statements"].size()) << done.out;
}

// Refused, with one line naming the file and nothing changed: a file
// another program holds, one newer than the tool, one an earlier build's
// interrupted upgrade left, a read-only one (POSIX), one that is not a
// database, a missing veltodb.dat.
TEST(DoctorRepair, RefusesWhatItMustNotTouch) {
  TempDir held, newer, marked, read_only, junk, none;
  testing_support::WriteFile(junk.File("veltodb.dat"), std::string(4096, 'x'));
  for (const TempDir* dir : {&held, &newer, &marked, &read_only}) {
    MakeUpgradedFolder(*dir);
    Db(dir->File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid");
  }
  testing_support::WriteFile(testing_support::MarkerPath(marked.File("veltodb.dat")),
                             testing_support::MarkerOfAKilledRun());
  Db(newer.File("NewArbitrage.dat")).Exec("update verInfo set ver=9 where idx=0");
  Holder holder(held.File("veltodb.dat"));
  ASSERT_TRUE(holder.holding());
  const struct {
    const TempDir* dir;
    std::string line;
  } cases[] = {
    {&held, "veltodb-doctor: " + held.File("veltodb.dat") +
                ": held by another program; close it and try again (waited 2 s)\n"},
    {&newer, "veltodb-doctor: " + newer.File("NewArbitrage.dat") +
                 ": at version 9, newer than this tool's 6: its repair belongs to the tool of the newer client\n"},
    {&none, "veltodb-doctor: " + none.File("veltodb.dat") + ": no such file: nothing to repair\n"},
    {&junk, "veltodb-doctor: " + junk.File("veltodb.dat") + ": not an SQLite database\n"},
    {&marked, "veltodb-doctor: " + marked.File("veltodb.dat") +
                  ": was left by an interrupted upgrade of an earlier build (its marker lies beside it): restore "
                  "the backup taken before the run, then run veltodb-upgrade\n"},
#if !defined(_WIN32)
    {&read_only, "veltodb-doctor: " + read_only.File("veltodb.dat") +
                     ": cannot be written (the file or its folder is read-only)\n"},
#endif
  };
#if !defined(_WIN32)
  fs::permissions(read_only.File("veltodb.dat"), fs::perms::owner_read | fs::perms::group_read);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::Snapshot before = testing_support::Take(c.dir->path());
    auto r = Doctor({"repair", c.dir->path()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.line, r.err);
    auto j = Doctor({"repair", c.dir->path(), "--json"});
    EXPECT_EQ(c.line, j.Json()["error"].get<std::string>() + "\n");
    EXPECT_EQ(2, j.Json()["exit"]);
    testing_support::ExpectSame(before, testing_support::Take(c.dir->path()));
  }
}

// No veltodb.dat beside an arbitrage file that no run can stamp: status
// sends the folder to repair, and repair completes the arbitrage file (a
// run makes veltodb.dat, there is nothing of it to repair); the upgrade
// then ends current.
TEST(DoctorRepair, AStuckArbitrageFileWithoutAConfigurationDatabaseIsRepaired) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  fs::remove(dir.File("veltodb.dat"));
  Db(dir.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
  json before = Doctor({"status", dir.path(), "--json"}).Json()["verdict"];
  EXPECT_EQ("stuck", before["code"]);
  EXPECT_EQ("run veltodb-doctor repair", before["action"]);
  auto r = Doctor({"repair", dir.path(), "--json"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir.File("veltodb.dat")));
  EXPECT_EQ("6", Db(dir.File("NewArbitrage.dat")).Value("select ver from verInfo where idx=0"));
  EXPECT_EQ("new", Doctor({"status", dir.path(), "--json"}).Json()["verdict"]["code"]);
  auto up = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(0, up.status) << up.out << up.err;
  EXPECT_EQ("current", up.Json()["verdict"]["code"]);
}

// A client that reads while repair runs, as another process: one read of a
// second, and a read every 30 ms.  repair waits for it by the rule upgrade
// waits by (reading in place beside it, its commit tried again through
// every busy answer): the repair is done, checked again and verifies.
TEST(DoctorRepair, AClientThatReadsIsWaitedFor) {
  struct Reader {
    const char* name;
    int hold_ms, free_ms;
    bool once;
  };
  const Reader readers[] = {{"one read of a second", 1000, 0, true}, {"a read every 30 ms", 20, 10, false}};
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    TempDir dir;
    MakeUpgradedFolder(dir);
    Db(dir.File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid");
    std::atomic<bool> stop{false}, reading{false};
    std::thread client([&] {
      sqlite3* db = nullptr;
      sqlite3_open(dir.File("veltodb.dat").c_str(), &db);
      do {
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        reading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(reader.hold_ms));
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(reader.free_ms));
      } while (!reader.once && !stop);
      sqlite3_close(db);
    });
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Built, as another process: its locks are not this one's.
    auto r = RunExecutable(dir.path(), {"repair", ".", "--json", "--lang", "en"}, testing_support::kDoctorExe);
    stop = true;
    client.join();
    EXPECT_EQ(0, r.status) << r.out << r.err;
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
    EXPECT_EQ("repaired: the databases verify", j["result"]) << r.out;
    EXPECT_EQ(0, Doctor({"verify", dir.path(), "--rows"}).status);
  }
}

// A statement that fails undoes the whole repair of that file: exit 4, the
// failure named, the file as it was.
TEST(DoctorRepair, AFailedStatementRollsEverythingBack) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  // COOKIEDATA is made first, then SOUNDTIP's create meets a view of its
  // name.
  Db(dir.File("veltodb.dat")).Exec("drop table COOKIEDATA; drop table SOUNDTIP; create view SOUNDTIP as select 1 x");
  const std::string before = Contents(dir.File("veltodb.dat"));
  auto r = Doctor({"repair", dir.path(), "--json"});
  EXPECT_EQ(4, r.status);
  EXPECT_EQ(0u, r.err.find("veltodb-doctor: " + dir.File("veltodb.dat") + ": nothing was changed in it: failed: "))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;
  json d = Database(r.Json(), "veltodb.dat");
  EXPECT_TRUE(d["statements"].empty());
  // The failed statement's reason, in the report as on standard error.
  EXPECT_NE(std::string::npos, r.err.find(d["failure"].get<std::string>())) << r.out;
  EXPECT_NE(std::string::npos, d["failure"].get<std::string>().find("already exists")) << r.out;
  EXPECT_FALSE(d["verifies"].get<bool>());
  EXPECT_EQ(before, Contents(dir.File("veltodb.dat")));
}

// upgrade prints its JSON whole: the command, the folder, the folder's
// verdict after it and the exit status are the printer's, nothing is left
// for the command line to add; so is a stop's, repair's too, with the
// verdict of the folder or of the database that stopped it.
TEST(DoctorRepair, UpgradesJsonAndAStopsAreWholeAsPrinted) {
  TempDir old, unreadable;
  testing_support::WriteFile(old.File("veltodb.dat"), testing_support::FrozenDatabase(30));
  testing_support::WriteFile(unreadable.File("veltodb.dat"), "not a database, not at all");
  auto repair = [](const TempDir& dir) {
    doctor::RepairRequest request;
    request.folder = dir.path();
    request.json = true;
    return doctor::RepairJson(doctor::Repair(request));
  };
  auto upgrade = [](const std::string& folder) {
    doctor::Options options;
    options.folder = folder;
    options.json = true;
    return doctor::UpgradeJson(doctor::Upgrade(options));
  };
  struct Case {
    std::string command, folder;
    std::function<doctor::Printed()> print;
    std::string verdict;
    int exit;
  };
  const std::string nowhere = old.File("nowhere");
  const Case cases[] = {
      {"repair", unreadable.path(), [&] { return repair(unreadable); }, "unreadable", doctor::kExitCannotCheck},
      {"upgrade", old.path(), [&] { return upgrade(old.path()); }, "current", doctor::kExitOk},
      {"upgrade", old.path(), [&] { return upgrade(old.path()); }, "current", doctor::kExitOk},  // nothing to run
      {"upgrade", unreadable.path(), [&] { return upgrade(unreadable.path()); }, "unreadable",
       doctor::kExitCannotCheck},
      {"upgrade", nowhere, [&] { return upgrade(nowhere); }, "bad-usage", doctor::kExitCannotCheck},
  };
  for (const Case& c : cases) {
    const doctor::Printed printed = c.print();
    SCOPED_TRACE(printed.out);
    json j = json::parse(printed.out);
    EXPECT_EQ(c.command, j["command"]);
    EXPECT_EQ(c.folder, j["folder"]);
    EXPECT_EQ(c.verdict, j["verdict"]["code"]);
    EXPECT_EQ(c.exit, j["exit"]);
    EXPECT_EQ(c.exit != doctor::kExitOk, j.contains("error"));
    EXPECT_EQ(c.exit != doctor::kExitOk, !printed.err.empty()) << printed.err;
  }
}

// The real program: the dry run's GBK bytes on standard output as they
// are, then the repair, in the client's folder.
TEST(DoctorRepair, TheRealProgramRepairs) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat")).Exec("delete from configitems where ID=12");
  Db(dir.File("NewArbitrage.dat")).Exec("update verInfo set ver=2 where idx=0");
  auto dry = RunExecutable(dir.path(), {"repair", "--dry-run"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, dry.status) << dry.err;
  EXPECT_NE(std::string::npos, dry.out.find("insert into configitems values(12, '下单版设置');\n")) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("update verInfo set ver=6 where idx=0;\n")) << dry.out;
  auto r = RunExecutable(dir.path(), {"repair"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("NewArbitrage.dat: stuck\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Result: repaired: the databases verify\n")) << r.out;
  EXPECT_EQ("6", Db(dir.File("NewArbitrage.dat")).Value("select ver from verInfo where idx=0"));
  EXPECT_EQ(0, RunExecutable(dir.path(), {"verify", "--rows"}, testing_support::kDoctorExe).status);
}

}  // namespace
