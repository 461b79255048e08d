// repair: what verify finds missing, added in one transaction per database
// with the statements the ladders themselves send; the extra copies of
// default rows a repeated step left, taken away; a stuck arbitrage file
// stamped.  A backup of the folder is taken first.
#include "doctor/repair.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/backup.h"
#include "doctor/check.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/plan.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

constexpr char kRestoreAction[] = "restore the backup taken before the run (veltodb-doctor restore BACKUP)";
// Enough rounds for a missing table: the table, its later columns, its
// indexes, its default rows; and a few more.
constexpr int kMaxRounds = 8;

// The kinds of repair, in the order they are done: a table before its
// columns, columns before the indexes and rows that use them, copies away
// before rows are added.
enum Phase { kTables = 1, kColumns, kIndexes, kDuplicates, kRows };

// One statement repair runs, and why.
struct Sent {
  std::string why;   // ASCII and GBK, as the object is named
  std::string text;  // as sent (GBK)
};

// What repair did (or would do) to one database.
struct Mended {
  std::vector<Sent> statements;
  std::vector<Finding> left;  // what adding cannot mend
  std::string failure;        // a statement that failed: all was rolled back
};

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
  if (f.kind == "missing_index" || f.kind == "index_differs") {
    auto ix = ref.schema().indexes.find(Fold(f.object));
    return ix == ref.schema().indexes.end() ? std::string() : Fold(ix->second.table);
  }
  return Fold(f.object.substr(0, f.object.find('.')));
}

// The phase that mends `f`, or 0 when adding cannot mend it.  A table that
// lacks what its own create statement makes, or has a column of another
// definition, is not the ladder's table (a user's own of that name, say):
// nothing of it is touched.
int PhaseOf(const Finding& f, const Reference& ref, const std::set<std::string>& foreign) {
  if (!f.fault || foreign.count(TableOf(f, ref)) != 0) return 0;
  const std::string& sql = f.origin.statement;
  if (f.kind == "missing_table") return f.has_origin && StartsWith(sql, "create table") ? kTables : 0;
  if (f.kind == "missing_column") return f.has_origin && AddsAColumn(sql) ? kColumns : 0;
  if (f.kind == "missing_index") {
    return f.has_origin && (StartsWith(sql, "create index") || StartsWith(sql, "create unique index")) ? kIndexes : 0;
  }
  if (f.kind == "duplicate_row") return kDuplicates;
  if (f.kind == "missing_row") {
    const std::vector<Origin>* makers = ref.MakersOf("row:" + Fold(f.table) + ":" + f.key);
    return makers != nullptr && !makers->empty() ? kRows : 0;
  }
  return 0;
}

std::set<std::string> ForeignTables(const SchemaCheck& check, const Reference& ref) {
  std::set<std::string> foreign;
  for (const Finding& f : check.findings) {
    if (f.kind == "column_differs" ||
        (f.kind == "missing_column" && !(f.has_origin && AddsAColumn(f.origin.statement))))
      foreign.insert(TableOf(f, ref));
  }
  return foreign;
}

std::string Words(const std::string& kind) {
  std::string out = kind;
  for (char& c : out) c = c == '_' ? ' ' : c;
  return out;
}

std::string Describe(const Finding& f) {
  std::string line = Words(f.kind) + " " + f.object;
  if (f.has_origin) line += ": step " + std::to_string(f.origin.step);
  return line;
}

// Whether `db` is a stuck arbitrage database: stamped below the ladder's
// version, and a run of the stage would fail on arpos and never stamp it.
bool Stuck(sqlite3* db, const std::string& name) {
  if (name != kArbitrageName) return false;
  int version = 0;
  if (!ReadStoredVersion(db, arbitrage::kVersionQuery, &version) || version >= arbitrage::kSchemaVersion) return false;
  std::vector<PlannedStatement> sent;
  bool stamped = true;
  return ArbitrageStatements(db, &sent, &stamped) && !stamped;
}

class Mender {
 public:
  Mender(sqlite3* db, const std::string& name, bool stuck) : db_(db), name_(name), stuck_(stuck) {}

