// Configuration databases as clients left them at older versions, holding
// rows of their own, frozen as SQL text in tests/data/config_vN.sql (made
// once; no test regenerates them, so a change to an old step cannot quietly
// move them along).  Each is upgraded as a user upgrades it, without an
// argument, and must come out with the schema of a new database and the
// user's rows intact.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ladder/ladder.h"
#include "support/fixtures.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RunInProcess;
using testing_support::TempDir;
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
           {"select * from INSTRUMENTGROUP order by ID", {"1|group1|23", "2|我的自选|49"}},
           {"select * from INSTRUMENTLIST order by ID", {"1|zn1010|1", "2|cu1012|2", "3|al1012|2"}},
           {"select * from PRODUCTCONFIG", {"1|cu|5"}},
           {"select * from QUICKINSERTORDER", {"1|112|0|0|1|0|0|1|2|cu1012|0|0|0|0|0|1|1|3|1|5"}},
           {"select VALUE from SYSTEMCONFIGS where ID=3", {"0"}},
           {"select WIDTH from LISTCOLUMNS where ID=1", {"150"}},
           {"select * from PARKEDORDER", {"1|cu1012|0|2|51230.5|0|1|SHFE|1|0|0"}},
           {"select * from COOKIEDATA where ID=0", {"0|0|2|8801|2030"}},
           {"select IDX, INSTRUMENTID, LATESTPRICE, UPDATETIME from MARKETINFO", {"1|cu1012|51230.5|14:59:59"}},
           {"select * from VERINFO", {"0|56|null"}},
       }},
      {"config_v30.sql",
       "dbversion: 30, product version: nullExecute Finished!",
       {
           {"select id, instrumentnameid, volume, triggerprice, accountid, dynamicstartprice, strValidDate, "
            "strValTime from lossprofitorder",
            {"1|rb1101|3|3890.0|8801|3880.0|-|-"}},
           {"select ID, INSTRUMENTNAMEID, VOLUME, accountid from TriggerOrder", {"1|cu1012|2|8801"}},
           {"select * from PRODUCTCANCELCONFIG", {"1|cu|10"}},
           {"select * from CombInstrumentList", {"5|0"}},
           {"select CombInstrumentIdentify, InstrumentID, InstrumentName from ArbitrageInstrumentInfo",
            {"5|SP cu1012&cu1101|铜跨期"}},
           {"select ISDISPLAY from PANESCONFIG where ID=17", {"0"}},
           {"select * from INSTRUMENTGROUP order by ID", {"1|group1|23", "2|我的自选|49"}},
           {"select * from VERINFO", {"0|56|null"}},
       }},
      {"config_v48.sql",
       "dbversion: 48, product version: nullExecute Finished!",
       {
           {"select * from ArOrder", {"1|5|0|0|0|2|-10|1|0|0|2|09:01:02|20101231|8801"}},
           {"select * from ArLegOrder", {"1|1|0|2|0|2|0|8801"}},
           {"select * from EnsureOrder", {"1|2|1000|0|3"}},
           {"select * from PARKEDORDER", {"7|rb1101|1|1|3890.0|0|1|SHFE|0|0|0"}},
           {"select id, instrumentnameid, accountid, strValidDate, strValTime from lossprofitorder",
            {"4|al1012|8801|-|-"}},
           {"select AddTick from ArbitrageAddTick where LegIndex=1", {"2"}},
           {"select * from VERINFO", {"0|56|null"}},
       }},
  };

  TempDir reference;
  ASSERT_EQ(0, RunInProcess(reference, {"0"}).status);
  const std::string new_schema = Schema(reference.File("veltodb.dat"));

  for (const Frozen& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string path = dir.File("veltodb.dat");
    std::string sql = ReadFile(std::string(VU_TEST_DATA) + "/" + c.file);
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

}  // namespace
