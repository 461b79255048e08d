// Configuration databases as clients left them at older versions, holding
// rows of their own, frozen as SQL text in tests/data/config_vN.sql (made
// once; no test regenerates them, so a change to an old step cannot quietly
// move them along).  Each is upgraded as a user upgrades it, without an
// argument, and must come out with the schema of a new database and the
// user's rows intact.
//
// Every schema version the ladder reaches has its fixture: a new version
// fails here until config_vN.sql for it is made (VU_UPDATE_GOLDEN=1 makes
// a missing one from a full run with the user rows below, and never touches
// one that exists), so that the next step is tested on a file of this one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ladder/ladder.h"
#include "support/fixtures.h"
#include "support/paths.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;
using Rows = std::vector<std::string>;

namespace {

// The schema lines of a dump (its tables and indexes, with their SQL).
std::string Schema(const std::string& path) {
  std::istringstream in(testing_support::Dump(path));
  std::string line, schema;
  while (std::getline(in, line)) {
    if (line.rfind("table ", 0) == 0 || line.rfind("index ", 0) == 0) schema += line + "\n";
  }
  return schema;
}

struct Frozen {
  const char* file;
  const char* report;                              // the console report of the upgrade
  std::vector<std::pair<const char*, Rows>> kept;  // query, the user's rows it finds
};

TEST(FrozenDatabases, UpgradeKeepsTheUsersRows) {
  const Frozen cases[] = {
      {"config_v11.sql",
       // No VERINFO yet: from 11, no version line; steps 14 and 15 print
       // their progress lines, step 21 fails as on any file from before 16.
       "Execute Finished!Execute Finished!"
       "Execute Sql fail -[alter table lossprofitorder add accountid varchar(30)].\n"
       "Execute Finished!",
       {
           {"select ID, GROUPNAME, KEYCODE from INSTRUMENTGROUP order by ID", {"1|group1|23", "2|我的自选|49"}},
           {"select ID, INSTRUMENTID, GROUPID from INSTRUMENTLIST order by ID",
            {"1|zn1010|1", "2|cu1012|2", "3|al1012|2"}},
           {"select ID, PRODUCTID, DEFAULTVOLUME from PRODUCTCONFIG", {"1|cu|5"}},
           {"select ID, KEYCODE, MOUSEEVENT, CLICKAREA, ACTIONTYPE, DIRECTION, PRICETYPE, ADDPRICE, DEFAULTVOLUME, "
            "INSTRUMENTID, AUTOOFFSET, OFFSETTYPE, OFFSETVOLUME, DIVIDEDVOLUME, STARTTICK, TICKSTEP, ISAUTOSTOPWIN, "
            "STOPWINRATE, ISAUTOSTOPLOST, STOPLOSTRATE from QUICKINSERTORDER",
            {"1|112|0|0|1|0|0|1|2|cu1012|0|0|0|0|0|1|1|3|1|5"}},
           {"select VALUE from SYSTEMCONFIGS where ID=3", {"0"}},
           {"select WIDTH from LISTCOLUMNS where ID=1", {"150"}},
           {"select IDX, INSTRUMENTID, DIRECTION, VOLUME, PRICE, OFFSETFLAG, HEDGEFLAG, EXCHANGEID, SELECTEDSTATUS, "
            "DELETEFLAG, sendflag from PARKEDORDER",
            {"1|cu1012|0|2|51230.5|0|1|SHFE|1|0|0"}},
           {"select ID, VALUE, DATATYPE, userid, brokenid from COOKIEDATA where ID=0", {"0|0|2|8801|2030"}},
           {"select IDX, INSTRUMENTID, LATESTPRICE, UPDATETIME from MARKETINFO", {"1|cu1012|51230.5|14:59:59"}},
           {"select IDX, DBVERSION, PRODUCTVER from VERINFO",
            {"0|" + std::to_string(ladder::kSchemaVersion) + "|null"}},
       }},
      {"config_v30.sql",
       "dbversion: 30, product version: nullExecute Finished!",
       {
           {"select id, instrumentnameid, volume, triggerprice, accountid, dynamicstartprice, strValidDate, "
            "strValTime from lossprofitorder",
            {"1|rb1101|3|3890.0|8801|3880.0|-|-"}},
           {"select ID, INSTRUMENTNAMEID, VOLUME, accountid from TriggerOrder", {"1|cu1012|2|8801"}},
           {"select ID, PRODUCTID, CANCELTIMES from PRODUCTCANCELCONFIG", {"1|cu|10"}},
           {"select ID, ShowIndex from CombInstrumentList", {"5|0"}},
           {"select CombInstrumentIdentify, InstrumentID, InstrumentName from ArbitrageInstrumentInfo",
            {"5|SP cu1012&cu1101|铜跨期"}},
           {"select ISDISPLAY from PANESCONFIG where ID=17", {"0"}},
           {"select ID, GROUPNAME, KEYCODE from INSTRUMENTGROUP order by ID", {"1|group1|23", "2|我的自选|49"}},
           {"select IDX, DBVERSION, PRODUCTVER from VERINFO",
            {"0|" + std::to_string(ladder::kSchemaVersion) + "|null"}},
       }},
      {"config_v48.sql",
       "dbversion: 48, product version: nullExecute Finished!",
       {
           {"select id, ArId, Type, Direct, Offset, Volume, Price, status, CurDstVol, CurPos, LegNum, OrderTime, "
            "ValidDate, InvestorId from ArOrder",
            {"1|5|0|0|0|2|-10|1|0|0|2|09:01:02|20101231|8801"}},
           {"select id, ArId, LegIndex, DstPos, CurPos, CurDstPos, SrcPos, InvestorId from ArLegOrder",
            {"1|1|0|2|0|2|0|8801"}},
           {"select UseSetup, PriceChg, TimeChg, NotifyUser, MaxTimes from EnsureOrder", {"1|2|1000|0|3"}},
           {"select IDX, INSTRUMENTID, DIRECTION, VOLUME, PRICE, OFFSETFLAG, HEDGEFLAG, EXCHANGEID, SELECTEDSTATUS, "
            "DELETEFLAG, sendflag from PARKEDORDER",
            {"7|rb1101|1|1|3890.0|0|1|SHFE|0|0|0"}},
           {"select id, instrumentnameid, accountid, strValidDate, strValTime from lossprofitorder",
            {"4|al1012|8801|-|-"}},
           {"select AddTick from ArbitrageAddTick where LegIndex=1", {"2"}},
           {"select IDX, DBVERSION, PRODUCTVER from VERINFO",
            {"0|" + std::to_string(ladder::kSchemaVersion) + "|null"}},
       }},
  };

  TempDir reference;
  ASSERT_EQ(0, RunInProcess(reference, {"0"}).status);
  const std::string new_schema = Schema(reference.File("veltodb.dat"));

  for (const Frozen& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string path = dir.File("veltodb.dat");
    std::string sql = ReadFile(std::string(testing_support::kTestData) + "/" + c.file);
    ASSERT_FALSE(sql.empty());
    Db(path).Exec("BEGIN;" + sql + "COMMIT;");  // one commit, not one per row

    auto r = RunInProcess(dir, {});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.report, r.out);

    EXPECT_EQ(new_schema, Schema(path));
    Db db(path);
    for (const auto& [query, rows] : c.kept) EXPECT_EQ(rows, db.Rows(query)) << query;
  }
}

