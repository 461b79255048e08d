#include "doctor/reference/mend.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "arbitrage/arbitrage.h"
#include "doctor/read/files.h"
#include "doctor/reference/plan.h"
#include "platform/text.h"

namespace doctor {

namespace {

// Enough rounds for a missing table: the table, its later columns, its
// indexes, its default rows; and a few more.
constexpr int kMaxRounds = 8;

// The kinds of repair, in the order they are done: a table before its
// columns, columns before the indexes and rows that use them, copies away
// before rows are added.
enum Phase { kTables = 1, kColumns, kIndexes, kDuplicates, kRows };

bool StartsWith(const std::string& text, const char* words) {
  std::string folded = Fold(text);
  size_t at = folded.find_first_not_of(" \t\r\n");
  return at != std::string::npos && folded.compare(at, std::string(words).size(), words) == 0;
}

// "alter table X add ...": one column added to a table as it stands.
bool AddsAColumn(const std::string& statement) {
  return StartsWith(statement, "alter table") && Fold(statement).find(" add ") != std::string::npos;
}

std::string TableOf(const Finding& f, const Reference& ref) {
  if (!f.table.empty()) return Fold(f.table);
  if (f.kind == FindingKind::kMissingIndex || f.kind == FindingKind::kIndexDiffers) {
    auto ix = ref.schema().indexes.find(Fold(f.object));
    return ix == ref.schema().indexes.end() ? std::string() : Fold(ix->second.table);
  }
  return Fold(f.object.substr(0, f.object.find('.')));
}

}  // namespace

// The phase that mends `f`, or 0 when adding cannot mend it.  A table that
// lacks what its own create statement makes, or has a column of another
// definition, is not the ladder's table (a user's own of that name, say):
// nothing of it is touched.
int PhaseOf(const Finding& f, const Reference& ref, const std::set<std::string>& foreign) {
  if (!f.fault || foreign.count(TableOf(f, ref)) != 0) return 0;
  const std::string& sql = f.origin.statement;
  if (f.kind == FindingKind::kMissingTable) return f.has_origin && StartsWith(sql, "create table") ? kTables : 0;
  if (f.kind == FindingKind::kMissingColumn) return f.has_origin && AddsAColumn(sql) ? kColumns : 0;
  if (f.kind == FindingKind::kMissingIndex) {
    return f.has_origin && (StartsWith(sql, "create index") || StartsWith(sql, "create unique index")) ? kIndexes : 0;
  }
  if (f.kind == FindingKind::kDuplicateRow) return kDuplicates;
  if (f.kind == FindingKind::kMissingRow) {
    const std::vector<Origin>* makers = ref.MakersOf("row:" + Fold(f.table) + ":" + f.key);
    return makers != nullptr && !makers->empty() ? kRows : 0;
  }
  return 0;
}

std::set<std::string> ForeignTables(const SchemaCheck& check, const Reference& ref) {
  std::set<std::string> foreign;
  for (const Finding& f : check.findings) {
    if (f.kind == FindingKind::kColumnDiffers ||
        (f.kind == FindingKind::kMissingColumn && !(f.has_origin && AddsAColumn(f.origin.statement))))
      foreign.insert(TableOf(f, ref));
  }
  return foreign;
}

Told DescribeForRepair(const Finding& f) {
  const std::string name = platform::GbkToUtf8(f.object);
  const Told object = f.one_row ? Tell(Msg::kVfOneRow, {name}) : Told(name);
  if (!f.has_origin) return KindText(f.kind) + " " + object;
  return Tell(Msg::kMdFinding, {KindText(f.kind), object, Tell(Msg::kStep, {std::to_string(f.origin.step)})});
}

// Whether `db` is a stuck arbitrage database: stamped below the ladder's
// version (or not stamped at all), and a run of the stage would fail on
// arpos and never stamp it.
bool Stuck(sqlite3* db, const std::string& name) {
  if (name != kArbitrageName) return false;
  int version = 0;
  if (ReadStoredVersion(db, arbitrage::kVersionQuery, &version) && version >= arbitrage::kSchemaVersion) return false;
  std::vector<PlannedStatement> sent;
  bool stamped = true;
  return ArbitrageStatements(db, &sent, &stamped) && !stamped;
}

namespace {

class Mender {
 public:
  Mender(sqlite3* db, const std::string& name, bool stuck) : db_(db), name_(name), stuck_(stuck) {}

