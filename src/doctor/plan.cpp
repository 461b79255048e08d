#include "doctor/plan.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/text.h"
#include "runner/console.h"
#include "runner/recording_connection.h"
#include "runner/runner.h"

namespace fs = std::filesystem;

namespace doctor {

namespace {

constexpr char kConfigFile[] = "veltodb.dat";
constexpr char kArbitrageFile[] = "NewArbitrage.dat";

// The provider reads a stored integer through 64 bits and saturates it to
// the int range; so do we.
int Saturate(sqlite3_int64 v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

// A database opened for reading without changing a byte of it, its journal
// or its log.  A file with a journal or a write-ahead log beside it, or in
// WAL mode, is opened through a private copy of the three files, so that
// recovering the journal or the log happens in the copy only.
class ReadView {
 public:
  ReadView() = default;
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;
  ~ReadView() {
    if (db_ != nullptr) sqlite3_close(db_);
    if (!copy_dir_.empty()) {
      std::error_code ec;
      fs::remove_all(copy_dir_, ec);
    }
  }

  // Opens `path` (which exists); false with the reason in `*error`.
  bool Open(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::path p = fs::u8path(path);
    if (fs::is_directory(p, ec)) return Fail(error, path + ": is a folder, not a database");
    std::ifstream in(p, std::ios::binary);
    if (!in) return Fail(error, path + ": cannot be read");
    unsigned char header[100] = {0};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    std::streamsize got = in.gcount();
    in.close();
    if (got > 0 && (got < static_cast<std::streamsize>(sizeof header) ||
                    std::memcmp(header, "SQLite format 3", 16) != 0))
      return Fail(error, path + ": is not a SQLite database");
    if (got > 0) {
      unsigned encoding = (unsigned{header[56]} << 24) | (unsigned{header[57]} << 16) | (unsigned{header[58]} << 8) |
                          unsigned{header[59]};
      if (encoding == 2 || encoding == 3)
        return Fail(error, path + ": its text is UTF-16, which the upgrade refuses to change");
    }
    bool wal_mode = got > 0 && header[18] == 2;
    bool beside = Exists(path + "-journal") || Exists(path + "-wal");
    std::string open_path = path;
    int flags = SQLITE_OPEN_READONLY;
    if (wal_mode || beside) {
      if (!Copy(path, &open_path, error)) return false;
      flags = SQLITE_OPEN_READWRITE;
    }
    if (sqlite3_open_v2(open_path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      return Fail(error, path + ": cannot be opened: " + sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 0);
    // Reading the schema takes the locks a reader takes: a file that the
    // client is writing or holds exclusively shows here.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "select count(*) from sqlite_master", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
      return Fail(error, path + ": is held by another program (is the client running?)");
    if (rc != SQLITE_ROW) return Fail(error, path + ": cannot be read: " + sqlite3_errmsg(db_));
    return true;
  }

  sqlite3* db() const { return db_; }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
  }

  bool Copy(const std::string& path, std::string* copy, std::string* error) {
    std::error_code ec;
    std::random_device rd;
    fs::path dir = fs::temp_directory_path(ec) / ("veltodb-doctor-" + std::to_string(rd()) + std::to_string(rd()));
    if (ec || !fs::create_directory(dir, ec))
      return Fail(error, path + ": cannot make a private copy to read: no temporary folder");
    copy_dir_ = dir;
    fs::path target = dir / "db";
    for (const char* suffix : {"", "-journal", "-wal"}) {
      fs::path from = fs::u8path(path + suffix);
      if (!fs::exists(from, ec)) continue;
      fs::copy_file(from, fs::path(target.string() + suffix), ec);
      if (ec) return Fail(error, path + suffix + ": cannot be copied to read it: " + ec.message());
    }
    *copy = target.u8string();
    return true;
  }

  sqlite3* db_ = nullptr;
  fs::path copy_dir_;
};

// A result set holding a copy of the first row, as the provider's does.
class RowResultSet final : public DbResultSet {
 public:
  explicit RowResultSet(sqlite3_stmt* st) {
    eof_ = sqlite3_step(st) != SQLITE_ROW;
    if (eof_) return;
    for (int i = 0; i < sqlite3_column_count(st); i++) {
      ints_.push_back(Saturate(sqlite3_column_int64(st, i)));
      const unsigned char* t = sqlite3_column_text(st, i);
      texts_.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
  }
  bool IsEof() override { return eof_; }
  int GetInt(int col) override { return In(col) ? ints_[static_cast<size_t>(col)] : 0; }
  const char* GetString(int col) override { return In(col) ? texts_[static_cast<size_t>(col)].c_str() : ""; }
  void Release() override {}

 private:
  bool In(int col) const { return !eof_ && col >= 0 && static_cast<size_t>(col) < texts_.size(); }
  bool eof_ = true;
  std::vector<int> ints_;
  std::vector<std::string> texts_;
};

// A connection that sends every statement to a scratch database (a private
// copy) and records it: what the tool would send, with each statement's
// result as the file in its present state gives it.
class ScratchConnection final : public DbConnection {
 public:
  explicit ScratchConnection(sqlite3* db) : db_(db) {}
  int Open(const char*, int, int) override { return 0; }
  int ExecuteDdl(const char* sql) override { return Execute(PlannedStatement::Call::Ddl, sql); }
  int ExecuteSql(const char* sql) override { return Execute(PlannedStatement::Call::Sql, sql); }
  int Query(const char* sql, DbResultSet** result) override {
    sent.push_back({PlannedStatement::Call::Query, sql});
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return 1;
    }
    results_.push_back(std::make_unique<RowResultSet>(st));
    sqlite3_finalize(st);
    *result = results_.back().get();
    return 0;
  }
  int GetLastErrorCode() override { return sqlite3_extended_errcode(db_); }
  void Close() override {}

  std::vector<PlannedStatement> sent;

 private:
  int Execute(PlannedStatement::Call call, const char* sql) {
    sent.push_back({call, sql});
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
  }
  sqlite3* db_;
  std::vector<std::unique_ptr<RowResultSet>> results_;
};

PlannedStatement::Call CallOf(runner::RecordingConnection::Op op) {
  switch (op) {
    case runner::RecordingConnection::Op::Ddl:
      return PlannedStatement::Call::Ddl;
    case runner::RecordingConnection::Op::Query:
      return PlannedStatement::Call::Query;
    default:
      return PlannedStatement::Call::Sql;
  }
}

// The statements recorded on `db` from call `from` on.
std::vector<PlannedStatement> SentSince(const runner::RecordingConnection& db, size_t from) {
  std::vector<PlannedStatement> out;
  for (size_t i = from; i < db.calls.size(); i++) {
    const runner::RecordingConnection::Call& c = db.calls[i];
    if (c.op == runner::RecordingConnection::Op::Ddl || c.op == runner::RecordingConnection::Op::Sql ||
        c.op == runner::RecordingConnection::Op::Query)
      out.push_back({CallOf(c.op), c.text});
  }
  return out;
}

// The configuration ladder's statements from `start`, step by step, then
// the stamp.  Its only query (whether RUNDATE has a row) is answered from
// `db` (nullptr: a new file); no step before it touches RUNDATE.
std::vector<PlanGroup> ConfigGroups(int start, sqlite3* db) {
  runner::RecordingConnection rec;
  std::vector<std::unique_ptr<runner::FakeResultSet>> results;
  rec.query_result = [&](const std::string& text) -> DbResultSet* {
    sqlite3_stmt* st = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return nullptr;
    }
    bool row = sqlite3_step(st) == SQLITE_ROW;
    std::vector<std::string> values;
    if (row)
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char* t = sqlite3_column_text(st, i);
        values.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
    sqlite3_finalize(st);
    results.push_back(std::make_unique<runner::FakeResultSet>(values, !row));
    return results.back().get();
  };
  rec.result = [&](runner::RecordingConnection::Op op, const std::string& text) {
    if (op != runner::RecordingConnection::Op::Query) return 0;
    sqlite3_stmt* st = nullptr;
    int rc = db != nullptr && sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK ? 0 : 1;
    sqlite3_finalize(st);
    return rc;
  };
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner r(&rec, console, buffer, sizeof buffer);

  std::vector<PlanGroup> groups;
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    const ladder::Step& step = ladder::kSteps[i];
    if (start > step.threshold) continue;
    size_t before = rec.calls.size();
    ladder::RunStep(step, r);
    std::string title = "step " + std::to_string(step.threshold);
    if (step.name != nullptr) title += ": " + std::string(step.name);
    groups.push_back({title, step.threshold, SentSince(rec, before)});
  }
  // The stamp is what the ladder sends when no step is left to run.
  runner::RecordingConnection stamp;
  ladder::RunLadder(ladder::kSteps, ladder::kStepCount, &stamp, INT_MAX, console, [](unsigned) {});
  groups.push_back({"the version stamp", -1, SentSince(stamp, 0)});
  return groups;
}

bool PlanConfig(const PlanRequest& request, DatabasePlan* plan, std::string* error) {
  plan->file = (fs::u8path(request.folder) / kConfigFile).u8string();
  plan->present = Exists(plan->file);
  ReadView view;
  if (plan->present && !view.Open(plan->file, error)) return false;

  if (plan->present) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(view.db(), ladder::kVersionQuery, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      plan->stored = true;
      plan->stored_version = Saturate(sqlite3_column_int64(st, 0));
      const unsigned char* t = sqlite3_column_text(st, 1);
      plan->product_version = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
  } else {
    plan->notes.push_back("veltodb.dat does not exist: the run creates it");
  }

  if (request.has_from) {
    plan->start = ladder::ParseStartingVersion(request.from.c_str());
    plan->start_source = "argument";
  } else {
    plan->groups.push_back(
        {"reading the stored version", -1, {{PlannedStatement::Call::Query, ladder::kVersionQuery}}});
    plan->start = plan->stored ? plan->stored_version : ladder::kDefaultStartingVersion;
    plan->start_source = plan->stored ? "stored" : "default";
  }
  for (PlanGroup& g : ConfigGroups(plan->start, plan->present ? view.db() : nullptr)) plan->groups.push_back(g);
  return true;
}

bool PlanArbitrage(const PlanRequest& request, DatabasePlan* plan, std::string* error) {
  plan->file = (fs::u8path(request.folder) / kArbitrageFile).u8string();
  plan->present = Exists(plan->file);
  if (!plan->present) {
    plan->notes.push_back("NewArbitrage.dat does not exist: the run leaves it alone");
    return true;
  }
  ReadView view;
  if (!view.Open(plan->file, error)) return false;
  // The stage's statements depend on what succeeds (a failed step on arpos
  // withholds the stamp): run them on a scratch copy of the file.
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(scratch);
    *error = plan->file + ": no memory to read it";
    return false;
  }
  sqlite3_backup* copy = sqlite3_backup_init(scratch, "main", view.db(), "main");
  int rc = copy != nullptr ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) {
    *error = plan->file + ": cannot be read: " + sqlite3_errmsg(scratch);
    sqlite3_close(scratch);
    return false;
  }
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(scratch, "select ver from verInfo where idx=0;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      plan->stored = true;
      plan->stored_version = Saturate(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
  }
  ScratchConnection db(scratch);
  runner::StringConsole console;
  bool stamped = arbitrage::UpgradeArbitrageDatabase(&db, console);
  sqlite3_close(scratch);
  plan->start = plan->stored ? plan->stored_version : 0;
  plan->start_source = plan->stored ? "stored" : "default";
  plan->groups.push_back({"the arbitrage stage", -1, db.sent});
  if (!stamped) plan->notes.push_back("a statement on arpos would fail: the stored version would stay as it is");
  return true;
}

const char* CallName(PlannedStatement::Call call) {
  switch (call) {
    case PlannedStatement::Call::Ddl:
      return "ddl";
    case PlannedStatement::Call::Query:
      return "query";
    default:
      return "sql";
  }
}

void AppendScript(const DatabasePlan& plan, bool utf8, std::string* out) {
  *out += "-- " + plan.file + (plan.present ? "" : " (not present)") + "\n";
  if (plan.stored) *out += "-- stored version " + std::to_string(plan.stored_version) + "\n";
  if (!plan.start_source.empty())
    *out += "-- the ladder starts at " + std::to_string(plan.start) + " (" + plan.start_source + ")\n";
  for (const std::string& note : plan.notes) *out += "-- " + note + "\n";
  for (const PlanGroup& g : plan.groups) {
    *out += "-- " + g.title + "\n";
    for (const PlannedStatement& s : g.statements) *out += ScriptLine(utf8 ? platform::GbkToUtf8(s.text) : s.text);
  }
}

nlohmann::json JsonOf(const DatabasePlan& plan) {
  nlohmann::json j;
  j["file"] = plan.file;
  j["present"] = plan.present;
  j["stored_version"] = plan.stored ? nlohmann::json(plan.stored_version) : nlohmann::json();
  if (!plan.start_source.empty()) {
    j["start"] = plan.start;
    j["start_source"] = plan.start_source;
  }
  j["notes"] = plan.notes;
  nlohmann::json groups = nlohmann::json::array();
  size_t count = 0;
  for (const PlanGroup& g : plan.groups) {
    nlohmann::json statements = nlohmann::json::array();
    for (const PlannedStatement& s : g.statements)
      statements.push_back({{"call", CallName(s.call)}, {"text", platform::GbkToUtf8(s.text)}});
    count += g.statements.size();
    groups.push_back({{"title", g.title},
                      {"step", g.step >= 0 ? nlohmann::json(g.step) : nlohmann::json()},
                      {"statements", statements}});
  }
  j["groups"] = groups;
  j["statement_count"] = count;
  return j;
}

}  // namespace

