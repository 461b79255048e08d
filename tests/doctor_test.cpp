// veltodb-doctor: status, verify, backup and restore on real databases made
// by the real ladders and provider, in-process and as the built program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>

#include <cstdlib>
#endif

#include "arbitrage/arbitrage.h"
#include "doctor/cli/cli.h"
#include "doctor/read/files.h"
#include "doctor/read/record.h"
#include "doctor/commands/backup.h"
#include "doctor/commands/note.h"
#include "doctor/commands/restore.h"
#include "doctor/reference/reference.h"
#include "doctor/report/backup.h"
#include "doctor/report/note.h"
#include "doctor/report/restore.h"
#include "doctor/report/messages.h"
#include "ladder/ladder.h"
#include "platform/sqlite_file.h"
#include "runner/console.h"
#include "runner/runner.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/marker.h"
#include "support/recording_connection.h"
#include "support/snapshot.h"
#include "vu_version.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::Dump;
using testing_support::ExpectSame;
using testing_support::Holder;
using testing_support::ReadFile;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::Snapshot;
using testing_support::Take;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::BuildAtVersion;

using testing_support::Doctor;

namespace {

namespace fs = std::filesystem;

// A client folder upgraded from 0, with an arbitrage database whose two
// foreign tables exist, also upgraded.
void MakeUpgradedFolder(const TempDir& dir) {
  testing_support::CopyOfFolderMadeOnce(dir, "upgraded from 0 beside an arbitrage file with its two tables",
                                        [](const TempDir& d) {
                                          {
                                            Db arb(d.File("NewArbitrage.dat"));
                                            arb.Exec(
                                                "create table ArLegOrder(id integer primary key, leg integer);"
                                                "create table arorder(id integer primary key, name varchar(20));");
                                          }
                                          ASSERT_EQ(0, RunInProcess(d, {"0"}).status);
                                        });
}

json Database(const json& j, const std::string& name) {
  for (const json& d : j["databases"]) {
    if (d["name"] == name) return d;
  }
  ADD_FAILURE() << name << " not in the report";
  return json::object();
}

void CopyInto(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---------------------------------------------------------------- every version

// At every version a database can stand at, status names the version and
// the steps a run would send (as many statements as the tool's own ladder
// sends from there, stamp aside), and after the real upgrade verify finds
// the schema the ladder makes.
TEST(DoctorEveryVersion, StatusPreviewsTheRunAndVerifyIsCleanAfterIt) {
  for (int n = 0; n <= ladder::kSchemaVersion; n++) {
    SCOPED_TRACE("version " + std::to_string(n));
    TempDir dir;
    BuildAtVersion(dir.File("veltodb.dat"), n);
    auto status = Doctor({"status", dir.path(), "--json"});
    ASSERT_EQ(doctor::kExitOk, status.status) << status.err;
    json d = Database(status.Json(), "veltodb.dat");
    // VERINFO exists from step 11 on; below, a run starts at 11.
    // Version 0 is a file without any table: a run without argument starts
    // it at 0, as a new one.
    int start = n >= 12 ? n : n == 0 ? 0 : 11;
    if (n >= 12)
      EXPECT_EQ(n, d["version"]);
    else
      EXPECT_TRUE(d["version"].is_null());
    EXPECT_EQ(start, d["run"]["from"]);
    std::vector<int> steps;
    for (size_t i = 0; i < ladder::kStepCount; i++) {
      if (ladder::Runs(ladder::kSteps[i], start)) steps.push_back(ladder::kSteps[i].threshold);
    }
    EXPECT_EQ(json(steps), d["run"]["steps"]);
    testing_support::RecordingConnection rec;
    runner::StringConsole console;
    ladder::UpgradeConfigDatabase(&rec, start, console, [](unsigned) {});
    // The statements of the steps: the transaction's begin, stamp and commit aside.
    EXPECT_EQ(testing_support::InsideTransaction(rec.Statements()).size() - 1, d["run"]["statements"].get<size_t>());

    ASSERT_EQ(
        0,
        RunInProcess(dir, n >= 12 ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(n)}).status);
    auto verify = Doctor({"verify", dir.path(), "--rows"});
    EXPECT_EQ(doctor::kExitOk, verify.status) << verify.out << verify.err;
  }
}

// The reference at a version made on the way to a later one (as a check
// of a file and of what a run leaves it as are made at once) is the one
// made for that version alone: the same schema, origins, default rows and
// rows' makers.
TEST(DoctorReference, OneMadeOnTheWayToALaterVersionIsTheOneMadeForItAlone) {
  auto origins = [](const doctor::Reference& ref) {
    std::map<std::string, std::string> out;
    auto add = [&](const std::string& key) {
      const doctor::Origin* o = ref.OriginOf(key);
      out[key] =
          o == nullptr ? "none" : std::to_string(o->step) + " " + std::to_string(o->sequence) + " " + o->statement;
    };
    for (const auto& [key, table] : ref.schema().tables) {
      add(key);
      for (const doctor::Column& c : table.columns) add(key + "." + doctor::Fold(c.name));
      out["columns of " + key] = std::to_string(table.columns.size());
    }
    for (const auto& entry : ref.schema().indexes) add("index:" + entry.first);
    for (const auto& [key, rows] : ref.row_tables()) {
      const doctor::Table& table = ref.schema().tables.at(key);
      for (const auto& row : doctor::QueryRows(ref.db(), "SELECT " + rows.expr + ", " + doctor::RowContentOf(table) +
                                                             " FROM " + doctor::SqlName(table.name))) {
        add("row:" + key + ":" + row[0]);
        const std::vector<doctor::Origin>* makers = ref.MakersOf("row:" + key + ":" + row[0]);
        out["makers of " + key + ":" + row[0]] = std::to_string(makers == nullptr ? 0 : makers->size());
        out["row " + key + ":" + row[0] + ":" + row[1]] = "";
      }
    }
    return out;
  };
  const auto whole = origins(*doctor::Reference::Configuration(true, ladder::kSchemaVersion));
  for (int low : {0, 11, 30, ladder::kSchemaVersion - 1}) {
    SCOPED_TRACE(low);
    std::unique_ptr<doctor::Reference> on_the_way;
    std::unique_ptr<doctor::Reference> high =
        doctor::Reference::Configurations(true, low, ladder::kSchemaVersion, &on_the_way);
    std::unique_ptr<doctor::Reference> alone = doctor::Reference::Configuration(true, low);
    ASSERT_TRUE(high && on_the_way && alone);
    EXPECT_EQ(origins(*alone), origins(*on_the_way));
    EXPECT_EQ(whole, origins(*high));
  }
}

TEST(DoctorStatus, SaysWhatARunWouldDoInWords) {
  TempDir dir;
  BuildAtVersion(dir.File("veltodb.dat"), 40);
  auto r = Doctor({"status", dir.path()});
  EXPECT_EQ(doctor::kExitOk, r.status);
  EXPECT_NE(std::string::npos, r.out.find("version:          40, product version null\n")) << r.out;
  const std::string steps = "steps 40 to " + std::to_string(ladder::kSteps[ladder::kStepCount - 1].threshold);
  EXPECT_NE(std::string::npos, r.out.find(steps + ": ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Verdict: needs-upgrade: veltodb.dat is at version 40; " + steps +
                                          " still to run\n"
                                          "Action: run veltodb-upgrade\n"))
      << r.out;
  ASSERT_EQ(0, RunInProcess(dir, {}).status);
  r = Doctor({"status", dir.path()});
  EXPECT_NE(std::string::npos, r.out.find("a run would do:   nothing: current")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("quick_check:      ok\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Verdict: current: ")) << r.out;
}

// The arbitrage stage's count in status is the statements of the steps a
// run sends: not the transaction's begin and commit, the version query or
// the stamp.  Against the ladder itself, from every stored version and from
// a file without verInfo.
TEST(DoctorStatus, CountsTheArbitrageStatementsARunSends) {
  for (int v = -1; v <= arbitrage::kSchemaVersion; v++) {
    SCOPED_TRACE(v < 0 ? std::string("no verInfo") : "version " + std::to_string(v));
    TempDir dir;
    MakeUpgradedFolder(dir);
    {
      Db arb(dir.File("NewArbitrage.dat"));
      if (v < 0)
        arb.Exec("drop table verInfo;");
      else
        arb.Exec("update verInfo set ver=" + std::to_string(v) + " where idx=0;");
    }
    auto status = Doctor({"status", dir.path(), "--json"});
    ASSERT_EQ(doctor::kExitOk, status.status) << status.err;
    json d = Database(status.Json(), "NewArbitrage.dat");

    testing_support::RecordingConnection rec;
    rec.result = [v](testing_support::RecordingConnection::Op op, const std::string&) {
      return v < 0 && op == testing_support::RecordingConnection::Op::Query ? 1 : 0;
    };
    std::vector<std::unique_ptr<testing_support::FakeResultSet>> results;
    rec.query_result = [v, &results](const std::string&) -> DbResultSet* {
      if (v < 0) return nullptr;
      results.push_back(std::make_unique<testing_support::FakeResultSet>(std::vector<std::string>{std::to_string(v)}));
      return results.back().get();
    };
    runner::StringConsole console;
    ASSERT_TRUE(arbitrage::UpgradeArbitrageDatabase(&rec, console));
    // Inside the transaction: the version query, the steps, the stamp.
    EXPECT_EQ(testing_support::InsideTransaction(rec.Statements()).size() - 2, d["run"]["statements"].get<size_t>())
        << d.dump(2);
  }
}

// ---------------------------------------------------------------- verify

struct Damage {
  const char* name;
  const char* sql;
  const char* kind;
  const char* object;
  int step;
};

// One piece taken away at a time: verify names it with the step (and the
// statement) that makes it, and exits 1.
TEST(DoctorVerify, NamesEachMissingPieceWithItsStep) {
  const Damage cases[] = {
      {"a column one step adds", "alter table COOKIEDATA drop column brokenid", "missing_column", "COOKIEDATA.brokenid",
       8},
      {"a table of step 0", "drop table MULTIPLEVOLUME", "missing_table", "MULTIPLEVOLUME", 0},
      {"a table of a later step", "drop table TriggerOrder", "missing_table", "TriggerOrder", 19},
      {"an index", "drop index IDX_INSTRUMENT_INSTRUMENTNAMEID", "missing_index", "IDX_INSTRUMENT_INSTRUMENTNAMEID",
       10},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeUpgradedFolder(dir);
    Db(dir.File("veltodb.dat")).Exec(c.sql);
    auto r = Doctor({"verify", dir.path(), "--json"});
    EXPECT_EQ(doctor::kExitDifferences, r.status) << r.out;
    json d = Database(r.Json(), "veltodb.dat");
    ASSERT_EQ(1u, d["faults"].size()) << d.dump(2);
    const json& f = d["faults"][0];
    EXPECT_EQ(c.kind, f["kind"]);
    EXPECT_EQ(c.object, f["object"]);
    EXPECT_EQ(c.step, f["step"]);
    EXPECT_FALSE(f["statement"].get<std::string>().empty());
    EXPECT_EQ(0u, Database(r.Json(), "NewArbitrage.dat")["faults"].size());

    auto text = Doctor({"verify", dir.path()});
    EXPECT_EQ(doctor::kExitDifferences, text.status);
    EXPECT_NE(std::string::npos, text.out.find(": step " + std::to_string(c.step) + ", \"")) << text.out;
  }
}

TEST(DoctorVerify, TheBrokenidColumnIsNamedWithStepEightAndItsStatement) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid");
  auto r = Doctor({"verify", dir.path()});
  EXPECT_EQ(doctor::kExitDifferences, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("missing column COOKIEDATA.brokenid (VARCHAR(16) DEFAULT ''): step 8, \"ALTER TABLE COOKIEDATA "
                       "ADD brokenid VARCHAR(16) DEFAULT '';\"\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Result: 1 difference\n")) << r.out;
}

