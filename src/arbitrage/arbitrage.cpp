#include "arbitrage/arbitrage.h"

#include <cstring>
#include <iterator>

namespace arbitrage {

namespace {

// Failure formats of this ladder.  They differ by a letter's case and a
// blank: pick by text.
constexpr const char kFailExesql[] = "Exesql fail. [%s]";         // creating verInfo
constexpr const char kFailExeSql[] = "ExeSql fail. [%s]";         // verInfo's first row, creating arpos
constexpr const char kFailExeSqlTight[] = "ExeSql fail.[%s]";     // widening arpos, the stamp
constexpr const char kFailNlSql[] = "\n Execute Sql fail: [%s]";  // ArLegOrder, arorder

constexpr runner::Statement kCreateVersionTable =
    runner::Sql(kFailExesql, "create table verInfo(idx integer PRIMARY KEY,ver integer);");
constexpr runner::Statement kFirstVersionRow = runner::Sql(kFailExeSql, "insert into verInfo values(0,0);");
// The steps' statements.
constexpr runner::Statement kStep0[] = {
    runner::Sql(kFailExeSql,
                "create table arpos(objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
                "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float);"),
};
constexpr runner::Statement kStep1[] = {runner::Sql(kFailExeSqlTight, "alter table arpos add date integer;")};
constexpr runner::Statement kStep2[] = {runner::Sql(kFailExeSqlTight, "alter table arpos add orderid integer;")};
constexpr runner::Statement kStep3[] = {runner::Sql(kFailExeSqlTight, "alter table arpos add direction integer;")};
// ArLegOrder and arorder are not ours to create: without them these fail
// and are reported, and the stamp is still written.
constexpr runner::Statement kStep4[] = {
    runner::Sql(kFailNlSql, "ALTER TABLE ArLegOrder ADD  ValidDate INTEGER DEFAULT 0;"),
};
constexpr runner::Statement kStep5[] = {
    runner::Sql(kFailNlSql, "alter table arorder add detail varchar(500) default '-';"),
};

}  // namespace

using runner::MakeStep;
using runner::OnFailure;

// Ascending by threshold; a new step goes at the end.
constexpr runner::Step kSteps[] = {
    MakeStep(0, "arpos", u8"arpos", kStep0, OnFailure::kStampWithheld),
    MakeStep(1, "date column of arpos", u8"arpos 的日期列", kStep1, OnFailure::kStampWithheld),
    MakeStep(2, "order number column of arpos", u8"arpos 的委托号列", kStep2, OnFailure::kStampWithheld),
    MakeStep(3, "direction column of arpos", u8"arpos 的方向列", kStep3, OnFailure::kStampWithheld),
    MakeStep(4, "valid date column of ArLegOrder", u8"ArLegOrder 的有效日期列", kStep4),
    MakeStep(5, "detail column of arorder", u8"arorder 的明细列", kStep5),
};

const size_t kStepCount = std::size(kSteps);

// Without a stored version the stage makes the version table or its row
// and starts from 0, whatever the file holds.
static int StartWithoutStoredVersion(DbConnection*) { return kDefaultStartingVersion; }

const runner::Database kDatabase = {
    kFileName, kVersionQuery, kDefaultStartingVersion, StartWithoutStoredVersion, kSchemaVersion, kVersionStamp,
    kSteps,    kStepCount};

static_assert(runner::Ascending(kSteps, std::size(kSteps)), "the steps go in ascending order of threshold");
static_assert(kSteps[std::size(kSteps) - 1].threshold + 1 == kSchemaVersion,
              "kSchemaVersion is one past the last step's threshold");

int ReadArbitrageVersion(runner::Runner& r) {
  DbResultSet* rs = nullptr;
  if (r.db()->Query(kVersionQuery, &rs) != 0) {
    // Whatever the reason, the table is taken to be missing.
    if (rs != nullptr) {
      rs->Release();
      rs = nullptr;
    }
    if (r.Run(kCreateVersionTable) == 0) r.Run(kFirstVersionRow);
    return kDefaultStartingVersion;
  }
  if (rs == nullptr || rs->IsEof()) {
    // verInfo without the row of idx 0: start from 0 and give the stamp a
    // row to land on.
    r.Run(kFirstVersionRow);
    return kDefaultStartingVersion;
  }
  return rs->GetInt(0);  // the result set stays open until the connection closes
}

bool UpgradeArbitrageDatabase(DbConnection* db, runner::Console& console) {
  char buffer[kStatementBufferSize];
  runner::Runner r(db, console, buffer, sizeof buffer);
  // One transaction from the version table to the stamp (see runner.h).
  r.Begin();
  const int starting_version = ReadArbitrageVersion(r);
  const bool success = runner::RunSteps(kSteps, kStepCount, r, starting_version);
  if (success) {
    // Cleared before the stamp is formatted into it, as the tool has always
    // done; the formatted stamp overwrites it anyway and ends with its NUL,
    // so nothing sent depends on the clearing.
    std::memset(buffer, 0, sizeof buffer);
    int stamp = r.RunFormatted(runner::Call::Sql, kFailExeSqlTight, kVersionStamp, kSchemaVersion);
    if (stamp == 0) {
      r.Commit(kFailExeSqlTight);
    } else {
      // No version to show how far it got: kept, the next run would send
      // the same steps again.  The file stays as it was.
      r.Rollback();
    }
  } else {
    // The stamp withheld has been reported by the failure of its step; what
    // the other statements did is kept.
    r.Commit(nullptr);
  }
  return success;
}

}  // namespace arbitrage