std::string ScriptLine(const std::string& statement) {
  std::string line = statement;
  size_t end = line.find_last_not_of(" \t\r\n");
  if (end == std::string::npos || line[end] != ';') line += ';';
  return line + '\n';
}

bool MakePlan(const PlanRequest& request, Plan* plan, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(fs::u8path(request.folder), ec)) {
    *error = request.folder + ": no such folder";
    return false;
  }
  return PlanConfig(request, &plan->config, error) && PlanArbitrage(request, &plan->arbitrage, error);
}

std::string PlanScript(const Plan& plan, bool utf8) {
  std::string out = "-- What veltodb-upgrade would send, in order";
  out += utf8 ? " (texts converted to UTF-8 for reading)\n" : " (texts in GBK, byte for byte)\n";
  AppendScript(plan.config, utf8, &out);
  AppendScript(plan.arbitrage, utf8, &out);
  return out;
}

std::string PlanJson(const Plan& plan) {
  nlohmann::json j;
  j["command"] = "plan";
  j["configuration"] = JsonOf(plan.config);
  j["arbitrage"] = JsonOf(plan.arbitrage);
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::vector<std::string> NewFileStatements(int start) {
  std::vector<std::string> out;
  for (const PlanGroup& g : ConfigGroups(start, nullptr))
    for (const PlannedStatement& s : g.statements) out.push_back(s.text);
  return out;
}

}  // namespace doctor