// What differs in a column's definition, names in another letter case, and
// objects of the client's own.
TEST(DoctorVerify, ComparesDefinitionsIgnoresCaseAndTakesExtrasForInformation) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  {
    Db db(dir.File("veltodb.dat"));
    // Same schema, other letter case: rebuilt MULTIPLEVOLUME in lower case.
    db.Exec(
        "drop table MULTIPLEVOLUME; create table multiplevolume(id integer primary key,quickkey integer,value float);"
        "create table CLIENTCACHE(x); create index IX_CLIENT on CLIENTCACHE(x);");
  }
  auto r = Doctor({"verify", dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitOk, r.status) << r.out;
  json d = Database(r.Json(), "veltodb.dat");
  EXPECT_EQ(0u, d["faults"].size());
  ASSERT_EQ(2u, d["information"].size()) << d.dump(2);

  {
    Db db(dir.File("veltodb.dat"));
    db.Exec(
        "drop table multiplevolume; create table MULTIPLEVOLUME(ID INTEGER PRIMARY KEY,QUICKKEY TEXT,"
        "VALUE FLOAT DEFAULT 1);");
  }
  r = Doctor({"verify", dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitDifferences, r.status);
  json e = Database(r.Json(), "veltodb.dat");
  ASSERT_EQ(2u, e["faults"].size()) << e.dump(2);
  EXPECT_EQ("column_differs", e["faults"][0]["kind"]);
  EXPECT_EQ("MULTIPLEVOLUME.QUICKKEY", e["faults"][0]["object"]);
  EXPECT_EQ("MULTIPLEVOLUME.VALUE", e["faults"][1]["object"]);
}

// One attribute of a column or an index changed at a time: verify reports
// each, naming the object and its step, and what it is against what it
// should be.
TEST(DoctorVerify, EachOneAttributeChangeIsReported) {
  struct Change {
    const char* what;
    const char* sql;
    const char* kind;
    const char* object;
    const char* detail;
  };
  const char* const rebuild = "drop table CombInstrumentList; create table CombInstrumentList ";
  const Change changes[] = {
      {"type", "( ID INTEGER  NOT NULL PRIMARY KEY, ShowIndex TEXT DEFAULT 0)", "column_differs",
       "CombInstrumentList.ShowIndex", "TEXT DEFAULT 0, expected INTEGER DEFAULT 0"},
      {"NOT NULL", "( ID INTEGER  NOT NULL PRIMARY KEY, ShowIndex INTEGER NOT NULL DEFAULT 0)", "column_differs",
       "CombInstrumentList.ShowIndex", "INTEGER NOT NULL DEFAULT 0, expected INTEGER DEFAULT 0"},
      {"default", "( ID INTEGER  NOT NULL PRIMARY KEY, ShowIndex INTEGER DEFAULT 1)", "column_differs",
       "CombInstrumentList.ShowIndex", "INTEGER DEFAULT 1, expected INTEGER DEFAULT 0"},
      {"no default", "( ID INTEGER  NOT NULL PRIMARY KEY, ShowIndex INTEGER)", "column_differs",
       "CombInstrumentList.ShowIndex", "INTEGER, expected INTEGER DEFAULT 0"},
      {"primary key", "( ID INTEGER  NOT NULL, ShowIndex INTEGER DEFAULT 0)", "column_differs", "CombInstrumentList.ID",
       "INTEGER NOT NULL, expected INTEGER PRIMARY KEY NOT NULL"},
      {"index uniqueness", nullptr, "index_differs", "IDX_INSTRUMENT_INSTRUMENTNAMEID",
       "UNIQUE on INSTRUMENT(instrumentnameid), expected on INSTRUMENT(instrumentnameid)"},
      {"a missing index", nullptr, "missing_index", "IDX_INSTRUMENTMARGIN_INVESTORID", "on INSTRUMENTMARGIN"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeUpgradedFolder(dir);
    {
      Db db(dir.File("veltodb.dat"));
      if (c.sql != nullptr) {
        db.Exec(std::string(rebuild) + c.sql);
      } else if (std::string(c.kind) == "index_differs") {
        db.Exec(
            "drop index IDX_INSTRUMENT_INSTRUMENTNAMEID;"
            "create unique index IDX_INSTRUMENT_INSTRUMENTNAMEID on INSTRUMENT(INSTRUMENTNAMEID)");
      } else {
        db.Exec("drop index IDX_INSTRUMENTMARGIN_INVESTORID");
      }
    }
    auto r = Doctor({"verify", dir.path(), "--json"});
    EXPECT_EQ(doctor::kExitDifferences, r.status) << r.out;
    json d = Database(r.Json(), "veltodb.dat");
    ASSERT_EQ(1u, d["faults"].size()) << d.dump(2);
    EXPECT_EQ(c.kind, d["faults"][0]["kind"]);
    EXPECT_EQ(c.object, d["faults"][0]["object"]);
    EXPECT_TRUE(d["faults"][0].contains("step")) << d.dump(2);
    EXPECT_EQ(c.detail, d["faults"][0].value("detail", "")) << d.dump(2);
    if (std::string(c.kind) == "index_differs") {
      // In the report's language.
      json zh = Database(Doctor({"verify", dir.path(), "--json", "--lang", "zh"}).Json(), "veltodb.dat");
      EXPECT_EQ(u8"唯一索引，建在 INSTRUMENT(instrumentnameid) 上，应为 建在 INSTRUMENT(instrumentnameid) 上",
                zh["faults"][0]["detail"]);
    }
  }
}

// A healthy file at any version matches what its ladder makes up to there:
// the steps still to run are listed apart and are no fault.
TEST(DoctorVerify, AHealthyFileBeforeItsRunMatchesWithItsStepsStillToRun) {
  for (int n : {0, 12, 30, 40, ladder::kSchemaVersion - 1, ladder::kSchemaVersion}) {
    SCOPED_TRACE("version " + std::to_string(n));
    TempDir dir;
    BuildAtVersion(dir.File("veltodb.dat"), n);
    auto r = Doctor({"verify", dir.path(), "--rows", "--json"});
    EXPECT_EQ(doctor::kExitOk, r.status) << r.out << r.err;
    json d = Database(r.Json(), "veltodb.dat");
    std::vector<int> pending;
    for (size_t i = 0; i < ladder::kStepCount; i++) {
      if (ladder::Runs(ladder::kSteps[i], n)) pending.push_back(ladder::kSteps[i].threshold);
    }
    EXPECT_EQ(json(pending), d["pending_steps"]);
    EXPECT_EQ(0u, d["faults"].size()) << d.dump(2);
    auto text = Doctor({"verify", dir.path()});
    EXPECT_EQ(n < ladder::kSchemaVersion, text.out.find("still to run (not damage): ") != std::string::npos)
        << text.out;
  }
}

// What a step repeated after an interrupted run leaves, and what one cut
// short loses, in tables beyond the layouts: each default row missing or
// found twice is named.
TEST(DoctorVerify, RowsInEveryTableMissingOrDuplicated) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "delete from ArbitrageAddTick where LegIndex>=6; delete from EnsureOrder;"
          "insert into EnsureOrderStrategy values(2,3);"
          "insert into listcolumns(LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE,"
          " FLTALIC, WEIGHT, USEDEFAULT) select LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX,"
          " ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT from listcolumns where listid=110;"
          "update SOUNDTIP set FileName='mine.wav' where ID=1; update RUNDATE set THISDATE='2026-12-16';");
  auto r = Doctor({"verify", dir.path(), "--rows", "--json"});
  EXPECT_EQ(doctor::kExitDifferences, r.status) << r.out;
  json d = Database(r.Json(), "veltodb.dat");
  std::map<std::string, int> kinds;
  std::vector<std::string> objects;
  for (const json& f : d["faults"]) {
    kinds[f["kind"].get<std::string>()]++;
    if (f["object"].get<std::string>().rfind("LISTCOLUMNS", 0) != 0) objects.push_back(f["object"]);
    EXPECT_TRUE(f.contains("step")) << f.dump();
  }
  EXPECT_EQ((std::vector<std::string>{"ArbitrageAddTick LegIndex=6", "ArbitrageAddTick LegIndex=7", "EnsureOrder",
                                      "EnsureOrderStrategy BatchIndex=2"}),
            objects);
  for (const json& f : d["faults"]) {
    if (f["object"] == "EnsureOrderStrategy BatchIndex=2") {
      EXPECT_EQ("2 rows where the ladder makes 1", f["detail"]);
    }
  }
  // A table's one row is named so in the report's words.
  EXPECT_NE(std::string::npos,
            Doctor({"verify", dir.path(), "--rows", "--lang", "zh"}).out.find(u8"缺少行 EnsureOrder（它唯一的一行）"));
  EXPECT_EQ(3, kinds["missing_row"]);
  int list110 = std::stoi(Db(dir.File("veltodb.dat")).Value("select count(*)/2 from listcolumns where listid=110"));
  EXPECT_EQ(1 + list110, kinds["duplicate_row"]);  // a user's changed values are no fault

  // status counts duplicates as damage, missing rows not.
  auto status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ("damaged", status.Json()["verdict"]["code"]);
}