  // Mends what it can inside the caller's transaction; false when a
  // statement failed (the caller rolls back).
  bool Run(Mended* out) {
    out_ = out;
    std::set<std::string> tried;
    for (int round = 0; round < kMaxRounds; round++) {
      const Reference* ref = nullptr;
      SchemaCheck check = Check(&ref);
      if (!check.checked) return Fail(check.problem, "");
      std::set<std::string> foreign = ForeignTables(check, *ref);
      int phase = 0;
      std::vector<const Finding*> todo;
      for (const Finding& f : check.findings) {
        int p = PhaseOf(f, *ref, foreign);
        if (p == 0 || tried.count(NameOf(f.kind) + std::string(":") + f.object) != 0) continue;
        if (phase == 0 || p < phase) {
          phase = p;
          todo.clear();
        }
        if (p == phase) todo.push_back(&f);
      }
      if (todo.empty()) break;
      if (phase == kRows) {
        // In the order the ladder made them: the ids it gives a row of its
        // own and those SQLite gives the next one meet as they did there.
        auto first = [&ref](const Finding* f) {
          return ref->MakersOf("row:" + Fold(f->table) + ":" + f->key)->front().sequence;
        };
        std::stable_sort(todo.begin(), todo.end(),
                         [&first](const Finding* a, const Finding* b) { return first(a) < first(b); });
      }
      for (const Finding* f : todo) {
        tried.insert(NameOf(f->kind) + std::string(":") + f->object);
        if (!Mend(*f, *ref)) return false;
      }
    }
    const Reference* ref = nullptr;
    SchemaCheck check = Check(&ref);
    if (!check.checked) return Fail(check.problem, "");
    for (const Finding& f : check.findings) {
      if (f.fault || f.kind == FindingKind::kCannotCheck) out->left.push_back(f);
    }
    if (stuck_ && out->left.empty()) {
      int version = 0;
      if (!ReadStoredVersion(db_, arbitrage::kVersionQuery, &version)) {
        // No version: the table and the row the stage itself would add.
        if (QueryValue(db_,
                       "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='verInfo' COLLATE NOCASE") ==
                "0" &&
            !Send({Tell(Msg::kMdVersionTable), "create table verInfo(idx integer PRIMARY KEY,ver integer);"}, 0))
          return false;
        if (!Send({Tell(Msg::kMdVersionRow), "insert into verInfo values(0,0);"}, 1)) return false;
      }
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, arbitrage::kVersionStamp, arbitrage::kSchemaVersion);
      if (!Send({Tell(Msg::kMdStamp), stamp}, 1)) return false;
    }
    return true;
  }

 private:
  SchemaCheck Check(const Reference** ref) {
    return CheckDatabase(db_, name_, true, stuck_ ? arbitrage::kSchemaVersion : -1, ref);
  }

  bool Fail(const Told& why, const std::string& statement) {
    out_->failure = why + (statement.empty() ? "" : ": " + platform::GbkToUtf8(statement));
    return false;
  }

  // Sends one statement; false when it fails or changes another number of
  // rows than `rows` (-1: any).
  bool Send(const Sent& step, int rows) {
    int rc = sqlite3_exec(db_, step.text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(Tell(Msg::kMdFailed, {sqlite3_errmsg(db_)}), step.text);
    if (rows >= 0 && sqlite3_changes(db_) != rows) {
      return Fail(Tell(Msg::kMdChangedRows, {std::to_string(sqlite3_changes(db_)), std::to_string(rows)}), step.text);
    }
    out_->statements.push_back(step);
    return true;
  }

  bool Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(Tell(Msg::kMdFailed, {sqlite3_errmsg(db_)}), sql);
  }