  // Mends what it can inside the caller's transaction; false when a
  // statement failed (the caller rolls back).
  bool Run(Mended* out) {
    out_ = out;
    std::set<std::string> tried;
    for (int round = 0; round < kMaxRounds; round++) {
      std::unique_ptr<Reference> ref;
      SchemaCheck check = Check(&ref);
      if (!check.checked) return Fail(check.problem, "");
      std::set<std::string> foreign = ForeignTables(check, *ref);
      int phase = 0;
      std::vector<const Finding*> todo;
      for (const Finding& f : check.findings) {
        int p = PhaseOf(f, *ref, foreign);
        if (p == 0 || tried.count(f.kind + ":" + f.object) != 0) continue;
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
        tried.insert(f->kind + ":" + f->object);
        if (!Mend(*f, *ref)) return false;
      }
    }
    std::unique_ptr<Reference> ref;
    SchemaCheck check = Check(&ref);
    if (!check.checked) return Fail(check.problem, "");
    for (const Finding& f : check.findings) {
      if (f.fault || f.kind == "cannot_check") out->left.push_back(f);
    }
    if (stuck_ && out->left.empty()) {
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, arbitrage::kVersionStamp, arbitrage::kSchemaVersion);
      if (!Send({"the version stamp: the schema is complete", stamp}, 1)) return false;
    }
    return true;
  }

 private:
  SchemaCheck Check(std::unique_ptr<Reference>* ref) {
    return CheckDatabase(db_, name_, true, stuck_ ? arbitrage::kSchemaVersion : -1, ref);
  }

  bool Fail(const std::string& why, const std::string& statement) {
    out_->failure = why + (statement.empty() ? "" : ": " + platform::GbkToUtf8(statement));
    return false;
  }

  // Sends one statement; false when it fails or changes another number of
  // rows than `rows` (-1: any).
  bool Send(const Sent& step, int rows) {
    int rc = sqlite3_exec(db_, step.text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(std::string("failed: ") + sqlite3_errmsg(db_), step.text);
    if (rows >= 0 && sqlite3_changes(db_) != rows) {
      return Fail("changed " + std::to_string(sqlite3_changes(db_)) + " rows instead of " + std::to_string(rows),
                  step.text);
    }
    out_->statements.push_back(step);
    return true;
  }

  bool Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(std::string("failed: ") + sqlite3_errmsg(db_), sql);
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
    const std::string why = Describe(f);
    if (f.kind != "duplicate_row" && f.kind != "missing_row") return Send({why, f.origin.statement}, -1);
    // Rows: compared with the reference's by their content, every column
    // but an automatic id.
    auto key = ref.row_tables().find(Fold(f.table));
    auto table = ref.schema().tables.find(Fold(f.table));
    if (key == ref.row_tables().end() || table == ref.schema().tables.end()) return true;
    const std::string content = RowContentOf(table->second);
    int rc = SQLITE_OK;
    const std::string want = Contents(ref.db(), table->second.name, key->second, f.key, content, &rc);
    if (rc != SQLITE_OK) return Fail(std::string("cannot read the reference: ") + sqlite3_errstr(rc), "");
    if (f.kind == "missing_row") return AddRow(f, why, ref, want, key->second, content);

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
    if (rc != SQLITE_OK) return Fail(std::string("cannot read its rows: ") + sqlite3_errstr(rc), "");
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
        {why + ": the later exact copies", "DELETE FROM " + SqlName(f.table) + " WHERE rowid IN (" + ids + ");"},
        extra);
  }

  // The statements that made the row in the ladder, each changing that one
  // row; kept only when the row then holds what the ladder's does.  Where
  // they do not fit the table as it stands (an insert from before a column
  // was added), the row as the ladder leaves it, from the reference.
  bool AddRow(const Finding& f, const std::string& why, const Reference& ref, const std::string& want,
              const RowKey& key, const std::string& content) {
    const std::vector<Origin>* makers = ref.MakersOf("row:" + Fold(f.table) + ":" + f.key);
    if (makers == nullptr) return true;
    std::vector<Sent> ladder;
    if (StartsWith(makers->front().statement, "insert")) {
      for (const Origin& o : *makers) ladder.push_back({why + ", " + StepOf(o), o.statement});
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
      copied.push_back({why + ": the ladder's insert no longer fits the table; the row as the ladder leaves it",
                        "INSERT INTO " + SqlName(f.table) + "(" + columns + ") VALUES(" + row[0] + ");"});
    }
    if (rc != SQLITE_OK) return Fail(std::string("cannot read the reference: ") + sqlite3_errstr(rc), "");
    return TryRow(f, copied, key, content, want, &made);
  }

  static std::string StepOf(const Origin& o) { return "step " + std::to_string(o.step); }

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
      if (rc != SQLITE_OK) return Fail(std::string("failed: ") + sqlite3_errmsg(db_), sent.text);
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