// A table whose rows cannot be read is "cannot check" (exit 2), not a list
// of missing rows.
TEST(DoctorVerify, ATableThatCannotBeReadCannotBeChecked) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  std::string path = dir.File("veltodb.dat");
  int page = std::stoi(Db(path).Value("select rootpage from sqlite_master where name='LISTCOLUMNS'"));
  std::string bytes = ReadFile(path);
  for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = '\x5a';
  WriteFile(path, bytes);
  auto r = Doctor({"verify", dir.path(), "--rows", "--json"});
  EXPECT_EQ(doctor::kExitCannotCheck, r.status) << r.out;
  json d = Database(r.Json(), "veltodb.dat");
  EXPECT_EQ("cannot check", r.Json()["result"]);
  ASSERT_EQ(1u, d["cannot_check"].size()) << d.dump(2);
  EXPECT_EQ("LISTCOLUMNS", d["cannot_check"][0]["object"]);
  for (const json& f : d["faults"]) EXPECT_NE("LISTCOLUMNS", f["object"].get<std::string>().substr(0, 11));
  EXPECT_NE(std::string::npos, r.err.find("table LISTCOLUMNS: its rows cannot be read: ")) << r.err;
}

// Each missing default row is named by its key, with the step and statement
// that insert it; GBK keys shown in UTF-8.
TEST(DoctorVerify, RowsListsMissingDefaultRowsOnlyWhenAsked) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "delete from lists where ID=101; delete from configitems where ID=12;"
          "delete from listcolumns where LISTID=114 and IDX=3;");
  EXPECT_EQ(doctor::kExitOk, Doctor({"verify", dir.path()}).status);
  auto r = Doctor({"verify", dir.path(), "--rows", "--json"});
  EXPECT_EQ(doctor::kExitDifferences, r.status);
  std::vector<std::string> missing;
  json d = Database(r.Json(), "veltodb.dat");
  for (const json& f : d["faults"]) {
    EXPECT_EQ("missing_row", f["kind"]);
    missing.push_back(f["object"].get<std::string>() + " @" + std::to_string(f["step"].get<int>()));
  }
  // (The list column's name is in UTF-8 here.)  Tables in order of their
  // names.
  EXPECT_EQ((std::vector<std::string>{"CONFIGITEMS ID=12 @43",
                                      "LISTCOLUMNS LISTID,NAME=114,'\xe6\x9c\x89\xe6\x95\x88\xe6\x9c\x9f' @19",
                                      "LISTS ID=101 @0"}),
            missing);
  EXPECT_EQ(0u, d["faults"][0]["statement"].get<std::string>().find("insert into configitems values(12, '"));
}

// The arbitrage database against its own ladder: the tables it creates, and
// what its steps 4 and 5 add to two tables it never creates.
TEST(DoctorVerify, ArbitrageDatabaseAgainstItsLadder) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  EXPECT_EQ(doctor::kExitOk, Doctor({"verify", dir.path()}).status);
  {
    Db arb(dir.File("NewArbitrage.dat"));
    arb.Exec("alter table arpos drop column direction; drop table ArLegOrder; create table ArLegOrder(id integer);");
  }
  auto r = Doctor({"verify", dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitDifferences, r.status);
  json d = Database(r.Json(), "NewArbitrage.dat");
  ASSERT_EQ(2u, d["faults"].size()) << d.dump(2);
  EXPECT_EQ("ArLegOrder.ValidDate", d["faults"][0]["object"]);
  EXPECT_EQ(4, d["faults"][0]["step"]);
  EXPECT_EQ("arpos.direction", d["faults"][1]["object"]);
  EXPECT_EQ(3, d["faults"][1]["step"]);

  // Without the two foreign tables the ladder's result is complete.
  TempDir bare;
  Db(bare.File("NewArbitrage.dat")).Exec("create table t(x); drop table t;");
  ASSERT_EQ(0, RunInProcess(bare, {"0"}).status);
  auto clean = Doctor({"verify", bare.path(), "--json"});
  EXPECT_EQ(doctor::kExitOk, clean.status) << clean.out;
}

// Names and values with quotes in them, as the client's own objects may
// have them: verify and status read them as they are.  The arbitrage
// database's table of the client's own is looked up by its name to be part
// of what the ladder is compared with, and so matches.
TEST(DoctorVerify, NamesAndValuesWithQuotesAreReadAsTheyAre) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat"))
      .Exec(
          "create table [it's \"mine\"]([o'clock] integer primary key, note text default 'it''s');"
          "create unique index [ix'q \"1\"] on [it's \"mine\"](note);"
          "insert into [it's \"mine\"] values(1, 'a''b\"c');"
          "alter table COOKIEDATA add [user's \"key\"] varchar(8) default 'it''s';"
          "insert into LISTCOLUMNS(LISTID, NAME) values(101, 'it''s');"
          "delete from LISTS where ID=101;");
  Db(dir.File("NewArbitrage.dat"))
      .Exec(
          "create table [ar'own \"x\"]([leg'n] integer, v text default 'q''r');"
          "create index [arix'1] on [ar'own \"x\"](v);"
          "insert into [ar'own \"x\"] values(1, 'a''b');");

  auto r = Doctor({"verify", dir.path(), "--rows", "--json"});
  EXPECT_EQ(doctor::kExitDifferences, r.status) << r.out << r.err;
  json d = Database(r.Json(), "veltodb.dat");
  ASSERT_EQ(1u, d["faults"].size()) << d.dump(2);
  EXPECT_EQ("LISTS ID=101", d["faults"][0]["object"]);
  std::vector<std::string> information;
  for (const json& f : d["information"]) {
    information.push_back(f["kind"].get<std::string>() + " " + f["object"].get<std::string>() + " (" +
                          f.value("detail", "") + ")");
  }
  EXPECT_EQ((std::vector<std::string>{"extra_column COOKIEDATA.user's \"key\" (varchar(8) DEFAULT 'it''s')",
                                      "extra_table it's \"mine\" ()", "extra_index ix'q \"1\" (on it's \"mine\")"}),
            information);
  json a = Database(r.Json(), "NewArbitrage.dat");
  EXPECT_EQ(0u, a["faults"].size()) << a.dump(2);
  std::vector<std::string> arbitrage_information;
  for (const json& f : a["information"]) arbitrage_information.push_back(f["object"]);
  EXPECT_EQ(std::vector<std::string>{"arix'1"}, arbitrage_information) << a.dump(2);

  auto status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitOk, status.status) << status.out << status.err;
  EXPECT_EQ("current", status.Json()["verdict"]["code"]) << status.out;
}

// ---------------------------------------------------------------- reading changes nothing

