// The schema a database should have, made by running the ladders' own step
// tables on an in-memory SQLite database, with the step and statement that
// made each table, column and index.
#ifndef VELTODB_DOCTOR_REFERENCE_H
#define VELTODB_DOCTOR_REFERENCE_H

#include <sqlite3.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "veltodb.h"

namespace doctor {

// Table, column and index names as the engine compares them: ASCII letters
// without regard to case.
std::string Fold(const std::string& name);

struct Column {
  std::string name;
  std::string type;  // declared type, as stored
  bool not_null = false;
  bool has_default = false;
  std::string default_value;  // as written in the definition
  int pk = 0;                 // place in the primary key, 0 when not in it
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  const Column* Find(const std::string& column) const;
};

struct Index {
  std::string name, table;
  std::vector<std::string> columns;  // folded
  bool unique = false;
};

// Tables, columns and indexes of a database, keyed by folded name (SQLite's
// own tables and the indexes it makes for constraints left out).
struct Schema {
  std::map<std::string, Table> tables;
  std::map<std::string, Index> indexes;
};
Schema ReadSchema(sqlite3* db);

// The step and statement that made an object.  Step -1: the arbitrage
// database's version table, made before its steps.
struct Origin {
  int step = 0;
  std::string statement;  // as sent (GBK)
  int sequence = 0;       // its place among every statement sent
};

class FirstRow;

// A DbConnection over an SQLite database of the doctor's own, so that the
// ladders can run on it as on the provider; `after` is told of every
// statement sent (by which call), after it ran.
class SqliteConnection final : public DbConnection {
 public:
  enum class Call { Sql, Ddl, Query };
  explicit SqliteConnection(sqlite3* db);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  int Open(const char*, int, int) override { return 0; }
  int ExecuteDdl(const char* sql) override { return Execute(Call::Ddl, sql); }
  int ExecuteSql(const char* sql) override { return Execute(Call::Sql, sql); }
  int Query(const char* sql, DbResultSet** result) override;
  int GetLastErrorCode() override { return last_error_; }
  void Close() override {}  // the owner closes the database

  std::function<void(Call call, const char* sql, int rc)> after;
  // Asked before each statement: true leaves it unsent (it succeeds,
  // finding no row).
  std::function<bool(const char* sql)> skip;

 private:
  int Execute(Call call, const char* sql);
  sqlite3* db_;
  int last_error_ = 0;
  std::vector<std::unique_ptr<FirstRow>> results_;
};

// `name` as an SQL identifier, quoted by SQLite ("%w").
std::string SqlName(const std::string& name);

// How the default rows of a table are told apart: an SQL expression over
// its columns (the rows whose expression gives the same value are the same
// default row) and the columns it names, for the reader.  Set rows (one
// row of settings) use the constant expression '' with no columns: the
// table's one row.
struct RowKey {
  std::string table;
  std::string expr;
  std::vector<std::string> columns;  // as named in the table
  std::string shown;                 // "LISTID,NAME"; "" for the one row
};
// The key of `table`: a few tables by what the client uses as their key,
// settings tables by their one row, any other by its primary key, or by
// all its columns when it has none.
RowKey RowKeyOf(const Table& table);
// What a default row holds, as an SQL expression over the columns of
// `table` (each quoted, joined by commas): every column but an automatic
// id (a lone INTEGER PRIMARY KEY), which SQLite gives each copy anew.
std::string RowContentOf(const Table& table);
// The columns that expression names.
std::vector<std::string> RowContentColumns(const Table& table);

// What a ladder makes from an empty database.
class Reference {
 public:
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // The configuration database at version `version` (56: every step from
  // 0; N: the steps below N, what a file stamped N has had); with `rows`,
  // also the statement that made each default row.  With `rows`, every
  // origin is worked out the first time one is asked for (a check of a
  // sound file asks for none): the ladder run again, watching each
  // statement and every row it writes, which costs more than the run
  // itself.
  static std::unique_ptr<Reference> Configuration(bool rows = false, int version = INT_MAX);
  // The same at versions `low` and `high` (low < high), made by one run of
  // the ladder: `*at_low` as it stood when the run reached `low`.
  static std::unique_ptr<Reference> Configurations(bool rows, int low, int high, std::unique_ptr<Reference>* at_low);
  // The arbitrage database at version `version` (6: complete).  Its steps
  // 4 and 5 widen two tables the tool never creates; `seed` (CREATE TABLE
  // statements of such tables, as a live file has them) are made first, so
  // that what those steps add to them is part of the reference.
  static std::unique_ptr<Reference> Arbitrage(const std::vector<std::string>& seed, int version = INT_MAX,
                                              bool rows = false);

  const Schema& schema() const { return schema_; }
  sqlite3* db() const { return db_; }
  // The origin of a table ("table"), a column ("table.column") or an index
  // ("index:name"), or a default row ("row:TABLE:key", key as its RowKey
  // gives it), keyed by folded names; nullptr when unknown (a seed).
  // Safe to ask from several threads at once.
  const Origin* OriginOf(const std::string& key) const;
  // The statements that made a default row ("row:TABLE:key") as it stands
  // at the end: the one that last inserted its key, then each that changed
  // it after that; nullptr when unknown (without `rows`).
  const std::vector<Origin>* MakersOf(const std::string& key) const;
  // Tables the reference holds because they were seeded, folded.
  const std::vector<std::string>& seeded() const { return seeded_; }
  // The tables that hold default rows (with `rows`), by folded name, and
  // how their rows are told apart.
  const std::map<std::string, RowKey>& row_tables() const { return row_tables_; }

 private:
  Reference() = default;
  // `rows`: the tables of default rows and their keys; `track`: also the
  // origin and makers of each row.  With `rows` and without `track`, no
  // origin is noted at all: a reference made so asks its twin made with
  // `track` (make_rows_) for every origin.
  static std::unique_ptr<Reference> MakeConfiguration(bool rows, bool track, int version, int low = -1,
                                                      std::unique_ptr<Reference>* at_low = nullptr);
  // A copy of this reference as it stands, its database included.
  std::unique_ptr<Reference> Copy(bool rows) const;
  static std::unique_ptr<Reference> MakeArbitrage(const std::vector<std::string>& seed, int version, bool rows,
                                                  bool track);
  // The same reference with every row's origin and makers noted, made once.
  const Reference* Rows() const;
  void Note(const char* sql);
  void NoteRowTables();
  std::map<std::string, std::string> RowContents(const Table& table);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* schema_version_query_ = nullptr;
  Schema schema_;
  std::map<std::string, std::string> schema_sql_;  // the statement of each object of schema_
  std::map<std::string, Origin> origins_;
  std::vector<std::string> seeded_;
  int step_ = 0;
  int sequence_ = 0;
  int schema_version_ = 0;
  bool track_rows_ = false;
  bool watched_ = true;  // the origins of its tables, columns and indexes noted
  // How to make this reference again with its rows' origins, and that one
  // once made.
  std::function<std::unique_ptr<Reference>()> make_rows_;
  mutable std::once_flag rows_once_;
  mutable std::unique_ptr<Reference> rows_;
  int total_changes_ = 0;
  std::map<std::string, std::set<std::string>> row_keys_;  // by folded table
  // Each default row's content by its key, by folded table, and the
  // statements that made it.
  std::map<std::string, std::map<std::string, std::string>> row_contents_;
  std::map<std::string, std::vector<Origin>> makers_;
  std::map<std::string, RowKey> row_tables_;
};

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REFERENCE_H