// The user's rows of a fixture made for a schema version: what a client
// adds, and what it must find again after any later upgrade.
struct UserRow {
  const char* change;
  const char* query;
  const char* row;
};
const UserRow kUserRows[] = {
    {"insert into INSTRUMENTGROUP(ID, GROUPNAME, KEYCODE) values(2, '我的自选', 49)",
     "select ID, GROUPNAME, KEYCODE from INSTRUMENTGROUP where ID=2", "2|我的自选|49"},
    {"insert into INSTRUMENTLIST(ID, INSTRUMENTID, GROUPID) values(2, 'cu1012', 2)",
     "select ID, INSTRUMENTID, GROUPID from INSTRUMENTLIST where ID=2", "2|cu1012|2"},
    {"update SYSTEMCONFIGS set VALUE=0 where ID=3", "select VALUE from SYSTEMCONFIGS where ID=3", "0"},
    {"insert into PARKEDORDER(IDX, INSTRUMENTID, VOLUME, PRICE) values(7, 'rb1101', 3, 3890.0)",
     "select IDX, INSTRUMENTID, VOLUME, PRICE from PARKEDORDER where IDX=7", "7|rb1101|3|3890.0"},
};
// The product version the user's client wrote.
const char kProductVersion[] = "7.1";

const char kMadeHeader[] = "-- Frozen test data: made by FrozenDatabases.EverySchemaVersionHasItsFrozenFixture";

std::string FixturePath(int version) {
  return std::string(testing_support::kTestData) + "/config_v" + std::to_string(version) + ".sql";
}