// status and verify on a folder as an interrupted write left it: a file in
// WAL mode whose log holds commits, a hot journal, the upgrade's marker.
// They read what SQLite would read and change no byte and no time.
TEST(DoctorReadsOnly, WalLogAndHotJournalAreReadButLeftAsTheyAre) {
  TempDir source;
  MakeUpgradedFolder(source);

  // A file in WAL mode whose last commit is only in its log, as a writer
  // killed before its checkpoint leaves it, with the upgrade's marker.
  TempDir wal;
  {
    Db writer(source.File("veltodb.dat"));
    writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; update verinfo set dbversion=40;");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      CopyInto(source.File(std::string("veltodb.dat") + suffix), wal.File(std::string("veltodb.dat") + suffix));
    }
    writer.Exec("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion) +
                "; PRAGMA journal_mode=DELETE;");
  }
  WriteFile(testing_support::MarkerPath(wal.File("veltodb.dat")), testing_support::MarkerOfAKilledRun());

  // A file of the marker's name that the upgrade did not write: the upgrade
  // leaves it alone, so it tells of no interrupted upgrade.
  TempDir stray;
  CopyInto(source.File("veltodb.dat"), stray.File("veltodb.dat"));
  WriteFile(testing_support::MarkerPath(stray.File("veltodb.dat")), "marker\n");

  // A transaction that spilled into the file and was cut off: its journal
  // is hot.
  TempDir hot;
  {
    Db writer(source.File("veltodb.dat"));
    writer.Exec("PRAGMA cache_size=2; BEGIN; update verinfo set dbversion=30; create table BIG(x);");
    for (int i = 0; i < 200; i++) writer.Exec("insert into BIG values(randomblob(2000));");
    CopyInto(source.File("veltodb.dat"), hot.File("veltodb.dat"));
    CopyInto(source.File("veltodb.dat-journal"), hot.File("veltodb.dat-journal"));
    writer.Exec("ROLLBACK;");
  }

  struct Case {
    const TempDir* dir;
    const char* name;
    int version;
  };
  for (const Case& c :
       {Case{&wal, "wal", 40}, Case{&hot, "hot journal", ladder::kSchemaVersion},
        Case{&source, "plain", ladder::kSchemaVersion}, Case{&stray, "stray marker", ladder::kSchemaVersion}}) {
    SCOPED_TRACE(c.name);
    Snapshot before = Take(c.dir->path());
    auto status = Doctor({"status", c.dir->path(), "--json"});
    EXPECT_EQ(doctor::kExitOk, status.status) << status.err;
    json d = Database(status.Json(), "veltodb.dat");
    EXPECT_EQ(c.version, d["version"]);
    EXPECT_EQ(std::vector<std::string>{"ok"}, d["quick_check"].get<std::vector<std::string>>());
    if (c.dir == &wal) {
      EXPECT_EQ("wal", d["journal_mode"]);
      EXPECT_TRUE(d["beside"]["marker"].get<bool>());
      EXPECT_FALSE(d["beside"]["wal"].is_null());
      EXPECT_EQ("interrupted", status.Json()["verdict"]["code"]);
    }
    EXPECT_EQ(c.dir == &stray, d["beside"]["stray_marker"].get<bool>());
    if (c.dir != &wal) {
      EXPECT_FALSE(d["beside"]["marker"].get<bool>());
    }
    EXPECT_EQ(c.dir == &wal || c.dir == &hot ? "interrupted" : "current", status.Json()["verdict"]["code"]);
    if (c.dir == &hot) {
      EXPECT_TRUE(d["beside"]["hot_journal"].get<bool>());
    } else {
      EXPECT_FALSE(d["beside"]["hot_journal"].get<bool>());
    }
    EXPECT_EQ(doctor::kExitOk, Doctor({"status", c.dir->path()}).status);
    auto verify = Doctor({"verify", c.dir->path(), "--rows"});
    EXPECT_EQ(doctor::kExitOk, verify.status) << verify.out << verify.err;
    ExpectSame(before, Take(c.dir->path()));
  }
}

#if !defined(_WIN32)
// A journal that is not hot holds nothing to roll back, and says so: never
// that something is done, in either language.
TEST(DoctorStatus, AJournalThatIsNotHotSaysThereIsNothingToRollBack) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  WriteFile(dir.File("veltodb.dat-journal"), std::string(512, '\0'));
  auto en = Doctor({"status", dir.path(), "--lang", "en"});
  EXPECT_NE(std::string::npos, en.out.find("veltodb.dat-journal (512 bytes, not hot: nothing to roll back)")) << en.out;
  auto zh = Doctor({"status", dir.path(), "--lang", "zh"});
  EXPECT_NE(std::string::npos, zh.out.find(u8"（512 字节，无需回滚）")) << zh.out;
  EXPECT_EQ(std::string::npos, zh.out.find(u8"已完成")) << zh.out;
}

// Whatever lies beside or in place of a database, status, verify and plan
// create nothing and change no byte, owner or time; a FIFO is refused at
// once; a symbolic link is read with the files beside its target.
TEST(DoctorReadsOnly, StrayFilesFifosAndLinksAreReadWithoutChangingAnything) {
  TempDir source;
  MakeUpgradedFolder(source);
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    int exit;     // of status
    int version;  // of veltodb.dat as status reads it (0: not read)
  };
  const Case cases[] = {
      {"a stray -wal beside a rollback-journal file",
       [&source](const TempDir& d) {
         TempDir scratch;
         CopyInto(source.File("veltodb.dat"), scratch.File("veltodb.dat"));
         Db writer(scratch.File("veltodb.dat"));
         writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; update verinfo set dbversion=40;");
         CopyInto(scratch.File("veltodb.dat-wal"), d.File("veltodb.dat-wal"));
         CopyInto(source.File("veltodb.dat"), d.File("veltodb.dat"));
       },
       // Another database's log: read without it, as the file's own pages
       // hold it (SQLite would replay the log's 40 over it).
       0, ladder::kSchemaVersion},
      {"a -journal that is not one",
       [&source](const TempDir& d) {
         CopyInto(source.File("veltodb.dat"), d.File("veltodb.dat"));
         WriteFile(d.File("veltodb.dat-journal"), std::string(512, '\0'));
       },
       0, ladder::kSchemaVersion},
      {"a link to a file in WAL mode whose log holds the last commit",
       [&source](const TempDir& d) {
         // As a writer killed before its checkpoint leaves it: the last
         // commit only in the log.
         fs::create_directory(d.File("real"));
         TempDir scratch;
         CopyInto(source.File("veltodb.dat"), scratch.File("veltodb.dat"));
         Db writer(scratch.File("veltodb.dat"));
         writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; update verinfo set dbversion=40;");
         CopyInto(scratch.File("veltodb.dat"), d.File("real/veltodb.dat"));
         CopyInto(scratch.File("veltodb.dat-wal"), d.File("real/veltodb.dat-wal"));
         fs::create_symlink(d.File("real/veltodb.dat"), d.File("veltodb.dat"));
       },
       0, 40},
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(0, mkfifo(d.File("veltodb.dat").c_str(), 0600)); }, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    Snapshot before = Take(dir.path());
    Snapshot real_before = fs::exists(dir.File("real")) ? Take(dir.File("real")) : Snapshot();
    auto status = Doctor({"status", dir.path(), "--json"});
    EXPECT_EQ(c.exit, status.status) << status.err;
    json d = Database(status.Json(), "veltodb.dat");
    if (c.version != 0) {
      EXPECT_EQ(c.version, d["version"]) << d.dump(2);
    } else {
      EXPECT_EQ("unreadable", d["verdict"]["code"]);
    }
    auto verify = Doctor({"verify", dir.path(), "--rows"});
    EXPECT_EQ(c.exit == 0 ? doctor::kExitOk : doctor::kExitCannotCheck, verify.status) << verify.out << verify.err;
    auto plan = Doctor({"plan", dir.path()});
    EXPECT_EQ(c.exit, plan.status) << plan.err;
    if (c.version != 0) {
      EXPECT_NE(std::string::npos, plan.out.find("-- stored version " + std::to_string(c.version) + "\n"));
    }
    ExpectSame(before, Take(dir.path()));
    if (!real_before.empty()) ExpectSame(real_before, Take(dir.File("real")));
    if (c.version != 0) {
      // backup copies what status reads.
      TempDir to;
      auto backup = Doctor({"backup", dir.path(), "--to", to.path(), "--json"});
      ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
      std::string copy = backup.Json()["backups"][0]["path"];
      EXPECT_EQ(std::to_string(c.version), Db(copy).Value("select dbversion from verinfo"));
    }
  }
}
#endif

// A database another program holds: status says so at once, without
// waiting and without touching it; verify cannot check it; restore refuses;
// backup waits for it within 2 s.
TEST(DoctorReadsOnly, AHeldDatabaseIsReportedWithoutWaitingAndLeftAlone) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  std::string copy = backup.Json()["backups"][0]["path"];

  Holder holder(dir.File("veltodb.dat"));
  ASSERT_TRUE(holder.holding());
  Snapshot before = Take(dir.path());
  const unsigned long pauses = platform::LockWait::PausesTaken();
  auto status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(pauses, platform::LockWait::PausesTaken()) << "status waited for the held database";
  EXPECT_EQ(doctor::kExitCannotCheck, status.status);
  json d = Database(status.Json(), "veltodb.dat");
  EXPECT_TRUE(d["held"].get<bool>());
  EXPECT_FALSE(Database(status.Json(), "NewArbitrage.dat")["held"].get<bool>());
  EXPECT_EQ("veltodb-doctor: " + dir.File("veltodb.dat") + ": held by another program; close it and try again\n",
            testing_support::NormalizeLineBreaks(status.err));

  auto verify = Doctor({"verify", dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, verify.status);
  EXPECT_NE(std::string::npos, verify.err.find("held by another program"));

  auto restore = Doctor({"restore", copy, dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, restore.status);
  EXPECT_NE(std::string::npos, restore.err.find("held by another program")) << restore.err;

  TempDir elsewhere;
  auto start = std::chrono::steady_clock::now();
  auto blocked = Doctor({"backup", dir.path(), "--to", elsewhere.path()});
  double waited = SecondsSince(start);
  EXPECT_EQ(doctor::kExitCannotCheck, blocked.status);
  EXPECT_GE(waited, 1.9);  // its whole budget
  EXPECT_LT(pauses, platform::LockWait::PausesTaken()) << "backup did not wait for the held database";
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  ExpectSame(before, Take(dir.path()));

  // Released while backup waits: it goes ahead.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    holder.Release();
  });
  auto waiting = Doctor({"backup", dir.path(), "--to", elsewhere.path()});
  release.join();
  EXPECT_EQ(doctor::kExitOk, waiting.status) << waiting.err;
}

