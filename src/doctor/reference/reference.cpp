/*
 * Runs the ladders' own steps on a database in memory and records which statement made the tables,
 * columns, indexes and default rows it leaves. SqliteConnection sends the statements and calls a
 * hook after those it does not skip; Note, reached through that hook, compares the database with
 * the state it saw last and files what is new under the current step. The step must therefore be
 * set before Note runs. Tracking rows means reading tables again and again, so Configuration and
 * Arbitrage first make a reference without it, and a tracked twin is built when a question about
 * rows comes.
 */
#include "doctor/reference/reference.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "arbitrage/arbitrage.h"
#include "doctor/read/files.h"
#include "ladder/ladder.h"
#include "runner/console.h"
#include "runner/database.h"
#include "runner/runner.h"
#include "runner/steps.h"

namespace doctor {

// The first row of a query, copied, as the provider hands it back: an
// integer read through 64 bits and saturated to the int range.
class FirstRow final : public DbResultSet {
 public:
  // Everything is copied here because the caller finalizes the statement right after. With `eof`
  // set the statement is not touched, so nullptr will do, as for a skipped query.
  explicit FirstRow(sqlite3_stmt* stmt, bool eof) : eof_(eof) {
    if (eof) return;
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
      ints_.push_back(runner::StoredVersion(sqlite3_column_int64(stmt, i)));
      const unsigned char* t = sqlite3_column_text(stmt, i);
      values_.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
  }
  bool IsEof() override { return eof_; }
  int GetInt(int col) override { return In(col) ? ints_[static_cast<size_t>(col)] : 0; }
  const char* GetString(int col) override { return In(col) ? values_[static_cast<size_t>(col)].c_str() : ""; }
  void Release() override {}  // kept until the connection ends

