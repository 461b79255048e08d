// A DbConnection that records every call and fails what it is told to: what
// a run would send, without a database.  A stand-in for the tests only.
#ifndef VU_TESTS_RECORDING_CONNECTION_H
#define VU_TESTS_RECORDING_CONNECTION_H

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "veltodb.h"

namespace testing_support {

// A result set with fixed values; IsEof when it has no row.
class FakeResultSet final : public DbResultSet {
 public:
  explicit FakeResultSet(std::vector<std::string> row = {}, bool eof = false) : row_(std::move(row)), eof_(eof) {}
  bool IsEof() override { return eof_; }
  int GetInt(int col) override { return std::atoi(GetString(col)); }
  const char* GetString(int col) override {
    return col >= 0 && static_cast<size_t>(col) < row_.size() ? row_[static_cast<size_t>(col)].c_str() : "";
  }
  void Release() override { released = true; }
  bool released = false;

 private:
  std::vector<std::string> row_;
  bool eof_;
};

class RecordingConnection final : public DbConnection {
 public:
  enum class Op { Open, Ddl, Sql, Query, LastError, Close };
  struct Call {
    Op op;
    std::string text;  // statement text, or the path for Open
    int flags = 0;     // Open only
  };

  // Result for a statement; 0 by default.  Ops other than Ddl/Sql/Query ignore it.
  std::function<int(Op op, const std::string& text)> result = [](Op, const std::string&) { return 0; };
  // What Query hands back for a text (may be nullptr).
  std::function<DbResultSet*(const std::string& text)> query_result = [](const std::string&) {
    return static_cast<DbResultSet*>(nullptr);
  };
  int open_result = 0;
  int error_code = 0;

  int Open(const char* path, int, int flags) override {
    calls.push_back({Op::Open, path, flags});
    return open_result;
  }
  int ExecuteDdl(const char* sql) override { return Record(Op::Ddl, sql); }
  int ExecuteSql(const char* sql) override { return Record(Op::Sql, sql); }
  int Query(const char* sql, DbResultSet** rs) override {
    int rc = Record(Op::Query, sql);
    DbResultSet* r = query_result(sql);
    if (r != nullptr) *rs = r;
    return rc;
  }
  int GetLastErrorCode() override {
    calls.push_back({Op::LastError, ""});
    return error_code;
  }
  void Close() override { calls.push_back({Op::Close, ""}); }

  // The texts sent by ExecuteSql/ExecuteDdl/Query, in order.
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.op == Op::Ddl || c.op == Op::Sql || c.op == Op::Query) out.push_back(c.text);
    return out;
  }

  std::vector<Call> calls;

  // Fails every statement.
  void FailEverything(int code = 1) {
    result = [code](Op, const std::string&) { return code; };
  }

 private:
  int Record(Op op, const char* sql) {
    calls.push_back({op, sql});
    return result(op, sql);
  }
};

}  // namespace testing_support

#endif  // VU_TESTS_RECORDING_CONNECTION_H