// Every way a program can hold a database is seen: an exclusive lock taken
// through RESERVED (the upgrade's provider) or straight from SHARED (an
// exclusive connection to a file in WAL mode), a read transaction, and a
// client that merely has a file in WAL mode open.
TEST(DoctorReadsOnly, EveryKindOfHolderIsSeen) {
  struct Case {
    const char* name;
    bool wal;
    const char* sql;
  };
  const Case cases[] = {
      {"exclusive, rollback journal", false, Holder::kExclusive},
      {"exclusive, WAL", true, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM sqlite_master;"},
      {"a read transaction", false, "BEGIN; SELECT count(*) FROM sqlite_master;"},
      {"open in WAL mode", true, "SELECT count(*) FROM sqlite_master;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeUpgradedFolder(dir);
    if (c.wal) Db(dir.File("veltodb.dat")).Exec("PRAGMA journal_mode=WAL;");
    Holder holder(dir.File("veltodb.dat"), c.sql);
    ASSERT_TRUE(holder.holding());
    Snapshot before = Take(dir.path());
    auto status = Doctor({"status", dir.path(), "--json"});
    EXPECT_EQ(doctor::kExitCannotCheck, status.status);
    EXPECT_TRUE(Database(status.Json(), "veltodb.dat")["held"].get<bool>());
    ExpectSame(before, Take(dir.path()));
  }
}

// ---------------------------------------------------------------- backup and restore

TEST(DoctorBackup, BackupThenRestoreGivesBackTheSameContent) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  const std::string config = Dump(dir.File("veltodb.dat"));
  const std::string arbitrage = Dump(dir.File("NewArbitrage.dat"));

  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  json made = backup.Json()["backups"];
  ASSERT_EQ(2u, made.size());
  std::string config_copy = made[0]["path"], arbitrage_copy = made[1]["path"];
  std::string stamp = config_copy.substr(config_copy.size() - 19, 15);
  EXPECT_EQ(dir.File("veltodb.dat.v" + std::to_string(ladder::kSchemaVersion) + "." + stamp + ".bak"), config_copy);
  EXPECT_EQ(dir.File("NewArbitrage.dat.v6." + stamp + ".bak"), arbitrage_copy);
  EXPECT_EQ(config, Dump(config_copy));
  EXPECT_EQ(arbitrage, Dump(arbitrage_copy));

  // Damaged afterwards, and left in WAL mode with a log.
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec("alter table COOKIEDATA drop column brokenid; delete from lists;");
  }
  const std::string damaged = Dump(dir.File("veltodb.dat"));
  // Changed after the backup: restored only when asked to, and nothing
  // changes until then.
  Snapshot before = Take(dir.path());
  auto refused = Doctor({"restore", config_copy, dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitCannotCheck, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("changed after the backup was taken: give --force")) << refused.err;
  ExpectSame(before, Take(dir.path()));
  // The other database's backup is refused whatever its name and its
  // identity say.
  const std::string posing = dir.File("veltodb.dat.v6." + stamp + "X.bak");
  fs::copy_file(arbitrage_copy, posing);
  json id = json::parse(ReadFile(arbitrage_copy + ".identity"));
  id["database"] = "veltodb.dat";
  WriteFile(posing + ".identity", id.dump());
  auto other = Doctor({"restore", posing, dir.path(), "--force"});
  EXPECT_EQ(doctor::kExitCannotCheck, other.status);
  EXPECT_NE(std::string::npos, other.err.find("it holds the tables of NewArbitrage.dat, not of veltodb.dat"))
      << other.err;
  fs::remove(posing);
  fs::remove(posing + ".identity");
  auto restore = Doctor({"restore", config_copy, dir.path(), "--force", "--json"});
  ASSERT_EQ(doctor::kExitOk, restore.status) << restore.err;
  std::string kept = restore.Json()["replaced"];
  EXPECT_EQ(0u, kept.find(dir.File("veltodb.dat.replaced.")));
  EXPECT_EQ(config, Dump(dir.File("veltodb.dat")));
  EXPECT_EQ(damaged, Dump(kept));
  // A rollback-journal file with nothing beside it.
  std::string header = ReadFile(dir.File("veltodb.dat")).substr(0, 20);
  EXPECT_EQ(1, header[18]);
  EXPECT_EQ(1, header[19]);
  for (const char* suffix : {"-wal", "-shm", "-journal", "-upgrading"}) {
    EXPECT_FALSE(fs::exists(dir.File(std::string("veltodb.dat") + suffix))) << suffix;
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".restoring.")) << "a temporary copy is left";
  }
  // A newer file: the version gap is shown.
  Db(dir.File("veltodb.dat")).Exec("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion + 1));
  auto newer = Doctor({"restore", config_copy, dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, newer.status);
  EXPECT_NE(std::string::npos,
            newer.err.find("at version " + std::to_string(ladder::kSchemaVersion + 1) + ", newer than the backup's " +
                           std::to_string(ladder::kSchemaVersion) + ": give --force"))
      << newer.err;
  EXPECT_EQ(doctor::kExitOk, Doctor({"verify", dir.path()}).status);
}

// A file another program has open without any lock: POSIX renames the
// restored file over it (that program keeps the old one); Windows renames
// over no open file, so restore waits for it within 2 s, changes nothing
// while it stays open, and goes ahead once it is closed.
TEST(DoctorBackup, RestoreOverAFileAnotherProgramHasOpen) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  const std::string config = Dump(dir.File("veltodb.dat"));
  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  std::string copy = backup.Json()["backups"][0]["path"];
  Db(dir.File("veltodb.dat")).Exec("delete from lists");

  Holder holder(dir.File("veltodb.dat"), "SELECT count(*) FROM sqlite_master;");
  ASSERT_TRUE(holder.holding());
#if defined(_WIN32)
  Snapshot before = Take(dir.path());
  auto start = std::chrono::steady_clock::now();
  auto refused = Doctor({"restore", copy, dir.path(), "--force"});
  double waited = SecondsSince(start);
  EXPECT_EQ(doctor::kExitCannotCheck, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("held by another program; close it and try again")) << refused.err;
  EXPECT_GE(waited, 1.9);
  ExpectSame(before, Take(dir.path()));

  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    holder.Release();
  });
  auto restore = Doctor({"restore", copy, dir.path(), "--force"});
  release.join();
#else
  auto restore = Doctor({"restore", copy, dir.path(), "--force"});
#endif
  ASSERT_EQ(doctor::kExitOk, restore.status) << restore.err;
  EXPECT_EQ(config, Dump(dir.File("veltodb.dat")));
  EXPECT_EQ(doctor::kExitOk, Doctor({"verify", dir.path()}).status);
}

// A file in WAL mode whose log holds the last commits is backed up with
// them, and restored into rollback-journal mode.
TEST(DoctorBackup, AFileInWalModeIsCopiedWithItsLog) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  TempDir crashed;
  {
    Db writer(dir.File("veltodb.dat"));
    writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; update verinfo set dbversion=40;");
    for (const char* suffix : {"", "-wal"}) {
      CopyInto(dir.File(std::string("veltodb.dat") + suffix), crashed.File(std::string("veltodb.dat") + suffix));
    }
  }
  TempDir to;
  auto backup = Doctor({"backup", crashed.path(), "--to", to.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  std::string copy = backup.Json()["backups"][0]["path"];
  EXPECT_NE(std::string::npos, copy.find("veltodb.dat.v40."));
  EXPECT_EQ("40", Db(copy).Value("select dbversion from verinfo"));
  EXPECT_EQ(1, ReadFile(copy)[18]);  // a rollback-journal file
}

TEST(DoctorBackup, NeverOverwritesAndLeavesNothingHalfMade) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  TempDir to;
  // The names of the next few seconds are taken already.
  auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 4; s++) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm tm{};
#if defined(_WIN32)
    tm = *std::gmtime(&t);
#else
    gmtime_r(&t, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    WriteFile(to.File(std::string("NewArbitrage.dat.v6.") + stamp + ".bak"), "taken");
  }
  Snapshot before = Take(to.path());
  auto r = Doctor({"backup", dir.path(), "--to", to.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, r.status);
  EXPECT_NE(std::string::npos, r.err.find("never overwrites")) << r.err;
  ExpectSame(before, Take(to.path()));  // the configuration copy made first is gone again
}