 private:
  // A column outside the row, or any column when there is no row, reads as 0 or as an empty text.
  bool In(int col) const { return !eof_ && col >= 0 && static_cast<size_t>(col) < values_.size(); }
  bool eof_;
  std::vector<int> ints_;
  // GetString hands out pointers into these strings; they hold as long as this object lives, since
  // nothing changes the vector after the constructor.
  std::vector<std::string> values_;
};

namespace {

std::string Printed(const char* format, const std::string& value) {
  char* text = sqlite3_mprintf(format, value.c_str());
  std::string out = text != nullptr ? text : "";
  sqlite3_free(text);
  return out;
}

// The folded names of tables that hold one row of settings.
const std::set<std::string> kOneRowTables = {"rundate", "windowpostion", "ensureorder", "focusrowstyle"};

}  // namespace

// %w doubles a double quote inside the name: a"b becomes "a""b". The quotes around it let a
// keyword or a name with spaces stand in a statement.
std::string SqlName(const std::string& name) { return Printed("\"%w\"", name); }

// Changes A to Z alone, byte by byte and whatever the locale, which is how SQLite itself matches
// names. The maps of tables and indexes are keyed by this form.
std::string Fold(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const Column* Table::Find(const std::string& column) const {
  std::string folded = Fold(column);
  for (const Column& c : columns) {
    if (Fold(c.name) == folded) return &c;
  }
  return nullptr;
}

namespace {

// What the engine says of one table's columns.
Table ReadTable(sqlite3* db, const std::string& name) {
  Table t;
  t.name = name;
  for (const auto& c : QueryRows(db, "PRAGMA table_info(" + SqlName(t.name) + ")")) {
    // cid, name, type, notnull, dflt_value, pk
    Column col;
    col.name = c[1];
    col.type = c[2];
    col.not_null = c[3] == "1";
    // SQLite lists a default as its source text, so DEFAULT '' arrives as two quote characters and
    // still counts as a default.
    col.has_default = !c[4].empty();
    col.default_value = c[4];
    // The column's place in the primary key, counted from 1, and 0 outside it; RowKeyOf puts the
    // key's columns in this order.
    col.pk = std::atoi(c[5].c_str());
    t.columns.push_back(col);
  }
  return t;
}

Index ReadIndex(sqlite3* db, const std::string& name, const std::string& table) {
  Index ix;
  ix.name = name;
  ix.table = table;
  for (const auto& c : QueryRows(db, "PRAGMA index_info(" + SqlName(ix.name) + ")")) ix.columns.push_back(Fold(c[2]));
  // index_info does not tell whether an index is unique, so the table's own index list is asked.
  ix.unique = QueryValue(db, "SELECT \"unique\" FROM pragma_index_list(?1) WHERE name=?2", {ix.table, ix.name}) == "1";
  return ix;
}

// The schema of `db` now, where `before` was read when the statements of
// its objects were `*sql` (kept up to date here): an object whose statement
// is unchanged is as it was, only the others are read again.
Schema ReadSchemaSince(sqlite3* db, const Schema& before, std::map<std::string, std::string>* sql) {
  Schema schema;
  std::map<std::string, std::string> now;
  // The underscore is escaped because LIKE takes it for any character. An index without a
  // statement is one SQLite makes for a constraint, and comes with its table.
  for (const auto& row : QueryRows(db,
                                   "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE (type='table' AND name "
                                   "NOT LIKE 'sqlite\\_%' ESCAPE '\\') OR (type='index' AND sql IS NOT NULL)")) {
    const std::string key = row[0] + ":" + row[1] + ":" + row[2];
    now[key] = row[3];
    auto known = sql->find(key);
    // ALTER TABLE ADD COLUMN rewrites the statement SQLite stores, so a table that gained a column
    // fails this test and is read again.
    const bool same = known != sql->end() && known->second == row[3];
    if (row[0] == "table") {
      auto old = before.tables.find(Fold(row[1]));
      schema.tables[Fold(row[1])] = same && old != before.tables.end() ? old->second : ReadTable(db, row[1]);
    } else {
      auto old = before.indexes.find(Fold(row[1]));
      schema.indexes[Fold(row[1])] = same && old != before.indexes.end() ? old->second : ReadIndex(db, row[1], row[2]);
    }
  }
  *sql = std::move(now);
  return schema;
}

}  // namespace

Schema ReadSchema(sqlite3* db) {
  std::map<std::string, std::string> none;
  return ReadSchemaSince(db, Schema(), &none);
}

SqliteConnection::SqliteConnection(sqlite3* db) : db_(db) {}
SqliteConnection::~SqliteConnection() = default;

int SqliteConnection::Execute(Call call, const char* sql) {
  // A skipped statement counts as a success and does not reach `after`, so nothing is recorded for
  // it.
  if (skip && skip(sql)) return last_error_ = 0;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  // Kept before `after` runs: the hook may send queries of its own on this connection, which would
  // replace the error code.
  last_error_ = rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(db_);
  if (after) after(call, sql, rc);
  return rc;
}

// Steps the statement once and keeps a copy of the first row in results_, which owns it until the
// connection ends. On failure `*result` is left as it was.
int SqliteConnection::Query(const char* sql, DbResultSet** result) {
  if (skip && skip(sql)) {
    results_.push_back(std::make_unique<FirstRow>(nullptr, true));
    *result = results_.back().get();
    return last_error_ = 0;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK && stmt != nullptr) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      results_.push_back(std::make_unique<FirstRow>(stmt, rc == SQLITE_DONE));
      *result = results_.back().get();
      rc = SQLITE_OK;
    }
  } else if (rc == SQLITE_OK) {
    // An empty text or a lone comment prepares without error but gives no statement to step.
    rc = SQLITE_MISUSE;
  }
  sqlite3_finalize(stmt);
  last_error_ = rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(db_);
  if (after) after(Call::Query, sql, rc);
  return rc;
}