// The database at `path` as SQL text: its tables, their rows in rowid order
// (text as CAST(X'...' AS TEXT), so that the file stays ASCII), its indexes.
std::string SqlOf(const std::string& path, int version) {
  Db db(path);
  std::string out = std::string(kMadeHeader) + "\n-- A configuration database at version " + std::to_string(version) +
                    " (a full run from 0) with a few rows of a user's. Made once and kept as it is.\n";
  for (const std::string& name : db.Rows("select name from sqlite_master where type='table' and "
                                         "name not like 'sqlite\\_%' escape '\\' order by rowid")) {
    out += db.Value("select sql from sqlite_master where type='table' and name='" + name + "'") + ";\n";
    std::string values;
    for (const std::string& c : db.Columns(name)) {
      const std::string col = "\"" + c + "\"";
      if (!values.empty()) values += " || ',' || ";
      values += "case typeof(" + col + ") when 'text' then 'CAST(X''' || hex(" + col +
                ") || ''' AS TEXT)' else quote(" + col + ") end";
    }
    for (const std::string& insert : db.Rows("select 'INSERT INTO \"" + name + "\" VALUES(' || " + values +
                                             " || ');' from \"" + name + "\" order by rowid")) {
      out += insert + "\n";
    }
  }
  for (const std::string& sql :
       db.Rows("select sql from sqlite_master where type='index' and sql is not null order by rowid")) {
    out += sql + ";\n";
  }
  return out;
}

TEST(FrozenDatabases, EverySchemaVersionHasItsFrozenFixture) {
  const std::string path = FixturePath(ladder::kSchemaVersion);
  if (!std::filesystem::exists(path) && std::getenv("VU_UPDATE_GOLDEN") != nullptr) {
    TempDir dir;
    ASSERT_EQ(0, RunInProcess(dir, {"0"}).status);
    {
      Db db(dir.File("veltodb.dat"));
      for (const UserRow& u : kUserRows) db.Exec(u.change);
      db.Exec(std::string("update VERINFO set PRODUCTVER='") + kProductVersion + "'");
    }
    WriteFile(path, SqlOf(dir.File("veltodb.dat"), ladder::kSchemaVersion));
  }
  ASSERT_TRUE(std::filesystem::exists(path))
      << "schema version " << ladder::kSchemaVersion << " has no frozen fixture " << path
      << ": after adding a step, regenerate the golden files and make it with VU_UPDATE_GOLDEN=1 (docs/maintainers.md, "
         "\"Adding an upgrade step\"), then review the diff of tests/data";
}

// Each fixture made for a schema version, upgraded from there as a user
// upgrades it: the schema of a new database, the user's rows kept.
TEST(FrozenDatabases, FixturesOfEachSchemaVersionUpgradeKeepingTheUsersRows) {
  TempDir reference;
  ASSERT_EQ(0, RunInProcess(reference, {"0"}).status);
  const std::string new_schema = Schema(reference.File("veltodb.dat"));
  const std::regex fixture_name("config_v([0-9]+)\\.sql");
  int made = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing_support::kTestData)) {
    std::smatch m;
    const std::string file = entry.path().filename().string();
    if (!std::regex_match(file, m, fixture_name)) continue;
    const std::string sql = ReadFile(entry.path().string());
    if (sql.rfind(kMadeHeader, 0) != 0) continue;  // an older fixture, checked above
    made++;
    SCOPED_TRACE(file);
    const int version = std::stoi(m[1].str());
    TempDir dir;
    const std::string path = dir.File("veltodb.dat");
    Db(path).Exec("BEGIN;" + sql + "COMMIT;");

    auto r = RunInProcess(dir, {});
    EXPECT_EQ(0, r.status);
    const std::string first = "dbversion: " + std::to_string(version) + ", product version: " + kProductVersion;
    EXPECT_EQ(first, r.out.substr(0, first.size()));
    EXPECT_EQ(std::string::npos, r.out.find("fail")) << r.out;

    EXPECT_EQ(new_schema, Schema(path));
    Db db(path);
    for (const UserRow& u : kUserRows) EXPECT_EQ(Rows{u.row}, db.Rows(u.query)) << u.query;
    EXPECT_EQ(Rows{"0|" + std::to_string(ladder::kSchemaVersion) + "|" + kProductVersion},
              db.Rows("select IDX, DBVERSION, PRODUCTVER from VERINFO"));
  }
  EXPECT_GE(made, 1) << "no fixture made for a schema version in " << testing_support::kTestData;
}

}  // namespace