// A backup set, named by either of its files, is restored whole: both
// backups and both targets are checked before anything is replaced, then
// veltodb.dat and NewArbitrage.dat are put in place.
TEST(DoctorRestore, ASetIsCheckedWholeThenRestoredWhole) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  json made = backup.Json()["backups"];
  ASSERT_EQ(2u, made.size());
  const std::string config_copy = made[0]["path"], arbitrage_copy = made[1]["path"];
  const std::string config = Dump(config_copy), arbitrage = Dump(arbitrage_copy);

  // The arbitrage file is newer now, the configuration file untouched: a
  // refusal of the second file changes the first neither.
  Db(dir.File("NewArbitrage.dat")).Exec("update verInfo set ver=7 where idx=0; create table mine(x);");
  const std::string newer = Dump(dir.File("NewArbitrage.dat"));
  Snapshot before = Take(dir.path());
  auto refused = Doctor({"restore", config_copy, dir.path(), "--set", "--json"});
  EXPECT_EQ(doctor::kExitCannotCheck, refused.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File("NewArbitrage.dat") +
                ": at version 7, newer than the backup's 6: give --force to restore it all the same\n",
            refused.err);
  json refusal = refused.Json();
  EXPECT_EQ("restore", refusal["command"]);
  EXPECT_EQ(doctor::kExitCannotCheck, refusal["exit"]);
  ExpectSame(before, Take(dir.path()));

  // Held by another program when the first would be replaced: nothing is.
  {
    Holder holder(dir.File("NewArbitrage.dat"), "BEGIN; SELECT count(*) FROM sqlite_master;");
    ASSERT_TRUE(holder.holding());
    auto held = Doctor({"restore", config_copy, dir.path(), "--set", "--force"});
    EXPECT_EQ(doctor::kExitCannotCheck, held.status);
    EXPECT_EQ("veltodb-doctor: " + dir.File("NewArbitrage.dat") +
                  ": held by another program; close it and try again (waited 2 s)\n",
              held.err);
  }
  ExpectSame(before, Take(dir.path()));

  // Named by its arbitrage file, with --force: both are restored,
  // veltodb.dat first, and the report keeps the one-file fields for the
  // file it was given.
  Db(dir.File("veltodb.dat")).Exec("delete from lists");
  const std::string damaged = Dump(dir.File("veltodb.dat"));
  auto restore = Doctor({"restore", arbitrage_copy, dir.path(), "--set", "--force", "--json"});
  ASSERT_EQ(doctor::kExitOk, restore.status) << restore.err;
  EXPECT_EQ("", restore.err);
  EXPECT_EQ(config, Dump(dir.File("veltodb.dat")));
  EXPECT_EQ(arbitrage, Dump(dir.File("NewArbitrage.dat")));
  json j = restore.Json();
  EXPECT_EQ(arbitrage_copy, j["backup"]);
  EXPECT_EQ(dir.File("NewArbitrage.dat"), j["restored"]);
  EXPECT_EQ(j["set"][1]["replaced"], j["replaced"]);
  EXPECT_EQ(0, j["exit"]);
  ASSERT_EQ(2u, j["set"].size());
  const std::string names[] = {"veltodb.dat", "NewArbitrage.dat"};
  const std::string backups[] = {config_copy, arbitrage_copy};
  const std::string replaced[] = {damaged, newer};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(names[i]);
    const json& e = j["set"][i];
    EXPECT_EQ(names[i], e["name"]);
    EXPECT_EQ(backups[i], e["backup"]);
    EXPECT_EQ(dir.File(names[i]), e["restored"]);
    std::string kept = e["replaced"];
    EXPECT_EQ(0u, kept.find(dir.File(names[i] + ".replaced.")));
    EXPECT_EQ(replaced[i], Dump(kept));
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".restoring.")) << "a temporary copy is left";
  }
  EXPECT_EQ(doctor::kExitOk, Doctor({"verify", dir.path()}).status);
}

// The other file of the set is the one backup of the other database with
// the same stamp in the same folder: none while that database exists, or
// more than one, is refused with what was looked for, and nothing changes.
TEST(DoctorRestore, ASetWithoutExactlyOnePartnerIsRefused) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  json made = backup.Json()["backups"];
  const std::string config_copy = made[0]["path"], arbitrage_copy = made[1]["path"];
  const std::string stamp = config_copy.substr(config_copy.size() - 19, 15);
  const std::string looked_for = "NewArbitrage.dat.v<version>." + stamp + ".bak";

  const std::string elsewhere = dir.File("NewArbitrage.dat.v6.20000101T000000.bak");
  const std::string second = dir.File("NewArbitrage.dat.v5." + stamp + ".bak");
  struct Case {
    const char* name;
    std::function<void()> make, undo;
    std::string error;
  };
  const Case cases[] = {
      {"none, while NewArbitrage.dat exists", [&] { fs::rename(arbitrage_copy, elsewhere); },
       [&] { fs::rename(elsewhere, arbitrage_copy); },
       "veltodb-doctor: " + config_copy + ": the set has no backup of NewArbitrage.dat: no " + looked_for + " in " +
           dir.path() + ", while " + dir.File("NewArbitrage.dat") +
           " exists; restore this file alone, without --set\n"},
      {"two", [&] { fs::copy_file(arbitrage_copy, second); }, [&] { fs::remove(second); },
       "veltodb-doctor: " + config_copy + ": the set is not one: 2 files match " + looked_for + " in " + dir.path() +
           " (" + second + ", " + arbitrage_copy + "); restore each alone, without --set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    Snapshot before = Take(dir.path());
    auto r = Doctor({"restore", config_copy, dir.path(), "--set", "--force", "--json"});
    EXPECT_EQ(doctor::kExitCannotCheck, r.status);
    EXPECT_EQ(c.error, r.err);
    EXPECT_EQ(c.error, r.Json()["error"].get<std::string>() + "\n");
    ExpectSame(before, Take(dir.path()));
    c.undo();
  }

  // A name that is not a set's file.
  fs::copy_file(config_copy, dir.File("veltodb.dat.old"));
  auto unnamed = Doctor({"restore", dir.File("veltodb.dat.old"), dir.path(), "--set"});
  EXPECT_EQ(doctor::kExitCannotCheck, unnamed.status);
  EXPECT_NE(std::string::npos, unnamed.err.find("its name is not that of a backup set's file")) << unnamed.err;
}

// Backup writes no copy of an absent NewArbitrage.dat: its set restores
// veltodb.dat alone and says so; the file stays absent.
TEST(DoctorRestore, ASetMadeWithoutTheArbitrageFileRestoresTheOther) {
  TempDir dir;
  ASSERT_EQ(0, RunInProcess(dir, {"0"}).status);
  ASSERT_FALSE(fs::exists(dir.File("NewArbitrage.dat")));
  auto backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  ASSERT_EQ(1u, backup.Json()["backups"].size());
  const std::string copy = backup.Json()["backups"][0]["path"];
  const std::string config = Dump(copy);
  Db(dir.File("veltodb.dat")).Exec("delete from lists");

  auto restore = Doctor({"restore", copy, dir.path(), "--set", "--force"});
  ASSERT_EQ(doctor::kExitOk, restore.status) << restore.err;
  const std::string first =
      "restored " + dir.File("veltodb.dat") + " from " + copy +
      "\nthe file it replaced held another content than the backup (version " + std::to_string(ladder::kSchemaVersion) +
      ", the backup's " + std::to_string(ladder::kSchemaVersion) +
      ": written since the backup was taken); what it held is kept only in " + dir.File("veltodb.dat.replaced.");
  const std::string last =
      "\nno backup of NewArbitrage.dat in the set: " + dir.File("NewArbitrage.dat") + " is absent and stays so\n";
  ASSERT_EQ(0u, restore.out.find(first)) << restore.out;
  EXPECT_EQ(first.size() + 15, restore.out.find(last)) << restore.out;  // the stamp between
  EXPECT_EQ(first.size() + 15 + last.size(), restore.out.size()) << restore.out;
  EXPECT_EQ(config, Dump(dir.File("veltodb.dat")));
  EXPECT_FALSE(fs::exists(dir.File("NewArbitrage.dat")));
}

#if !defined(_WIN32)
// The second file of a set that cannot be put in place (strace fails its
// rename) leaves the first restored: exit 4, the line of what is and is not
// restored on standard error, in the JSON's error, and in the folder's
// record; the text and the JSON tell the first file alone as restored.
TEST(DoctorRestore, ASetWhoseSecondFileCannotBePutInPlaceIsHalfRestoredAndSaysSo) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace";
  for (const bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "--json" : "text");
    TempDir dir, logs;
    MakeUpgradedFolder(dir);
    auto backup = Doctor({"backup", dir.path(), "--json"});
    ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
    const std::string config_copy = backup.Json()["backups"][0]["path"];
    const std::string arbitrage_copy = backup.Json()["backups"][1]["path"];
    Db(dir.File("veltodb.dat")).Exec("delete from lists");
    const std::string arbitrage = Dump(dir.File("NewArbitrage.dat"));

    // The renames that put the set in place, veltodb.dat first: the second fails.
    std::vector<std::string> args = {"-f", "-qq", "-o", logs.File("log"), "-e", "trace=rename"};
    args.insert(args.end(), {"-e", "inject=rename:error=EIO:when=2", testing_support::kDoctorExe});
    args.insert(args.end(), {"restore", config_copy, dir.path(), "--set", "--force", "--lang", "en"});
    if (as_json) args.push_back("--json");
    auto r = RunExecutable(logs.path(), args, "/usr/bin/strace", {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_NE(std::string::npos,
              ReadFile(logs.File("log")).find(", \"" + dir.File("NewArbitrage.dat") + "\") = -1 EIO"))
        << ReadFile(logs.File("log"));

    EXPECT_EQ(doctor::kExitIncomplete, r.status) << r.out << r.err;
    const std::string half =
        "veltodb-doctor: " + dir.File("NewArbitrage.dat") +
        ": cannot be replaced: Input/output error; only half of the set is restored: " + dir.File("veltodb.dat") +
        " is restored from " + config_copy + ", " + dir.File("NewArbitrage.dat") + " is not\n";
    EXPECT_EQ(half, r.err);
    EXPECT_EQ(Dump(config_copy), Dump(dir.File("veltodb.dat")));
    EXPECT_EQ(arbitrage, Dump(dir.File("NewArbitrage.dat")));
    if (as_json) {
      json j = json::parse(r.out);
      EXPECT_EQ(doctor::kExitIncomplete, j["exit"]);
      EXPECT_EQ(half, j["error"].get<std::string>() + "\n");
      EXPECT_EQ(dir.File("veltodb.dat"), j["restored"]);
      EXPECT_EQ(dir.path(), j["folder"]);
      EXPECT_TRUE(j["verdict"].is_object()) << r.out;
      ASSERT_EQ(2u, j["set"].size());
      EXPECT_EQ(dir.File("veltodb.dat"), j["set"][0]["restored"]);
      EXPECT_EQ(arbitrage_copy, j["set"][1]["backup"]);
      EXPECT_TRUE(j["set"][1]["restored"].is_null()) << r.out;
    } else {
      EXPECT_EQ(0u, r.out.find("restored " + dir.File("veltodb.dat") + " from " + config_copy + "\n")) << r.out;
      EXPECT_EQ(std::string::npos, r.out.find("restored " + dir.File("NewArbitrage.dat"))) << r.out;
    }
    const std::vector<json> record = doctor::ReadRecord(dir.path());
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("restore", record.back()["command"]);
    EXPECT_EQ(doctor::kExitIncomplete, record.back()["exit"]);
    EXPECT_EQ(half, record.back()["errors"]);
  }
}
#endif

