// veltodb-doctor plan: the statements a run would send, compared with what
// the real run then sends through the real provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "doctor/cli/cli.h"
#include "doctor/commands/plan.h"
#include "doctor/reference/plan.h"
#include "doctor/report/outcome.h"
#include "driver/run.h"
#include "ladder/ladder.h"
#include "runner/console.h"
#include "runner/runner.h"
#include "support/fixtures.h"
#include "support/paths.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::TempDir;

using testing_support::BuildAtVersion;

namespace {

// Forwards every call to a connection of the real provider and records the
// texts sent: exactly what the tool sends.
class Recorder final : public DbConnection {
 public:
  explicit Recorder(std::vector<std::string>* sent) : real_(CreateVeltoDB()), sent_(sent) {}
  int Open(const char* path, int mode, int flags) override { return real_->Open(path, mode, flags); }
  int ExecuteDdl(const char* sql) override { return Keep(sql), real_->ExecuteDdl(sql); }
  int ExecuteSql(const char* sql) override { return Keep(sql), real_->ExecuteSql(sql); }
  int Query(const char* sql, DbResultSet** rs) override { return Keep(sql), real_->Query(sql, rs); }
  int GetLastErrorCode() override { return real_->GetLastErrorCode(); }
  void Close() override { real_->Close(); }