  // The contents of the rows of `key` in `table` of `db`, in order, one a
  // line.
  static std::string Contents(sqlite3* db, const std::string& table, const RowKey& key, const std::string& value,
                              const std::string& content, int* rc) {
    std::string out;
    for (const auto& row :
         QueryRows(db, "SELECT " + content + " FROM " + SqlName(table) + " WHERE (" + key.expr + ")=?1 ORDER BY 1",
                   {value}, rc))
      out += row[0] + "\n";
    return out;
  }

  bool Mend(const Finding& f, const Reference& ref) {
    const Told why = DescribeForRepair(f);
    if (f.kind != FindingKind::kDuplicateRow && f.kind != FindingKind::kMissingRow)
      return Send({why, f.origin.statement}, -1);
    // Rows: compared with the reference's by their content, every column
    // but an automatic id.
    auto key = ref.row_tables().find(Fold(f.table));
    auto table = ref.schema().tables.find(Fold(f.table));
    if (key == ref.row_tables().end() || table == ref.schema().tables.end()) return true;
    const std::string content = RowContentOf(table->second);
    int rc = SQLITE_OK;
    const std::string want = Contents(ref.db(), table->second.name, key->second, f.key, content, &rc);
    if (rc != SQLITE_OK) return Fail(Tell(Msg::kMdCannotReadReference, {sqlite3_errstr(rc)}), "");
    if (f.kind == FindingKind::kMissingRow) return AddRow(f, why, ref, want, key->second, content);

    // Copies: each content kept as often as the ladder makes it, the first
    // ones; the later exact copies go.  A row of other content is the
    // user's and stays.
    std::map<std::string, int> allowed;
    for (size_t at = 0, end; (end = want.find('\n', at)) != std::string::npos; at = end + 1)
      allowed[want.substr(at, end - at)]++;
    auto rows = QueryRows(db_,
                          "SELECT rowid, " + content + " FROM " + SqlName(f.table) + " WHERE (" + key->second.expr +
                              ")=?1 ORDER BY rowid",
                          {f.key}, &rc);
    if (rc != SQLITE_OK) return Fail(Tell(Msg::kMdCannotReadRows, {sqlite3_errstr(rc)}), "");
    std::string ids;
    int extra = 0;
    for (const auto& row : rows) {
      auto it = allowed.find(row[1]);
      if (it == allowed.end()) continue;
      if (it->second > 0) {
        it->second--;
      } else {
        ids += (ids.empty() ? "" : ",") + row[0];
        extra++;
      }
    }
    if (extra == 0) return true;
    return Send(
        {why + Tell(Msg::kMdLaterCopies, {""}), "DELETE FROM " + SqlName(f.table) + " WHERE rowid IN (" + ids + ");"},
        extra);
  }

  // The statements that made the row in the ladder, each changing that one
  // row; kept only when the row then holds what the ladder's does.  Where
  // they do not fit the table as it stands (an insert from before a column
  // was added), the row as the ladder leaves it, from the reference.
  bool AddRow(const Finding& f, const Told& why, const Reference& ref, const std::string& want, const RowKey& key,
              const std::string& content) {
    const std::vector<Origin>* makers = ref.MakersOf("row:" + Fold(f.table) + ":" + f.key);
    if (makers == nullptr) return true;
    std::vector<Sent> ladder;
    if (StartsWith(makers->front().statement, "insert")) {
      for (const Origin& o : *makers) ladder.push_back({why + Tell(Msg::kPair, {"", StepOf(o)}), o.statement});
    }
    bool made = false;
    if (!TryRow(f, ladder, key, content, want, &made)) return false;
    if (made) return true;
    // The reference's rows, every column but an automatic id.
    auto table = ref.schema().tables.find(Fold(f.table));
    std::string columns;
    std::string values;
    // The key's columns too: an id that is the key is the row's own.
    std::vector<std::string> names = RowContentColumns(table->second);
    for (const std::string& c : key.columns) {
      if (std::find(names.begin(), names.end(), c) == names.end()) names.push_back(c);
    }
    for (const std::string& c : names) {
      columns += (columns.empty() ? "" : ",") + SqlName(c);
      values += std::string(values.empty() ? "" : "||','||") + "quote(" + SqlName(c) + ")";
    }
    int rc = SQLITE_OK;
    std::vector<Sent> copied;
    for (const auto& row : QueryRows(ref.db(),
                                     "SELECT " + values + " FROM " + SqlName(table->second.name) + " WHERE (" +
                                         key.expr + ")=?1 ORDER BY rowid",
                                     {f.key}, &rc)) {
      copied.push_back({why + Tell(Msg::kMdRowAsLadder, {""}),
                        "INSERT INTO " + SqlName(f.table) + "(" + columns + ") VALUES(" + row[0] + ");"});
    }
    if (rc != SQLITE_OK) return Fail(Tell(Msg::kMdCannotReadReference, {sqlite3_errstr(rc)}), "");
    return TryRow(f, copied, key, content, want, &made);
  }