// backup, restore and note print their JSON whole: the command, the folder,
// the folder's verdict after them and the exit status are the printer's,
// nothing is left for the command line to add; so are a refusal's.
TEST(DoctorWritingCommands, TheirJsonIsWholeAsPrinted) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), testing_support::FrozenDatabase(30));
  doctor::Options options;
  options.folder = dir.path();
  options.json = true;
  const doctor::BackupReport backup = doctor::Backup(options);
  ASSERT_EQ(1u, backup.made.made.size()) << doctor::BackupJson(backup).err;
  options.backup = backup.made.made[0].copy;
  options.force = true;
  struct Case {
    const char* command;
    std::function<doctor::Printed()> print;
    int exit;
  };
  const Case cases[] = {
      {"backup", [&] { return doctor::BackupJson(backup); }, doctor::kExitOk},
      {"restore", [&] { return doctor::RestoreJson(doctor::Restore(options)); }, doctor::kExitOk},
      {"note", [&] { return doctor::NoteJson(doctor::Note(options, "keep 30")); }, doctor::kExitOk},
      {"backup",
       [&] {
         doctor::Options to = options;
         to.to = dir.File("nowhere");
         return doctor::BackupJson(doctor::Backup(to));
       },
       doctor::kExitCannotCheck},
      {"restore",
       [&] {
         doctor::Options missing = options;
         missing.backup = dir.File("no.bak");
         return doctor::RestoreJson(doctor::Restore(missing));
       },
       doctor::kExitCannotCheck},
  };
  for (const Case& c : cases) {
    const doctor::Printed printed = c.print();
    SCOPED_TRACE(printed.out);
    json j = json::parse(printed.out);
    EXPECT_EQ(c.command, j["command"]);
    EXPECT_EQ(dir.path(), j["folder"]);
    EXPECT_EQ("needs-upgrade", j["verdict"]["code"]);
    EXPECT_EQ(c.exit, j["exit"]);
    EXPECT_EQ(c.exit != doctor::kExitOk, j.contains("error"));
    EXPECT_EQ(c.exit != doctor::kExitOk, !printed.err.empty()) << printed.err;
  }
}

// Another program's writes that went to the file a restore replaced (they
// can slip in on Windows only, between its two locks): exit 4 and a line on
// standard error; the one file's JSON tells it by its own key, a set's by
// the file's entry and its error.
TEST(DoctorRestore, WritesThatSlippedToTheReplacedFileAreTold) {
  doctor::RestoredFile f;
  f.name = doctor::kConfigName;
  f.backup = "F/veltodb.dat.v56.20270101T000000.bak";
  f.target = "F/veltodb.dat";
  f.restored = true;
  f.kept = f.slipped = "F/veltodb.dat.replaced.20270102T000000";
  f.set_aside = doctor::RestoredFile::SetAside::kSame;
  for (const bool set : {false, true}) {
    SCOPED_TRACE(set ? "--set" : "one file");
    doctor::RestoreReport r;
    r.backup = f.backup;
    r.set = set;
    r.done.files = {f};
    r.outcome = {"restore", "F", {doctor::SlippedProblem(f)}, false, {}, doctor::kExitIncomplete};
    const std::string line = doctor::ProblemLine(doctor::SlippedProblem(f)) + "\n";
    EXPECT_EQ(line, doctor::RestoreText(r).err);
    EXPECT_EQ(0u, doctor::RestoreText(r).out.find("restored F/veltodb.dat from " + f.backup + "\n"));
    const doctor::Printed printed = doctor::RestoreJson(r);
    EXPECT_EQ(line, printed.err);
    json j = json::parse(printed.out);
    EXPECT_EQ(doctor::kExitIncomplete, j["exit"]);
    EXPECT_EQ("F/veltodb.dat", j["restored"]);
    EXPECT_EQ(f.kept, j["replaced"]);
    if (set) {
      EXPECT_EQ(line, j["error"].get<std::string>() + "\n");
      EXPECT_EQ(true, j["set"][0]["written_while_replaced"]);
      EXPECT_FALSE(j["set"][1].contains("written_while_replaced"));
      EXPECT_FALSE(j.contains("written_while_replaced"));
    } else {
      EXPECT_FALSE(j.contains("error")) << printed.out;
      EXPECT_EQ(true, j["written_while_replaced"]);
      EXPECT_FALSE(j.contains("set"));
    }
  }
}

// ---------------------------------------------------------------- bad input

// Whatever stands in for a database, each command says so in one line
// naming the file, exits 2 and changes nothing.
TEST(DoctorBadInput, OneLineNamingTheFileExitTwoNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder named veltodb.dat", [](const TempDir& d) { fs::create_directory(d.File("veltodb.dat")); },
       "a folder, not a database file"},
      {"garbage", [](const TempDir& d) { WriteFile(d.File("veltodb.dat"), std::string(4096, 'x')); },
       "not an SQLite database"},
      {"a UTF-16 database",
       [](const TempDir& d) { Db(d.File("veltodb.dat")).Exec("PRAGMA encoding='UTF-16le'; create table t(x);"); },
       "a UTF-16le database; the client's databases are UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    Snapshot before = Take(dir.path());
    for (const char* command : {"status", "verify", "backup"}) {
      SCOPED_TRACE(command);
      auto r = Doctor({command, dir.path()});
      EXPECT_EQ(doctor::kExitCannotCheck, r.status);
      EXPECT_EQ("veltodb-doctor: " + dir.File("veltodb.dat") + ": " + c.reason + "\n", r.err);
    }
    ExpectSame(before, Take(dir.path()));
  }

  TempDir dir;
  auto missing = Doctor({"status", dir.File("nowhere")});
  EXPECT_EQ(doctor::kExitCannotCheck, missing.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File("nowhere") + ": no such folder\n", missing.err);
  auto verify = Doctor({"verify", dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, verify.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File("veltodb.dat") + ": no such file\n", verify.err);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(doctor::kExitOk, Doctor({"status", dir.path()}).status);  // a new client folder

  WriteFile(dir.File("veltodb.dat.v1.bak"), "not a database at all");
  auto restore = Doctor({"restore", dir.File("veltodb.dat.v1.bak"), dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, restore.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File("veltodb.dat.v1.bak") + ": not an SQLite database\n", restore.err);
  EXPECT_FALSE(fs::exists(dir.File("veltodb.dat")));

  EXPECT_EQ(doctor::kExitCannotCheck, Doctor({"frobnicate"}).status);
  EXPECT_EQ(doctor::kExitCannotCheck, Doctor({"status", "--nonsense"}).status);
}

#if !defined(_WIN32)
TEST(DoctorBadInput, BackupIntoAFolderThatCannotBeWritten) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  TempDir to;
  fs::permissions(to.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser writes anywhere but in /proc.
  std::string target = geteuid() == 0 ? "/proc" : to.path();
  Snapshot before = Take(dir.path());
  auto r = Doctor({"backup", dir.path(), "--to", target});
  EXPECT_EQ(doctor::kExitCannotCheck, r.status);
  EXPECT_EQ(0u,
            r.err.find("veltodb-doctor: " + target + "/veltodb.dat.v" + std::to_string(ladder::kSchemaVersion) + "."))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find(": cannot write it: ")) << r.err;
  ExpectSame(before, Take(dir.path()));
}
#endif

// ---------------------------------------------------------------- every outcome reported

// With --json, each command writes one JSON object whatever stops it, with
// the error and the exit status; the same line stays on standard error.
TEST(DoctorOutcome, EveryFailureIsAJsonObjectWithItsError) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat.v1.bak"), "not a database at all");
  const std::vector<std::vector<std::string>> failures = {
      {"status", dir.File("nowhere"), "--json"},
      {"verify", dir.path(), "--json"},
      {"backup", dir.path(), "--json"},
      {"backup", dir.path(), "--to", dir.File("nowhere"), "--json"},
      {"restore", dir.File("veltodb.dat.v1.bak"), dir.path(), "--json"},
      {"plan", dir.File("nowhere"), "--json"},
      {"repair", dir.path(), "--json"},
      {"status", "--json", "--bogus"},
      {"frobnicate", "--json"},
  };
  for (const auto& args : failures) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = Doctor(args);
    EXPECT_EQ(doctor::kExitCannotCheck, r.status);
    json j = r.Json();
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(doctor::kExitCannotCheck, j["exit"]);
    if (!j.contains("error")) {
      // verify reports a missing file within its own object.
      EXPECT_EQ("cannot check", j["result"]) << j.dump(2);
    } else {
      EXPECT_EQ(testing_support::NormalizeLineBreaks(r.err), j["error"].get<std::string>() + "\n");
    }
  }
}

