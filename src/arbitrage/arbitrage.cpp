#include "arbitrage/arbitrage.h"

#include <cstring>

namespace arbitrage {

namespace {

// Failure formats of this ladder.  They differ by a letter's case and a
// blank: pick by text.
constexpr const char kFailExesql[] = "Exesql fail. [%s]";   // creating verInfo
constexpr const char kFailExeSql[] = "ExeSql fail. [%s]";   // verInfo's first row, creating arpos
constexpr const char kFailExeSqlTight[] = "ExeSql fail.[%s]";  // widening arpos, the stamp
constexpr const char kFailNlSql[] = "\n Execute Sql fail: [%s]";  // ArLegOrder, arorder

constexpr runner::Statement kCreateVersionTable =
    runner::Sql(kFailExesql, "create table verInfo(idx integer PRIMARY KEY,ver integer);");
constexpr runner::Statement kFirstVersionRow = runner::Sql(kFailExeSql, "insert into verInfo values(0,0);");
constexpr const char kVersionStamp[] = "update verInfo set ver=%d where idx=0;";

// Step N runs when the starting version is N or lower.  A failure of a step
// that withholds the stamp leaves the stored version where it was, so the
// step is tried again on the next run.
struct Step {
  int threshold;
  bool failure_withholds_stamp;
  runner::Statement statement;
};

constexpr Step kSteps[] = {
    {0, true,
     runner::Sql(kFailExeSql,
                 "create table arpos(objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
                 "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float);")},
    {1, true, runner::Sql(kFailExeSqlTight, "alter table arpos add date integer;")},
    {2, true, runner::Sql(kFailExeSqlTight, "alter table arpos add orderid integer;")},
    {3, true, runner::Sql(kFailExeSqlTight, "alter table arpos add direction integer;")},
    // ArLegOrder and arorder are not ours to create: without them these fail
    // and are reported, and the stamp is still written.
    {4, false, runner::Sql(kFailNlSql, "ALTER TABLE ArLegOrder ADD  ValidDate INTEGER DEFAULT 0;")},
    {5, false, runner::Sql(kFailNlSql, "alter table arorder add detail varchar(500) default '-';")},
};

}  // namespace

int ReadArbitrageVersion(runner::Runner& r) {
  DbResultSet* rs = nullptr;
  if (r.db()->Query(kVersionQuery, &rs) != 0) {
    // Whatever the reason, the table is taken to be missing.
    if (rs != nullptr) {
      rs->Release();
      rs = nullptr;
    }
    if (r.Run(kCreateVersionTable) == 0) r.Run(kFirstVersionRow);
    return 0;
  }
  if (rs == nullptr || rs->IsEof()) {
    // verInfo without the row of idx 0: start from 0 and give the stamp a
    // row to land on.
    r.Run(kFirstVersionRow);
    return 0;
  }
  return rs->GetInt(0);  // the result set stays open until the connection closes
}

bool UpgradeArbitrageDatabase(DbConnection* db, runner::Console& console) {
  char buffer[kStatementBufferSize];
  runner::Runner r(db, console, buffer, sizeof buffer);
  bool success = true;
  // One transaction from the version table to the stamp (see runner.h).
  r.Begin();
  const int starting_version = ReadArbitrageVersion(r);
  for (const Step& step : kSteps) {
    if (starting_version > step.threshold) continue;
    if (r.Run(step.statement) != 0 && step.failure_withholds_stamp) success = false;
  }
  if (success) {
    // Cleared before the stamp is formatted into it, as the tool has always
    // done; the formatted stamp overwrites it anyway and ends with its NUL,
    // so nothing sent depends on the clearing.
    std::memset(buffer, 0, sizeof buffer);
    int stamp = r.RunFormatted(runner::Call::Sql, kFailExeSqlTight, kVersionStamp, kSchemaVersion);
    r.Commit(stamp == 0 ? kFailExeSqlTight : nullptr);
  } else {
    // The stamp withheld has been reported by the failure of its step; what
    // the other statements did is kept.
    r.Commit(nullptr);
  }
  return success;
}

}  // namespace arbitrage