  static Told StepOf(const Origin& o) { return Tell(Msg::kStep, {std::to_string(o.step)}); }

  // Sends `statements` inside a savepoint; they stay (`*made`) when each
  // changed one row and the row of `f` then holds `want`, and are undone
  // otherwise.  False when a statement failed for another reason than not
  // fitting the file.
  bool TryRow(const Finding& f, const std::vector<Sent>& statements, const RowKey& key, const std::string& content,
              const std::string& want, bool* made) {
    *made = false;
    if (statements.empty()) return true;
    if (!Exec("SAVEPOINT repair_row;")) return false;
    size_t first = out_->statements.size();
    bool same = true;
    for (const Sent& sent : statements) {
      int rc = sqlite3_exec(db_, sent.text.c_str(), nullptr, nullptr, nullptr);
      if ((rc & 0xff) == SQLITE_CONSTRAINT || (rc & 0xff) == SQLITE_ERROR || (rc & 0xff) == SQLITE_MISMATCH) {
        // It does not fit the file: a row holds its id, or the table has
        // other columns now.
        same = false;
        break;
      }
      if (rc != SQLITE_OK) return Fail(Tell(Msg::kMdFailed, {sqlite3_errmsg(db_)}), sent.text);
      same = same && sqlite3_changes(db_) == 1;
      out_->statements.push_back(sent);
    }
    int rc = SQLITE_OK;
    same = same && Contents(db_, f.table, key, f.key, content, &rc) == want && rc == SQLITE_OK;
    if (!same) {
      // Not the ladder's row after all (a statement that touches other
      // rows too, say): undone.
      out_->statements.resize(first);
      if (!Exec("ROLLBACK TO repair_row;")) return false;
    }
    *made = same;
    return Exec("RELEASE repair_row;");
  }

  sqlite3* db_;
  std::string name_;
  bool stuck_;
  Mended* out_ = nullptr;
};

}  // namespace

bool Mend(sqlite3* db, const std::string& name, bool stuck, Mended* out) { return Mender(db, name, stuck).Run(out); }

// Opens a scratch copy of `db` in the folder `dir`; nullptr on failure.
sqlite3* ScratchCopy(sqlite3* db, const std::string& dir, const std::string& name) {
  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(Join(dir, name).c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(copy);
    return nullptr;
  }
  sqlite3_backup* b = sqlite3_backup_init(copy, "main", db, "main");
  int rc = b != nullptr ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    sqlite3_close(copy);
    return nullptr;
  }
  return copy;
}

bool MendsCompletely(sqlite3* db, const std::string& name) {
  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(copy);
    return false;
  }
  sqlite3_backup* b = sqlite3_backup_init(copy, "main", db, "main");
  int rc = b != nullptr ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(b);
  bool complete = false;
  if (rc == SQLITE_DONE && sqlite3_exec(copy, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    Mended mended;
    if (Mend(copy, name, Stuck(copy, name), &mended) && mended.left.empty()) {
      SchemaCheck after = CheckDatabase(copy, name, true);
      complete = after.checked && after.Unchecked() == 0 && !Stuck(copy, name);
      for (const Finding& f : after.findings) complete = complete && (!f.fault || f.kind == FindingKind::kMissingRow);
    }
    sqlite3_exec(copy, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  sqlite3_close(copy);
  return complete;
}

}  // namespace doctor
