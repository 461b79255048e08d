// A connection for working out what a run would send, without sending it:
// it records each statement in the order the ladder sends it, lets every
// one succeed without running it, and answers the ladder's queries from
// the database as it stands, read as the provider would read it.
#ifndef VELTODB_DOCTOR_PLAN_CONNECTION_H
#define VELTODB_DOCTOR_PLAN_CONNECTION_H

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "doctor/reference/reference.h"
#include "veltodb.h"

namespace doctor {

// One statement as the tool sends it: its call and its text (GBK).
struct PlannedStatement {
  using Call = SqliteConnection::Call;
  Call call;
  std::string text;
};

class PlanConnection final : public DbConnection {
 public:
  // `db` is the database a run would open, only ever read here; nullptr
  // stands for a file the run creates: every query fails, finding nothing.
  explicit PlanConnection(sqlite3* db);
  ~PlanConnection();
  PlanConnection(const PlanConnection&) = delete;
  PlanConnection& operator=(const PlanConnection&) = delete;

  int Open(const char*, int, int) override { return 0; }  // the database is open already
  int ExecuteDdl(const char* sql) override;
  int ExecuteSql(const char* sql) override;
  int Query(const char* sql, DbResultSet** result) override;
  int GetLastErrorCode() override;
  void Close() override {}  // the owner closes the database

  // Every statement sent so far, queries included, in order.
  const std::vector<PlannedStatement>& sent() const { return sent_; }

 private:
  std::unique_ptr<SqliteConnection> reader_;  // nullptr without a database
  std::vector<PlannedStatement> sent_;
};

}  // namespace doctor

#endif  // VELTODB_DOCTOR_PLAN_CONNECTION_H