 private:
  void Keep(const char* sql) { sent_->push_back(sql); }
  DbConnection* real_;
  std::vector<std::string>* sent_;
};

struct Sent {
  std::vector<std::string> config, arbitrage;
};

// Runs the tool in-process on `dir` and records what it sends to each file.
Sent RealRun(const TempDir& dir, const std::vector<std::string>& args) {
  Sent sent;
  std::vector<std::unique_ptr<Recorder>> made;
  std::vector<const char*> argv{"veltodb-upgrade"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  driver::Files files;
  files.config = config.c_str();
  files.arbitrage = arbitrage.c_str();
  runner::StringConsole console;
  std::string error;
  int status = driver::Run(
      static_cast<int>(argv.size()), argv.data(),
      [&]() -> DbConnection* {
        made.push_back(std::make_unique<Recorder>(made.empty() ? &sent.config : &sent.arbitrage));
        return made.back().get();
      },
      console, [](unsigned) {}, &error, files);
  EXPECT_EQ(0, status) << error;
  return sent;
}

std::vector<std::string> Texts(const doctor::DatabasePlan& plan) {
  std::vector<std::string> out;
  for (const doctor::PlanGroup& g : plan.groups)
    for (const doctor::PlannedStatement& s : g.statements) out.push_back(s.text);
  return out;
}

doctor::FolderPlan MakePlan(const TempDir& dir, const char* from = nullptr) {
  doctor::PlanRequest request;
  request.folder = dir.path();
  if (from != nullptr) {
    request.has_from = true;
    request.from = from;
  }
  doctor::PlanResult result = doctor::Plan(request);
  EXPECT_TRUE(result.outcome.problems.empty()) << doctor::ProblemLines(result.outcome);
  EXPECT_EQ(doctor::kExitOk, result.outcome.exit);
  return result.plan;
}

// From every version a database can stand at, with and without an argument,
// the plan is what the real run then sends, statement for statement and byte
// for byte, and making it changed no byte of the file.
TEST(DoctorPlan, EqualsWhatTheRealRunSendsFromEveryVersion) {
  for (int n = 0; n <= ladder::kSchemaVersion + 1; n++) {
    for (bool argument : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(n) + (argument ? ", with argument" : ", without argument"));
      TempDir dir;
      BuildAtVersion(dir.File("veltodb.dat"), n);
      const std::string before = ReadFile(dir.File("veltodb.dat"));
      const std::string from = std::to_string(n);
      doctor::FolderPlan plan = MakePlan(dir, argument ? from.c_str() : nullptr);
      ASSERT_EQ(before, ReadFile(dir.File("veltodb.dat")));
      // Below 11 VERINFO does not exist yet: a run without argument starts at
      // 11, or at 0 on a database without any table (version 0).
      EXPECT_EQ(argument || n >= 11 ? n : n == 0 ? 0 : 11, plan.config.start);
      Sent sent = RealRun(dir, argument ? std::vector<std::string>{from} : std::vector<std::string>{});
      EXPECT_EQ(sent.config, Texts(plan.config));
      EXPECT_TRUE(sent.arbitrage.empty());
      EXPECT_FALSE(plan.arbitrage.present);
    }
  }
}

// What the arbitrage stage sends depends on the file's state: each state's
// plan is what the real run sends; the stage's stamp is withheld where a
// statement on arpos fails.  A RUNDATE row changes what step 4 sends.
TEST(DoctorPlan, FollowsThePresentStateOfTheFiles) {
  struct Case {
    const char* name;
    const char* arbitrage_sql;  // nullptr: no arbitrage file
    const char* config_sql;     // run on a database at version 4
    bool stamp_withheld;
  } cases[] = {
      {"new arbitrage file", "", "", false},
      {"verInfo without its row", "create table verInfo(idx integer PRIMARY KEY,ver integer);", "", false},
      {"at 3, with its tables",
       "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,3);"
       "create table arpos(objid integer, date integer, orderid integer);"
       "create table ArLegOrder(id integer); create table arorder(id integer);",
       "", false},
      {"at 0 with arpos already there",
       "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,0);"
       "create table arpos(objid integer);",
       "", true},
      {"RUNDATE with a row", nullptr, "insert into RUNDATE values('20140910','20140910');", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildAtVersion(dir.File("veltodb.dat"), 4);
    {
      Db config(dir.File("veltodb.dat"));
      config.Exec("CREATE TABLE RUNDATE (THISDATE VARCHAR(10),FIRSTDATE VARCHAR(10));");
      config.Exec(c.config_sql);
    }
    if (c.arbitrage_sql != nullptr) {
      Db arbitrage(dir.File("NewArbitrage.dat"));
      arbitrage.Exec(c.arbitrage_sql);
      arbitrage.Exec("pragma user_version=1;");  // a file of some bytes, even when it holds no table
    }
    doctor::FolderPlan plan = MakePlan(dir, "4");
    Sent sent = RealRun(dir, {"4"});
    EXPECT_EQ(sent.config, Texts(plan.config));
    EXPECT_EQ(sent.arbitrage, Texts(plan.arbitrage));
    EXPECT_EQ(c.arbitrage_sql != nullptr, plan.arbitrage.present);
    if (c.arbitrage_sql != nullptr) {
      std::vector<std::string> inside = testing_support::InsideTransaction(sent.arbitrage);
      bool stamp_sent = !inside.empty() && inside.back() == "update verInfo set ver=6 where idx=0;";
      EXPECT_EQ(!c.stamp_withheld, stamp_sent);
    }
  }
}

int Doctor(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<const char*> argv{"veltodb-doctor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return doctor::Main(static_cast<int>(argv.size()), argv.data(), out, err);
}

// A stored version beyond the int range reads as the tool reads it
// (saturated, not wrapped to a small number that would rerun steps): the
// plan and status agree with the real run.
TEST(DoctorPlan, StoredVersionsBeyondTheIntRangeSaturate) {
  struct Case {
    const char* stored;
    int read;
  } cases[] = {{"4294967326", 2147483647}, {"-4294967326", -2147483647 - 1}, {"10000000000", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    BuildAtVersion(dir.File("veltodb.dat"), ladder::kSchemaVersion);
    Db(dir.File("veltodb.dat")).Exec(std::string("update verinfo set dbversion=") + c.stored + ";");
    doctor::FolderPlan plan = MakePlan(dir);
    EXPECT_EQ(c.read, plan.config.start);
    std::string out, err;
    ASSERT_EQ(doctor::kExitOk, Doctor({"status", dir.path(), "--json"}, &out, &err)) << err;
    EXPECT_EQ(c.read, nlohmann::json::parse(out)["databases"][0]["version"].get<int>());
    Sent sent = RealRun(dir, {});
    EXPECT_EQ(sent.config, Texts(plan.config));
  }
}

// A folder that cannot be planned for: one line on stderr naming the file
// and the reason, status 2, nothing on stdout.
TEST(DoctorPlan, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string content;  // of veltodb.dat; "dir" makes it a folder
    const char* reason;
  } cases[] = {
      {"garbage", std::string(4096, 'x'), "not an SQLite database"},
      {"folder", "dir", "a folder"},
      {"UTF-16", "", "UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content == "dir") {
      ASSERT_TRUE(std::filesystem::create_directory(dir.File("veltodb.dat")));
    } else if (c.content.empty()) {
      Db db(dir.File("veltodb.dat"));
      db.Exec("pragma encoding='UTF-16le'; create table t(x);");
    } else {
      testing_support::WriteFile(dir.File("veltodb.dat"), c.content);
    }
    std::string out, err;
    EXPECT_EQ(doctor::kExitCannotCheck, Doctor({"plan", dir.path()}, &out, &err));
    EXPECT_EQ("", out);
    EXPECT_NE(std::string::npos, err.find("veltodb.dat")) << err;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
  std::string out, err;
  EXPECT_EQ(doctor::kExitCannotCheck, Doctor({"plan", "/no/such/folder"}, &out, &err));
  EXPECT_NE(std::string::npos, err.find("no such folder")) << err;
}

// The real program: the script holds each statement in GBK with its closing
// semicolon, and --json parses with the same statements in UTF-8.
TEST(DoctorPlan, RealProgramWritesTheScriptAndJson) {
  TempDir dir;
  testing_support::ExeResult script =
      testing_support::RunExecutable(dir.path(), {"plan", "--from", "0"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, script.status) << script.err;
  std::vector<std::string> expected = doctor::NewFileStatements(0);
  std::string body;
  for (const std::string& s : expected) body += doctor::ScriptLine(s);
  // Comment lines aside, the script is exactly the statements.
  std::string statements;
  size_t pos = 0;
  while (pos < script.out.size()) {
    size_t end = script.out.find('\n', pos);
    std::string line = script.out.substr(pos, end - pos + 1);
    if (line.compare(0, 3, "-- ") != 0) statements += line;
    pos = end + 1;
  }
  EXPECT_EQ(body, statements);
  EXPECT_NE(std::string::npos,
            statements.find("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion) + ";\n"));
  // A statement that ends without a semicolon gets one; one that has it, none more.
  EXPECT_NE(std::string::npos, statements.find("alter table lossprofitorder add accountid varchar(30);\n"));
  EXPECT_EQ(std::string::npos, statements.find(";;"));

  testing_support::ExeResult json =
      testing_support::RunExecutable(dir.path(), {"plan", "--from", "0", "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, json.status) << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ("plan", j["command"]);
  EXPECT_EQ(0, j["configuration"]["start"]);
  EXPECT_EQ(expected.size(), j["configuration"]["statement_count"].get<size_t>());
  EXPECT_FALSE(j["arbitrage"]["present"].get<bool>());
}

// The script's comments and the JSON's texts tell the same, in both
// languages: for each database, in order, its notes on what the run would
// not do as it should, then the title of each group of statements.
TEST(DoctorPlan, TheScriptsCommentsAndTheJsonsTextsTellTheSame) {
  struct Case {
    const char* name;
    const char* config_sql;                                  // on a database at version 40; nullptr: none
    const char* arbitrage_sql;                               // nullptr: no arbitrage file
    std::vector<std::string> config_notes, arbitrage_notes;  // English, the start of each
    const char* last_config_title;
  } cases[] = {
      {"the stamp and arpos fail",
       "create trigger kept before update on verinfo begin select raise(abort, 'kept'); end;",
       "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,0);"
       "create table arpos(objid integer);",
       {"the stamp would fail: the run rolls back"},
       {"a statement on arpos would fail"},
       "the version stamp, which fails: the run is rolled back"},
      {"a step's column there in another shape",
       "alter table PARKEDORDER add sendflag text;",
       nullptr,
       {"the run would leave column differs PARKEDORDER.sendflag in another shape"},
       {"NewArbitrage.dat does not exist: the run leaves it alone"},
       "the version stamp and the commit"},
      // A new file from 40 has no version table to stamp.
      {"no database",
       nullptr,
       nullptr,
       {"veltodb.dat does not exist: the run creates it", "the stamp would fail: the run rolls back"},
       {"NewArbitrage.dat does not exist: the run leaves it alone"},
       "the version stamp, which fails: the run is rolled back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.config_sql != nullptr) {
      BuildAtVersion(dir.File("veltodb.dat"), 40);
      Db(dir.File("veltodb.dat")).Exec(c.config_sql);
    }
    if (c.arbitrage_sql != nullptr) Db(dir.File("NewArbitrage.dat")).Exec(c.arbitrage_sql);
    std::string english_json;
    for (const char* lang : {"en", "zh"}) {
      SCOPED_TRACE(lang);
      std::string script, json, err;
      ASSERT_EQ(doctor::kExitOk, Doctor({"plan", dir.path(), "--from", "40", "--utf8", "--lang", lang}, &script, &err))
          << err;
      ASSERT_EQ(doctor::kExitOk, Doctor({"plan", dir.path(), "--from", "40", "--json", "--lang", lang}, &json, &err))
          << err;
      const nlohmann::json j = nlohmann::json::parse(json);
      size_t at = 0;
      auto told = [&script, &at](const std::string& text) {
        const size_t found = script.find("\n-- " + text + "\n", at);
        EXPECT_NE(std::string::npos, found) << "not in the script after byte " << at << ": " << text;
        if (found != std::string::npos) at = found + 1;
      };
      for (const char* database : {"configuration", "arbitrage"}) {
        for (const auto& note : j[database]["notes"]) told(note.get<std::string>());
        for (const auto& group : j[database]["groups"]) told(group["title"].get<std::string>());
      }
      if (std::string(lang) == "zh") {
        EXPECT_NE(english_json, json);
        continue;
      }
      english_json = json;
      auto starts = [](const nlohmann::json& notes, const std::vector<std::string>& wanted) {
        ASSERT_EQ(wanted.size(), notes.size()) << notes.dump();
        for (size_t i = 0; i < wanted.size(); i++) {
          EXPECT_EQ(0u, notes[i].get<std::string>().rfind(wanted[i], 0)) << notes[i];
        }
      };
      starts(j["configuration"]["notes"], c.config_notes);
      starts(j["arbitrage"]["notes"], c.arbitrage_notes);
      EXPECT_EQ(c.last_config_title, j["configuration"]["groups"].back()["title"].get<std::string>());
      if (c.arbitrage_sql != nullptr) {
        EXPECT_EQ("the arbitrage stage", j["arbitrage"]["groups"][0]["title"]);
      }
      EXPECT_EQ("step 40: open interest change column of list 100", j["configuration"]["groups"][1]["title"]);
    }
  }
}

}  // namespace

// What a run would do, worked out on a copy that holds the rows of only the
// tables the run touches, is what it comes to on a copy of every page: the
// same statements, the same end, the same check of what it leaves and the
// same tables written, whatever the user's rows.
TEST(DoctorPlan, ACopyOfTheTouchedRowsTriesTheRunOutAsACopyOfEveryPage) {
  struct Case {
    const char* name;
    int version;
    const char* edit;
  };
  const std::string twice =
      "insert into listcolumns(LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC,"
      " WEIGHT, USEDEFAULT) select LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE,"
      " FLTALIC, WEIGHT, USEDEFAULT from listcolumns where listid=110;";
  const Case cases[] = {
      {"version 11 with a user's table that a later step creates", 11, "create table TriggerOrder(mine integer);"},
      {"version 30 with the user's rows in the big tables", 30,
       "with recursive n(v) as (select 1 union all select v + 1 from n where v < 12000)"
       " insert into INSTRUMENT(INSTRUMENTNAMEID) select 'i' || v from n;"
       "insert into ALLORDERS default values; insert into MARKETINFO default values;"},
      {"version 30 missing default rows, with a user's row where a step inserts one", 30,
       "delete from listcolumns where listid in (110, 111); delete from lists where ID > 110;"
       "insert into lists(ID, NAME) values(119, 'mine'); delete from RUNDATE;"
       // Too many rows to be copied from the start: the steps' statements
       // on these tables bring them in.
       "with recursive n(v) as (select 1 union all select v + 1 from n where v < 12000)"
       " insert into lists(ID, NAME) select 100000 + v, 'mine' from n;"
       "with recursive n(v) as (select 1 union all select v + 1 from n where v < 12000)"
       " insert into listcolumns(LISTID, NAME) select 999, 'mine' || v from n;"},
      {"version 40 with default rows twice", 40, twice.c_str()},
      {"version 40 with rowid, AUTOINCREMENT and WITHOUT ROWID tables of the user's", 40,
       "create table mine(a integer primary key autoincrement, b);"
       "insert into mine(b) values(1), (2); delete from mine where b = 1;"
       "create table keyed(k text primary key, v) without rowid; insert into keyed values('x', 1);"
       "create table plain(v); insert into plain values(1), (2); delete from plain where v = 1;"
       "create view seen as select * from lists;"},
      {"version 40 with a trigger of the user's", 40,
       "create table log(n); create trigger noted after insert on listcolumns begin insert into log values(1); end;"},
      {"current, with a version stamped over lost rows", ladder::kSchemaVersion, "delete from configitems;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildAtVersion(dir.File("veltodb.dat"), c.version);
    Db(dir.File("veltodb.dat")).Exec(c.edit);
    Db db(dir.File("veltodb.dat"));
    doctor::ConfigurationOutcome whole, part;
    auto a = doctor::ConfigurationGroups(c.version, db.handle(), &whole, doctor::TrialCopy::kWhole);
    auto b = doctor::ConfigurationGroups(c.version, db.handle(), &part, doctor::TrialCopy::kPartial);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
      EXPECT_EQ(a[i].kind, b[i].kind);
      EXPECT_EQ(a[i].step, b[i].step);
      ASSERT_EQ(a[i].statements.size(), b[i].statements.size()) << a[i].step;
      for (size_t k = 0; k < a[i].statements.size(); k++) {
        EXPECT_EQ(a[i].statements[k].text, b[i].statements[k].text);
        EXPECT_EQ(a[i].statements[k].call, b[i].statements[k].call);
      }
    }
    EXPECT_TRUE(whole.worked_out && part.worked_out);
    EXPECT_EQ(whole.committed, part.committed);
    EXPECT_EQ(whole.written, part.written);
    EXPECT_FALSE(part.written.empty());
    ASSERT_EQ(whole.after.findings.size(), part.after.findings.size());
    for (size_t i = 0; i < whole.after.findings.size(); i++) {
      const doctor::Finding& x = whole.after.findings[i];
      const doctor::Finding& y = part.after.findings[i];
      EXPECT_EQ(doctor::NameOf(x.kind) + std::string(" ") + x.object + " " + doctor::Say(x.detail),
                doctor::NameOf(y.kind) + std::string(" ") + y.object + " " + doctor::Say(y.detail));
    }
  }

  // The arbitrage stage likewise, on a file stuck with arpos and the user's
  // rows in it.
  TempDir dir;
  Db(dir.File("NewArbitrage.dat"))
      .Exec(
          "create table arpos(a integer, b text); insert into arpos values(1, 'x'), (2, 'y');"
          "create table other(v); insert into other values(1);");
  Db db(dir.File("NewArbitrage.dat"));
  std::vector<doctor::PlannedStatement> whole, part;
  bool whole_stamped = true, part_stamped = true;
  std::set<std::string> whole_written, part_written;
  ASSERT_TRUE(
      doctor::ArbitrageStatements(db.handle(), &whole, &whole_stamped, &whole_written, doctor::TrialCopy::kWhole));
  ASSERT_TRUE(
      doctor::ArbitrageStatements(db.handle(), &part, &part_stamped, &part_written, doctor::TrialCopy::kPartial));
  ASSERT_EQ(whole.size(), part.size());
  for (size_t i = 0; i < whole.size(); i++) EXPECT_EQ(whole[i].text, part[i].text);
  EXPECT_EQ(whole_stamped, part_stamped);
  EXPECT_EQ(whole_written, part_written);
}