// One database of the folder, through the run.
struct Subject {
  std::string name, path;
  FileFacts facts;
  bool present = false;
  bool stuck = false;
  bool to_do = false;  // something to repair
  DatabaseVerdict before, after;
  bool judged_after = false;
  bool verifies = false;
  std::string backup;
  Mended mended;
  std::vector<Finding> pages;  // quick_check's complaints, as findings
};

// Why repair does not touch the database of `facts` at all; "" when it may.
std::string Refusal(const FileFacts& facts, sqlite3* db) {
  if (facts.read_only) return "cannot be written (the file or its folder is read-only)";
  if (facts.marker) {
    return "was left by an interrupted upgrade of an earlier build (its marker lies beside it): restore the backup "
           "taken before the run, then run veltodb-upgrade";
  }
  int version = 0;
  const runner::Database& owner = DatabaseNamed(facts.name);
  if (ReadStoredVersion(db, owner.version_query, &version) && version > owner.schema_version) {
    return "at version " + std::to_string(version) + ", newer than this tool's " +
           std::to_string(owner.schema_version) + ": its repair belongs to the tool of the newer client";
  }
  return "";
}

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

// Mends the file of `s` in one transaction: committed when every statement
// went through, rolled back otherwise.  False with the reason in
// `s->mended.failure`.
bool MendFile(Subject* s) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(s->facts.real.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  platform::LockWait wait;
  if (rc == SQLITE_OK) rc = platform::ExecWaiting(db, "BEGIN IMMEDIATE;", &wait);
  if (rc != SQLITE_OK) {
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    s->mended.failure = platform::IsBusy(code) ? std::string(kHeldReason) + " (waited 2 s)"
                                               : std::string("cannot be opened for writing: ") + sqlite3_errstr(code);
    sqlite3_close_v2(db);
    return false;
  }
  Mender mender(db, s->name, s->stuck);
  bool ok = mender.Run(&s->mended);
  if (ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    s->mended.failure = std::string("cannot commit: ") + sqlite3_errmsg(db);
    ok = false;
  }
  if (!ok) {
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    s->mended.statements.clear();
    s->mended.left.clear();
  }
  sqlite3_close_v2(db);
  return ok;
}