Reference::~Reference() {
  // Finalized first, as sqlite3_close_v2 keeps a database open while a statement on it remains.
  sqlite3_finalize(schema_version_query_);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

const Reference* Reference::Rows() const {
  if (!make_rows_) return this;
  // The twin costs a second run of the ladder, so it waits for the first question; call_once keeps
  // threads that ask together from building it twice.
  std::call_once(rows_once_, [this] { rows_ = make_rows_(); });
  return rows_ ? rows_.get() : this;
}

// Keys use folded names: "orders" for a table, "orders.price" for a column, "index:" or
// "row:orders:" before the rest. A watched reference knows its own tables, columns and indexes;
// row keys go to the tracked twin.
const Origin* Reference::OriginOf(const std::string& key) const {
  if (make_rows_ && (!watched_ || key.compare(0, 4, "row:") == 0)) return Rows()->OriginOf(key);
  auto it = origins_.find(key);
  return it == origins_.end() ? nullptr : &it->second;
}

// Makers are recorded under row tracking alone, so the twin is asked whenever there is one to
// make.
const std::vector<Origin>* Reference::MakersOf(const std::string& key) const {
  if (make_rows_) return Rows()->MakersOf(key);
  auto it = makers_.find(key);
  return it == makers_.end() ? nullptr : &it->second;
}

std::vector<std::string> RowContentColumns(const Table& table) {
  int pk_columns = 0;
  for (const Column& c : table.columns) pk_columns += c.pk != 0 ? 1 : 0;
  std::vector<std::string> out;
  for (const Column& c : table.columns) {
    // A lone INTEGER primary key is SQLite's rowid under another name, often just the next free
    // number, so rows that differ in it alone have equal content. In a key of two columns both are
    // kept.
    if (c.pk == 1 && pk_columns == 1 && Fold(c.type) == "integer") continue;
    out.push_back(c.name);
  }
  return out;
}

// An SQL expression that joins the quoted values: 1 and the text x give 1,'x'. quote() keeps NULL,
// 1 and '1' apart, and a comma inside a text stays within its quotes.
std::string RowContentOf(const Table& table) {
  std::string expr;
  for (const std::string& c : RowContentColumns(table)) {
    if (!expr.empty()) expr += "||','||";
    expr += "quote(" + SqlName(c) + ")";
  }
  // A table with nothing but its rowid column still needs an expression to select.
  return expr.empty() ? "''" : expr;
}

// The content of each default row of `table`, by its key (the contents of
// rows of one key in order, one a line).
std::map<std::string, std::string> Reference::RowContents(const Table& table) {
  std::map<std::string, std::string> contents;
  RowKey rk = RowKeyOf(table);
  for (const auto& row : QueryRows(
           db_, "SELECT " + rk.expr + ", " + RowContentOf(table) + " FROM " + SqlName(table.name) + " ORDER BY 1, 2")) {
    std::string& content = contents[row[0]];
    content += (content.empty() ? "" : "\n") + row[1];
  }
  return contents;
}

// Chooses what makes two rows the same row: fixed columns for two tables, otherwise the primary
// key, or all columns where there is none.
RowKey RowKeyOf(const Table& table) {
  RowKey key;
  key.table = table.name;
  const std::string folded = Fold(table.name);
  if (kOneRowTables.count(folded) != 0) {
    // A constant key: whatever the settings in it, the row counts as the same one.
    key.expr = "''";
    return key;
  }
  if (folded == "listcolumns") {
    key.columns = {"LISTID", "NAME"};
  } else if (folded == "ensureorderstrategy") {
    key.columns = {"BatchIndex"};
  } else {
    // Sorted by place in the key, not in the table: PRIMARY KEY(b, a) gives b, a.
    std::map<int, std::string> pk;
    for (const Column& c : table.columns) {
      if (c.pk != 0) pk[c.pk] = c.name;
    }
    for (const auto& entry : pk) key.columns.push_back(entry.second);
    if (key.columns.empty()) {
      for (const Column& c : table.columns) key.columns.push_back(c.name);
    }
  }
  for (const std::string& c : key.columns) {
    if (!key.expr.empty()) key.expr += "||','||";
    key.expr += "quote(" + SqlName(c) + ")";
    key.shown += (key.shown.empty() ? "" : ",") + c;
  }
  return key;
}

// After each statement: when the schema changed, whatever is new was made
// by that statement; likewise for the keys of the default rows, when rows
// changed in a table the statement names.
void Reference::Note(const char* sql) {
  sequence_++;
  // Asked after every statement: prepared once.
  if (schema_version_query_ == nullptr)
    sqlite3_prepare_v2(db_, "PRAGMA schema_version", -1, &schema_version_query_, nullptr);
  int version = 0;
  if (schema_version_query_ != nullptr && sqlite3_step(schema_version_query_) == SQLITE_ROW)
    version = sqlite3_column_int(schema_version_query_, 0);
  // A query left unfinished would hold its read open and could make a later DROP TABLE fail as
  // locked.
  sqlite3_reset(schema_version_query_);
  // Tested for a difference, not for a rise, since a rollback puts the number back.
  if (version != schema_version_) {
    schema_version_ = version;
    Schema now = ReadSchemaSince(db_, schema_, &schema_sql_);
    Origin origin{step_, sql, sequence_};
    for (const auto& [key, table] : now.tables) {
      auto old = schema_.tables.find(key);
      // emplace keeps an entry that is there, so a table dropped and made again stays with the
      // statement that first made it.
      if (old == schema_.tables.end()) origins_.emplace(key, origin);
      for (const Column& c : table.columns) {
        if (old == schema_.tables.end() || old->second.Find(c.name) == nullptr) {
          origins_.emplace(key + "." + Fold(c.name), origin);
        }
      }
    }
    for (const auto& [key, index] : now.indexes) {
      if (schema_.indexes.count(key) == 0) origins_.emplace("index:" + key, origin);
    }
    // A column added gives the rows its default: not a row of its own
    // making.
    for (auto& [key, contents] : row_contents_) {
      auto table = now.tables.find(key);
      auto old = schema_.tables.find(key);
      if (table != now.tables.end() &&
          (old == schema_.tables.end() || old->second.columns.size() != table->second.columns.size()))
        contents = RowContents(table->second);
    }
    // Replaced last, because the loops above compare with the old schema.
    schema_ = std::move(now);
  }
  if (!track_rows_) return;
  int total = sqlite3_total_changes(db_);
  // A statement that changed no row, such as an INSERT OR IGNORE whose key exists, ends here
  // without a table being read.
  if (total == total_changes_) return;
  total_changes_ = total;
  // The rows are those of a table the statement names.
  const std::string folded = Fold(sql);
  for (const auto& [key, table] : schema_.tables) {
    // A plain search in the text, so "orders" also picks a table "order"; that costs a read, and
    // unchanged contents record nothing.
    if (key == "verinfo" || folded.find(key) == std::string::npos) continue;
    // Keys are not taken out when rows go. If A inserts a row, B deletes it, C inserts it again
    // and D changes it, its origin stays A while its makers are C and D.
    std::set<std::string>& known = row_keys_[key];
    std::map<std::string, std::string> contents = RowContents(table);
    for (const auto& entry : contents) {
      if (known.insert(entry.first).second) {
        origins_.emplace("row:" + key + ":" + entry.first, Origin{step_, sql, sequence_});
      }
    }
    // A row whose key came back is made anew by this statement; one that
    // changed, by its makers so far and this statement.
    std::map<std::string, std::string>& before = row_contents_[key];
    for (const auto& [value, content] : contents) {
      auto old = before.find(value);
      if (old == before.end()) {
        makers_["row:" + key + ":" + value] = {Origin{step_, sql, sequence_}};
      } else if (old->second != content) {
        makers_["row:" + key + ":" + value].push_back(Origin{step_, sql, sequence_});
      }
    }
    for (const auto& [value, content] : before) {
      if (contents.count(value) == 0) makers_.erase("row:" + key + ":" + value);
    }
    before = std::move(contents);
  }
}

// Goes by schema_, so it must be called once that is up to date.
void Reference::NoteRowTables() {
  for (const auto& [key, table] : schema_.tables) {
    if (key == "verinfo") continue;
    if (QueryValue(db_, "SELECT count(*) FROM " + SqlName(table.name)) != "0")
      row_tables_.emplace(key, RowKeyOf(table));
  }
}

std::unique_ptr<Reference> Reference::Configuration(bool rows, int version) {
  std::unique_ptr<Reference> ref = MakeConfiguration(rows, false, version);
  if (ref && rows) ref->make_rows_ = [version] { return MakeConfiguration(true, true, version); };
  return ref;
}

std::unique_ptr<Reference> Reference::Arbitrage(const std::vector<std::string>& seed, int version, bool rows) {
  std::unique_ptr<Reference> ref = MakeArbitrage(seed, version, rows, false);
  // The seed is captured by value, as the function may run long after the caller's vector is gone.
  if (ref && rows) ref->make_rows_ = [seed, version] { return MakeArbitrage(seed, version, true, true); };
  return ref;
}

std::unique_ptr<Reference> Reference::Configurations(bool rows, int low, int high, std::unique_ptr<Reference>* at_low) {
  // One run can serve both versions only if it passes `low` on its way to `high`; otherwise two
  // are made.
  if (low >= high) {
    *at_low = Configuration(rows, low);
    return Configuration(rows, high);
  }
  std::unique_ptr<Reference> ref = MakeConfiguration(rows, false, high, low, at_low);
  if (ref && rows) ref->make_rows_ = [high] { return MakeConfiguration(true, true, high); };
  if (*at_low && rows) (*at_low)->make_rows_ = [low] { return MakeConfiguration(true, true, low); };
  return ref;
}

// The twin's maker is not copied; Configurations sets it on the copy for its own version.
std::unique_ptr<Reference> Reference::Copy(bool rows) const {
  std::unique_ptr<Reference> copy(new Reference());
  if (sqlite3_open_v2(":memory:", &copy->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_backup* b = sqlite3_backup_init(copy->db_, "main", db_, "main");
  if (b == nullptr) return nullptr;
  const int rc = sqlite3_backup_step(b, -1);
  // Both results count: a step that found the database busy does not show in what finish returns.
  if (sqlite3_backup_finish(b) != SQLITE_OK || rc != SQLITE_DONE) return nullptr;
  copy->watched_ = watched_;
  // An unwatched reference has no schema yet while its steps still run, so it is read from the
  // copy.
  copy->schema_ = watched_ ? schema_ : ReadSchema(copy->db_);
  copy->schema_sql_ = schema_sql_;
  copy->origins_ = origins_;
  copy->seeded_ = seeded_;
  copy->step_ = step_;
  copy->sequence_ = sequence_;
  copy->schema_version_ = schema_version_;
  copy->track_rows_ = track_rows_;
  copy->row_keys_ = row_keys_;
  copy->row_contents_ = row_contents_;
  copy->makers_ = makers_;
  if (rows) copy->NoteRowTables();
  return copy;
}

std::unique_ptr<Reference> Reference::MakeConfiguration(bool rows, bool track, int version, int low,
                                                        std::unique_ptr<Reference>* at_low) {
  std::unique_ptr<Reference> ref(new Reference());
  ref->track_rows_ = track;
  // With rows but no tracking, every origin is the tracked twin's: the
  // statements are not watched at all.
  ref->watched_ = !rows || track;
  if (sqlite3_open_v2(":memory:", &ref->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return nullptr;
  SqliteConnection connection(ref->db_);
  if (ref->watched_) connection.after = [&ref](SqliteConnection::Call, const char* sql, int) { ref->Note(sql); };
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner r(&connection, console, buffer, sizeof buffer);
  bool copied = at_low == nullptr;
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    // Tested before the break below, since the step that ends the run for `version` can also be
    // the first one that `low` lacks.
    if (!copied && ladder::Runs(ladder::kSteps[i], low)) {
      // Where a run for `low` stops: every step below it sent.
      *at_low = ref->Copy(rows);
      copied = true;
    }
    // A step that would still run from `version` is not part of a database at that version.
    // Stopping here relies on the later steps running from it too.
    if (ladder::Runs(ladder::kSteps[i], version)) break;
    ref->step_ = ladder::kSteps[i].threshold;
    ladder::RunStep(ladder::kSteps[i], r);
  }
  // Reached when no step of the ladder would still run from `low`: its reference is then the
  // finished database.
  if (!copied) *at_low = ref->Copy(rows);
  if (!ref->watched_) ref->schema_ = ReadSchema(ref->db_);
  if (rows) ref->NoteRowTables();
  return ref;
}

std::unique_ptr<Reference> Reference::MakeArbitrage(const std::vector<std::string>& seed, int version, bool rows,
                                                    bool track) {
  // Which statement belongs to which step: the ladder's own table.
  std::map<std::string, const runner::Step*> step_of;
  for (size_t i = 0; i < arbitrage::kStepCount; i++) {
    const runner::Step& step = arbitrage::kSteps[i];
    // A text that two steps share is filed under the first of them.
    for (size_t j = 0; j < step.statement_count; j++) step_of.emplace(step.statements[j].text, &step);
  }

  std::unique_ptr<Reference> ref(new Reference());
  ref->track_rows_ = track;
  if (sqlite3_open_v2(":memory:", &ref->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return nullptr;
  for (const std::string& sql : seed) sqlite3_exec(ref->db_, sql.c_str(), nullptr, nullptr, nullptr);
  // Schema and version are taken after the seed and before the hook is set, so the seed's objects
  // get no origin and are listed in seeded_ instead.
  ref->schema_version_ = std::atoi(QueryValue(ref->db_, "PRAGMA schema_version").c_str());
  ref->schema_ = ReadSchema(ref->db_);
  for (const auto& entry : ref->schema_.tables) ref->seeded_.push_back(entry.first);
  SqliteConnection connection(ref->db_);
  connection.after = [&ref, &step_of](SqliteConnection::Call, const char* sql, int) {
    auto it = step_of.find(sql);
    ref->step_ = it == step_of.end() ? -1 : it->second->threshold;
    ref->Note(sql);
  };
  // The steps that run from `version` are not part of it.
  connection.skip = [&step_of, version](const char* sql) {
    auto it = step_of.find(sql);
    // Statements outside the ladder's table are let through. A skipped one reports success, so the
    // stage carries on as if it had run.
    return it != step_of.end() && runner::Runs(*it->second, version);
  };
  runner::StringConsole console;
  arbitrage::UpgradeArbitrageDatabase(&connection, console);
  if (rows) ref->NoteRowTables();
  return ref;
}

}  // namespace doctor
