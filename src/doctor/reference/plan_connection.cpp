#include "doctor/reference/plan_connection.h"

namespace doctor {

PlanConnection::PlanConnection(sqlite3* db) {
  if (db != nullptr) reader_ = std::make_unique<SqliteConnection>(db);
}

PlanConnection::~PlanConnection() = default;

int PlanConnection::ExecuteDdl(const char* sql) {
  sent_.push_back({PlannedStatement::Call::Ddl, sql});
  return 0;
}

int PlanConnection::ExecuteSql(const char* sql) {
  sent_.push_back({PlannedStatement::Call::Sql, sql});
  return 0;
}

// A query only reads: it runs on the database itself, which hands back its
// first row as the provider would.
int PlanConnection::Query(const char* sql, DbResultSet** result) {
  sent_.push_back({PlannedStatement::Call::Query, sql});
  if (reader_ == nullptr) return 1;
  return reader_->Query(sql, result);
}

int PlanConnection::GetLastErrorCode() { return reader_ != nullptr ? reader_->GetLastErrorCode() : 0; }

}  // namespace doctor