// What a dry run would do to `s`: the same, on a scratch copy.
bool MendCopy(Subject* s, sqlite3* db) {
  std::string dir = MakeTempDir();
  if (dir.empty()) {
    s->mended.failure = "cannot make a temporary folder for a scratch copy";
    return false;
  }
  sqlite3* copy = ScratchCopy(db, dir, s->name);
  bool ok = copy != nullptr;
  if (!ok) s->mended.failure = "cannot make a scratch copy";
  if (ok) {
    sqlite3_exec(copy, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    ok = Mender(copy, s->name, s->stuck).Run(&s->mended);
    sqlite3_exec(copy, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(copy);
  RemoveTree(dir);
  return ok;
}

json VerdictJson(const DatabaseVerdict& v) { return {{"code", v.code}, {"text", v.text}, {"action", v.action}}; }

json FindingJson(const Finding& f) {
  json j = {{"kind", f.kind}, {"object", platform::GbkToUtf8(f.object)}};
  if (!f.detail.empty()) j["detail"] = f.detail;
  if (f.has_origin) j["step"] = f.origin.step;
  return j;
}

std::string Script(const std::vector<Subject>& all, bool utf8) {
  auto text = [utf8](const std::string& gbk) { return utf8 ? platform::GbkToUtf8(gbk) : gbk; };
  std::string out = "-- What veltodb-doctor repair would run, in order";
  out += utf8 ? " (texts converted to UTF-8 for reading)\n" : " (texts in GBK, byte for byte)\n";
  for (const Subject& s : all) {
    if (!s.present) {
      out += "-- " + s.path + " (not present)\n";
      continue;
    }
    out += "-- " + s.path + ": " + s.before.code + "\n";
    if (!s.to_do && s.mended.left.empty()) {
      out += "-- nothing to repair\n";
      continue;
    }
    if (!s.mended.statements.empty()) out += "BEGIN;\n";
    std::string why;
    for (const Sent& step : s.mended.statements) {
      if (step.why != why) out += "-- " + text(step.why) + "\n";
      why = step.why;
      out += ScriptLine(text(step.text));
    }
    if (!s.mended.statements.empty()) out += "COMMIT;\n";
    for (const Finding& f : s.mended.left) out += "-- not repairable: " + text(Describe(f)) + "\n";
  }
  return out;
}

}  // namespace

bool RepairCanMend(sqlite3* db, const std::string& name, bool stuck) {
  std::unique_ptr<Reference> ref;
  SchemaCheck check = CheckDatabase(db, name, true, stuck ? arbitrage::kSchemaVersion : -1, &ref);
  if (!check.checked || !ref) return false;
  std::set<std::string> foreign = ForeignTables(check, *ref);
  for (const Finding& f : check.findings) {
    if (f.kind == "cannot_check") return false;
    if (f.fault && f.kind != "missing_row" && PhaseOf(f, *ref, foreign) == 0) return false;
  }
  return true;
}

int Repair(const RepairRequest& request, std::string* out, std::string* err, bool* out_is_bytes) {
  if (!CheckFolder(request.folder, err)) return kExitCannotCheck;
  std::vector<Subject> all(2);
  all[0].name = kConfigName;
  all[1].name = kArbitrageName;

  // Everything that stops the repair is found before anything is written.
  for (Subject& s : all) {
    s.facts = LookAt(request.folder, s.name);
    s.path = s.facts.path;
    s.present = s.facts.present || s.facts.directory || s.facts.special;
    if (!s.present && s.name == kArbitrageName) continue;
    Problem problem;
    auto view = ReadView::Open(s.facts, &problem);
    std::string why = view ? Refusal(s.facts, view->db()) : problem.reason;
    if (!s.present) why = "no such file: nothing to repair";
    if (!why.empty()) {
      *err += Problem{s.path, why}.Line() + "\n";
      return kExitCannotCheck;
    }
    s.before = JudgeDatabase(request.folder, s.name);
    int rc = SQLITE_OK;
    auto check = QueryRows(view->db(), "PRAGMA quick_check(20)", &rc);
    if (rc != SQLITE_OK || check.size() != 1 || check[0].empty() || check[0][0] != "ok") {
      // Damage below the schema: nothing to add can mend it.
      s.pages.push_back({"quick_check", "its pages", "PRAGMA quick_check reports problems", nullptr});
      continue;
    }
    s.stuck = Stuck(view->db(), s.name);
    std::unique_ptr<Reference> ref;
    SchemaCheck found = CheckDatabase(view->db(), s.name, true, s.stuck ? arbitrage::kSchemaVersion : -1, &ref);
    if (!found.checked || !ref) {
      *err += Problem{s.path, found.problem}.Line() + "\n";
      return kExitCannotCheck;
    }
    // Only what adding can mend is worth a backup and a transaction.
    std::set<std::string> foreign = ForeignTables(found, *ref);
    s.to_do = s.stuck;
    for (const Finding& f : found.findings) {
      if (PhaseOf(f, *ref, foreign) != 0) s.to_do = true;
    }
    if (!s.to_do) {
      for (const Finding& f : found.findings) {
        if (f.fault || f.kind == "cannot_check") s.mended.left.push_back(f);
      }
    }
    if (request.dry_run && s.to_do && !MendCopy(&s, view->db())) {
      *err += Problem{s.path, s.mended.failure}.Line() + "\n";
      return kExitCannotCheck;
    }
  }

  bool any = false;
  for (const Subject& s : all) any = any || s.to_do;
  int status = kExitOk;
  if (!request.dry_run && any) {
    // A backup of the folder first, by backup itself.
    BackupResult made = MakeBackup(request.folder, request.folder);
    if (!made.ok()) {
      *err += made.detail.Line() + "\n";
      return kExitCannotCheck;
    }
    for (const BackupMade& m : made.made) {
      for (Subject& s : all) {
        if (m.name == s.name) s.backup = m.copy;
      }
    }
    for (Subject& s : all) {
      if (!s.to_do) continue;
      if (!MendFile(&s)) {
        *err += Problem{s.path, "nothing was changed in it: " + s.mended.failure}.Line() + "\n";
        status = kExitCannotCheck;
      }
    }
  }

  // Checked again, as verify --rows checks.
  bool clean = true;
  for (Subject& s : all) {
    if (!s.present) continue;
    if (request.dry_run) {
      s.verifies = s.pages.empty() && s.mended.left.empty() && s.mended.failure.empty();
    } else {
      s.after = JudgeDatabase(request.folder, s.name);
      s.judged_after = true;
      Problem problem;
      auto view = ReadView::Open(LookAt(request.folder, s.name), &problem);
      SchemaCheck check;
      if (view) check = CheckDatabase(view->db(), s.name, true);
      s.verifies = s.pages.empty() && check.checked && check.Faults() == 0 && check.Unchecked() == 0;
      if (!s.mended.failure.empty()) s.verifies = false;
      s.mended.left.clear();
      for (const Finding& f : check.findings) {
        if (f.fault || f.kind == "cannot_check") s.mended.left.push_back(f);
      }
    }
    clean = clean && s.verifies;
  }
  if (status == kExitOk && !clean) status = kExitDifferences;
  const std::string result =
      !any && clean                ? "nothing to repair"
      : status == kExitCannotCheck ? "failed: nothing was changed where a statement failed"
      : clean ? (request.dry_run ? "repaired on a copy: the databases would verify" : "repaired: the databases verify")
              : "not repairable: " + std::string(kRestoreAction);

  if (request.json) {
    json j;
    j["command"] = "repair";
    j["folder"] = request.folder;
    j["dry_run"] = request.dry_run;
    j["databases"] = json::array();
    for (const Subject& s : all) {
      json d = {{"name", s.name}, {"path", s.path}, {"present", s.present}};
      if (s.present) {
        d["before"] = VerdictJson(s.before);
        d["statements"] = json::array();
        for (const Sent& step : s.mended.statements) d["statements"].push_back(platform::GbkToUtf8(step.text));
        d["backup"] = s.backup.empty() ? json(nullptr) : json(s.backup);
        d["not_repairable"] = json::array();
        for (const Finding& f : s.pages) d["not_repairable"].push_back(FindingJson(f));
        for (const Finding& f : s.mended.left) d["not_repairable"].push_back(FindingJson(f));
        d["failure"] = s.mended.failure.empty() ? json(nullptr) : json(s.mended.failure);
        d["after"] = s.judged_after ? VerdictJson(s.after) : json(nullptr);
        d["verifies"] = s.verifies;
      }
      j["databases"].push_back(d);
    }
    j["result"] = result;
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return status;
  }
  if (request.dry_run) {
    *out += Script(all, request.utf8);
    if (!request.utf8 && out_is_bytes != nullptr) *out_is_bytes = true;
    return status;
  }
  for (const Subject& s : all) {
    if (!s.present) {
      *out += s.name + ": absent\n";
      continue;
    }
    *out += s.name + ": " + s.before.code +
            (s.to_do || !s.pages.empty() || !s.mended.left.empty() ? "" : ": nothing to repair") + "\n";
    if (!s.backup.empty()) *out += "  backup:         " + s.backup + "\n";
    for (const Sent& step : s.mended.statements) *out += "  ran:            " + platform::GbkToUtf8(step.text) + "\n";
    for (const Finding& f : s.pages) *out += "  not repairable: " + f.object + ": " + f.detail + "\n";
    for (const Finding& f : s.mended.left) *out += "  not repairable: " + platform::GbkToUtf8(Describe(f)) + "\n";
    if (s.judged_after) {
      *out += "  now:            " + s.after.code + ": " + s.after.action + "\n";
    }
  }
  *out += "Result: " + result + "\n";
  return status;
}

}  // namespace doctor