#if !defined(_WIN32)
// A report that cannot be written is a failure: exit 2 and one line on
// standard error; a closed pipe ends nothing by a signal.
TEST(DoctorOutcome, AFailedWriteToStandardOutputIsExitTwoWithOneLine) {
  TempDir dir, logs;
  MakeUpgradedFolder(dir);
  for (const char* command : {"plan", "status", "verify --json"}) {
    SCOPED_TRACE(command);
    std::string line = std::string(testing_support::kDoctorExe) + " " + command + " '" + dir.path() +
                       "' >/dev/full 2>'" + logs.File("err") + "'";
    int rc = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(2, WEXITSTATUS(rc));
    EXPECT_EQ("veltodb-doctor: standard output: cannot write the report: No space left on device\n",
              ReadFile(logs.File("err")));
  }
  testing_support::Child::Options options;
  options.cwd = dir.path();
  options.exe = testing_support::kDoctorExe;
  options.args = {"plan", "--from", "0"};
  options.out = testing_support::Child::Output::kClosedPipe;
  testing_support::Child child(options);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(2, child.Wait());
}
#endif

// ---------------------------------------------------------------- the program

// Each command once through the built program, run in the client's folder.
TEST(DoctorProgram, EachCommandRunsForReal) {
  TempDir dir;
  MakeUpgradedFolder(dir);
  Db(dir.File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid");

  auto status = RunExecutable(dir.path(), {"status", "--json"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, status.status) << status.err;
  json s = json::parse(status.out);
  EXPECT_EQ(ladder::kSchemaVersion, Database(s, "veltodb.dat")["version"]);

  auto verify = RunExecutable(dir.path(), {"verify"}, testing_support::kDoctorExe);
  EXPECT_EQ(1, verify.status) << verify.err;
  EXPECT_NE(std::string::npos, verify.out.find("missing column COOKIEDATA.brokenid")) << verify.out;
  EXPECT_NE(std::string::npos, verify.out.find(": step 8, ")) << verify.out;

  auto backup = RunExecutable(dir.path(), {"backup", "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, backup.status) << backup.err;
  json b = json::parse(backup.out);
  std::string copy = fs::path(b["backups"][0]["path"].get<std::string>()).filename().string();
  EXPECT_EQ(0u, copy.find("veltodb.dat.v" + std::to_string(ladder::kSchemaVersion) + "."));

  Db(dir.File("veltodb.dat")).Exec("delete from lists");
  auto restore = RunExecutable(dir.path(), {"restore", copy, "--force"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, restore.status) << restore.err;
  EXPECT_EQ(0u, restore.out.find("restored ")) << restore.out;
  EXPECT_NE("0", Db(dir.File("veltodb.dat")).Value("select count(*) from lists"));
  // The set, named by the bare file name: its partner is found in the
  // current folder.
  const std::string partner = fs::path(b["backups"][1]["path"].get<std::string>()).filename().string();
  const std::string arbitrage = Dump(dir.File(partner));
  Db(dir.File("NewArbitrage.dat")).Exec("create table mine(x)");
  auto set = RunExecutable(dir.path(), {"restore", copy, "--set", "--force"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, set.status) << set.err;
#if defined(_WIN32)
  const std::string here = ".\\";
#else
  const std::string here = "./";
#endif
  EXPECT_NE(std::string::npos, set.out.find("restored " + here + "NewArbitrage.dat from " + here + partner + "\n"))
      << set.out;
  EXPECT_EQ(arbitrage, Dump(dir.File("NewArbitrage.dat")));

  auto help = RunExecutable(dir.path(), {"--help"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, help.status);
  for (const char* command : {"status", "verify", "backup", "restore", "repair"}) {
    EXPECT_NE(std::string::npos, help.out.find(command)) << help.out;
  }
  auto version = RunExecutable(dir.path(), {"--version"}, testing_support::kDoctorExe);
  // The version, marked when the sources differed from their commit, and
  // the commit (unknown only where the build had no git).
  EXPECT_TRUE(std::regex_search(version.out, std::regex(std::string("^veltodb-doctor ") + VU_VERSION +
                                                        "(-modified)? \\(commit ([0-9a-f]{12}|unknown)\\)\r?\n")))
      << version.out;
  EXPECT_NE(std::string::npos, version.out.find("schema version " + std::to_string(ladder::kSchemaVersion) +
                                                ", arbitrage database schema version 6"));
  auto bad = RunExecutable(dir.path(), {"status", "nowhere"}, testing_support::kDoctorExe);
  EXPECT_EQ(2, bad.status);
  EXPECT_EQ("veltodb-doctor: nowhere: no such folder\n", bad.err);
}

// ---------------------------------------------------------------- the record

// Each command that wrote in the folder leaves an entry in its record (when,
// which doctor, the command line, its exit status and report: what it
// found, did and concluded, the backups it made); a command that wrote
// nothing leaves none.  Support's notes are kept beside them.  status shows
// the newest as text and all of them in JSON; the record keeps to its bound,
// the newest entries kept.
TEST(DoctorRecord, WritingCommandsAndSupportsNotesAreKeptAndShown) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), testing_support::FrozenDatabase(30));
  const std::string record = dir.File(doctor::kRecordName);
  auto entries = [&] { return Doctor({"status", dir.path(), "--json"}).Json()["record"]; };

  EXPECT_EQ(2, Doctor({"restore", dir.File("no.bak"), dir.path()}).status);
  EXPECT_EQ(0, Doctor({"repair", dir.path()}).status);  // nothing to repair: nothing written
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(json::array(), entries());

  auto up = Doctor({"upgrade", dir.path(), "--json"});
  ASSERT_EQ(0, up.status) << up.out << up.err;
  ASSERT_EQ(0, Doctor({"note", "the peers' stamp is theirs: keep 56", dir.path()}).status);
  json all = entries();
  ASSERT_EQ(2u, all.size()) << all.dump();
  EXPECT_EQ("upgrade", all[0]["command"]);
  EXPECT_EQ(0, all[0]["exit"]);
  EXPECT_EQ(json({"--lang", "en", "upgrade", dir.path(), "--json"}), all[0]["arguments"]);  // as Doctor() gives them
  EXPECT_NE(std::string::npos, all[0]["doctor"].get<std::string>().find("veltodb-doctor "));
  EXPECT_EQ("needs-upgrade", all[0]["report"]["before"]["code"]);
  EXPECT_EQ("current", all[0]["report"]["verdict"]["code"]);
  const std::string backup = all[0]["report"]["databases"][0]["backup"];
  EXPECT_TRUE(fs::exists(backup)) << backup;
  EXPECT_EQ("the peers' stamp is theirs: keep 56", all[1]["note"]);
  const std::string text = Doctor({"status", dir.path()}).out;
  EXPECT_NE(std::string::npos, text.find("veltodb-doctor upgrade: exit 0")) << text;
  EXPECT_NE(std::string::npos, text.find("support's note: the peers' stamp is theirs: keep 56")) << text;

  // Bounded: long notes push the oldest entries out, never the newest.
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(0, Doctor({"note", std::to_string(i) + std::string(4000, 'x'), dir.path()}).status);
  }
  EXPECT_LE(fs::file_size(record), doctor::kRecordMaxBytes);
  all = entries();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ("39" + std::string(4000, 'x'), all.back()["note"]);
  EXPECT_NE("upgrade", all.front()["command"]);
}

// note says where it kept the note, and its JSON holds the entry as kept; a
// record that cannot be written is exit 2 with one line naming it, and the
// JSON says so beside the folder's verdict.
TEST(DoctorRecord, ANoteSaysWhereItIsKeptOrWhyNot) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), testing_support::FrozenDatabase(30));
  const std::string record = dir.File(doctor::kRecordName);
  auto kept = Doctor({"note", "keep 56", dir.path()});
  EXPECT_EQ(0, kept.status);
  EXPECT_EQ("kept in " + record + "\n", kept.out);
  EXPECT_EQ("", kept.err);
  json j = Doctor({"note", "keep 57", dir.path(), "--json"}).Json();
  EXPECT_EQ(doctor::ReadRecord(dir.path()).back(), j["note"]);
  EXPECT_EQ("keep 57", j["note"]["note"]);
  EXPECT_EQ("needs-upgrade", j["verdict"]["code"]);

  fs::remove(record);
  fs::create_directory(record);  // in the record's place: no file can be written there
  const std::string line = "veltodb-doctor: " + record + ": the note cannot be written here\n";
  auto refused = Doctor({"note", "keep 56", dir.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_EQ(line, refused.err);
  auto as_json = Doctor({"note", "keep 56", dir.path(), "--json"});
  EXPECT_EQ(line, as_json.err);
  j = as_json.Json();
  EXPECT_EQ(line, j["error"].get<std::string>() + "\n");
  EXPECT_EQ(doctor::kExitCannotCheck, j["exit"]);
  EXPECT_EQ("needs-upgrade", j["verdict"]["code"]);
  EXPECT_FALSE(j.contains("note"));
}

}  // namespace
