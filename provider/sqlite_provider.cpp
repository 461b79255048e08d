// veltodb.dll: the database provider of veltodb-upgrade, built on SQLite.
//
// The database files are ordinary SQLite 3 files.  Statement texts are handed
// to SQLite exactly as given; GBK bytes pass through unchanged.
//
// Result sets: the interface has no "next row", so a query copies the
// values of its first row and finishes its statement at once.  No statement
// is ever left pending, so a result set that is never released cannot hold
// a read transaction open or keep later statements from committing.  The
// connection owns its result sets; Close frees those still open.
#include <sqlite3.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "veltodb.h"

#if defined(_WIN32)
#define VELTODB_EXPORT extern "C" __declspec(dllexport)
#else
#define VELTODB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Code reported by GetLastErrorCode while the connection is not open.
constexpr int kNotOpenCode = SQLITE_MISUSE;

class Row final : public DbResultSet {
 public:
  Row() = default;
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // Copies the current row of `stmt`, which must have returned SQLITE_ROW.
  void Capture(sqlite3_stmt* stmt) {
    eof_ = false;
    int n = sqlite3_column_count(stmt);
    ints_.resize(static_cast<size_t>(n));
    texts_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      ints_[static_cast<size_t>(i)] = sqlite3_column_int(stmt, i);
      const unsigned char* t = sqlite3_column_text(stmt, i);
      int len = sqlite3_column_bytes(stmt, i);
      if (t != nullptr) texts_[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
    }
  }

  bool IsEof() override { return eof_; }
  int GetInt(int col) override {
    if (eof_ || col < 0 || static_cast<size_t>(col) >= ints_.size()) return 0;
    return ints_[static_cast<size_t>(col)];
  }
  const char* GetString(int col) override {
    if (eof_ || col < 0 || static_cast<size_t>(col) >= texts_.size()) return "";
    return texts_[static_cast<size_t>(col)].c_str();
  }
  void Release() override;

  class Connection* owner = nullptr;

 private:
  bool eof_ = true;
  std::vector<int> ints_;
  std::vector<std::string> texts_;
};

class Connection final : public DbConnection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Open(const char* path, int mode, int flags) override {
    if (db_ != nullptr) return last_error_ = SQLITE_MISUSE;  // already open
    if (path == nullptr || mode != 1) return last_error_ = SQLITE_MISUSE;
    int open_flags = flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if ((open_flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE)) == 0) return last_error_ = SQLITE_MISUSE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, open_flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db, 1);
      // SQLite opens files lazily: read the schema now, so that a file that
      // is not a database (or cannot be read) fails here, untouched.
      rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) rc = sqlite3_extended_errcode(db);
    }
    if (rc != SQLITE_OK) {
      if (db != nullptr) {
        if (rc == SQLITE_OK) rc = sqlite3_extended_errcode(db);
        sqlite3_close_v2(db);
      }
      return last_error_ = rc;
    }
    db_ = db;
    return SQLITE_OK;
  }

  int ExecuteDdl(const char* sql) override { return Execute(sql); }
  int ExecuteSql(const char* sql) override { return Execute(sql); }

  int Query(const char* sql, DbResultSet** result) override {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr || result == nullptr) return last_error_ = SQLITE_MISUSE;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail();
    if (stmt == nullptr) return last_error_ = SQLITE_MISUSE;  // no statement in the text
    auto row = std::make_unique<Row>();
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) row->Capture(stmt);
    else if (rc != SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return Fail();
    }
    rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return Fail();
    row->owner = this;
    *result = row.get();
    rows_.push_back(std::move(row));
    return SQLITE_OK;
  }

  int GetLastErrorCode() override { return last_error_; }

  void Close() override {
    rows_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    delete this;
  }

  void Drop(Row* row) {
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
      if (it->get() == row) {
        rows_.erase(it);
        return;
      }
    }
  }

 private:
  ~Connection() = default;

  int Fail() { return last_error_ = sqlite3_extended_errcode(db_); }

  int Execute(const char* sql) {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr) return last_error_ = SQLITE_MISUSE;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail();
    return SQLITE_OK;
  }

  sqlite3* db_ = nullptr;
  int last_error_ = SQLITE_OK;
  std::vector<std::unique_ptr<Row>> rows_;
};

void Row::Release() {
  if (owner != nullptr) owner->Drop(this);  // frees this
}

}  // namespace

VELTODB_EXPORT DbConnection* VELTODB_CALL CreateVeltoDB() { return new (std::nothrow) Connection(); }
