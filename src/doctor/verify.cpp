// verify: the schema of each database against the one its ladder makes,
// every missing piece named with the step and statement that make it.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <set>

#include "arbitrage/arbitrage.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/reference.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

// A difference.  Kinds: missing_table, missing_column, missing_index,
// column_differs, index_differs, missing_row (faults); extra_table,
// extra_column, extra_index (information).
struct Finding {
  Finding(std::string k, std::string o, std::string d, const Origin* from, bool is_fault = true)
      : kind(std::move(k)), object(std::move(o)), detail(std::move(d)), fault(is_fault) {
    if (from != nullptr) {
      has_origin = true;
      origin = *from;  // kept: the reference goes before the report is written
    }
  }
  std::string kind;
  std::string object;  // TABLE, TABLE.COLUMN, index name, or the row's key (GBK)
  std::string detail;  // what differs, UTF-8
  bool fault = true;
  bool has_origin = false;
  Origin origin;
};

std::string ColumnText(const Column& c) {
  std::string t = c.type.empty() ? "(no type)" : c.type;
  if (c.pk != 0) t += " PRIMARY KEY";
  if (c.not_null) t += " NOT NULL";
  if (c.has_default) t += " DEFAULT " + c.default_value;
  return platform::GbkToUtf8(t);
}

void Compare(const Reference& ref, const Schema& live, std::vector<Finding>* out) {
  const Schema& want = ref.schema();
  std::set<std::string> seeded(ref.seeded().begin(), ref.seeded().end());
  for (const auto& [key, table] : want.tables) {
    auto found = live.tables.find(key);
    if (found == live.tables.end()) {
      if (seeded.count(key) == 0) out->push_back({"missing_table", table.name, "", ref.OriginOf(key)});
      continue;
    }
    const Table& have = found->second;
    for (const Column& c : table.columns) {
      const Column* h = have.Find(c.name);
      const Origin* origin = ref.OriginOf(key + "." + Fold(c.name));
      std::string object = table.name + "." + c.name;
      if (h == nullptr) {
        out->push_back({"missing_column", object, ColumnText(c), origin});
      } else if (Fold(h->type) != Fold(c.type) || h->not_null != c.not_null || h->has_default != c.has_default ||
                 h->default_value != c.default_value || (h->pk != 0) != (c.pk != 0)) {
        out->push_back({"column_differs", object, ColumnText(*h) + ", expected " + ColumnText(c), origin});
      }
    }
    for (const Column& c : have.columns) {
      if (table.Find(c.name) == nullptr)
        out->push_back({"extra_column", have.name + "." + c.name, ColumnText(c), nullptr, false});
    }
  }
  for (const auto& [key, table] : live.tables) {
    if (want.tables.count(key) == 0) out->push_back({"extra_table", table.name, "", nullptr, false});
  }
  for (const auto& [key, index] : want.indexes) {
    auto found = live.indexes.find(key);
    const Origin* origin = ref.OriginOf("index:" + key);
    if (found == live.indexes.end()) {
      out->push_back({"missing_index", index.name, "on " + index.table, origin});
    } else if (found->second.columns != index.columns || Fold(found->second.table) != Fold(index.table) ||
               found->second.unique != index.unique) {
      out->push_back({"index_differs", index.name, "not the ladder's definition", origin});
    }
  }
  for (const auto& [key, index] : live.indexes) {
    if (want.indexes.count(key) == 0) out->push_back({"extra_index", index.name, "on " + index.table, nullptr, false});
  }
}

void CompareRows(const Reference& ref, sqlite3* live, const Schema& live_schema, std::vector<Finding>* out) {
  for (size_t i = 0; i < kDefaultRowTables; i++) {
    const RowKey& rk = kDefaultRows[i];
    if (live_schema.tables.count(Fold(rk.table)) == 0) continue;  // already a missing table
    std::string sql = std::string("SELECT ") + rk.key + " FROM " + rk.table;
    std::set<std::string> have;
    for (const auto& row : QueryRows(live, sql)) have.insert(row[0]);
    for (const auto& row : QueryRows(ref.db(), sql)) {
      if (have.count(row[0]) == 0) {
        out->push_back({"missing_row", std::string(rk.table) + " " + rk.shown + "=" + row[0], "",
                        ref.OriginOf(std::string("row:") + rk.table + ":" + row[0])});
      }
    }
  }
}

struct DatabaseResult {
  std::string name, path;
  bool present = false;
  bool checked = false;
  std::string problem;
  bool version_stored = false;
  int version = 0;
  std::vector<Finding> findings;
  size_t Faults() const {
    size_t n = 0;
    for (const Finding& f : findings) n += f.fault ? 1 : 0;
    return n;
  }
};

DatabaseResult Check(const std::string& folder, const std::string& name, bool rows) {
  DatabaseResult r;
  r.name = name;
  FileFacts facts = LookAt(folder, name);
  r.path = facts.path;
  r.present = facts.present || facts.directory;
  if (!r.present) return r;
  Problem problem;
  auto view = ReadView::Open(facts, &problem);
  if (!view) {
    r.problem = problem.reason;
    return r;
  }
  sqlite3* db = view->db();
  Schema live = ReadSchema(db);
  std::unique_ptr<Reference> ref;
  if (name == kConfigName) {
    r.version_stored = ReadStoredVersion(db, ladder::kVersionQuery, &r.version);
    ref = Reference::Configuration(rows);
  } else {
    r.version_stored = ReadStoredVersion(db, arbitrage::kVersionQuery, &r.version);
    // Tables the arbitrage ladder does not create but widens, as this file
    // has them.
    auto plain = Reference::Arbitrage({});
    std::vector<std::string> seed;
    if (plain) {
      for (const auto& [key, table] : live.tables) {
        if (plain->schema().tables.count(key) == 0) {
          std::string sql = QueryValue(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='" + table.name + "'");
          if (!sql.empty()) seed.push_back(sql);
        }
      }
    }
    ref = seed.empty() ? std::move(plain) : Reference::Arbitrage(seed);
  }
  if (!ref) {
    r.problem = "cannot build the reference schema in memory";
    return r;
  }
  r.checked = true;
  Compare(*ref, live, &r.findings);
  if (rows && name == kConfigName) CompareRows(*ref, db, live, &r.findings);
  return r;
}

std::string OriginText(const Origin* o) {
  std::string where = o->step < 0 ? "the version table, before the steps" : "step " + std::to_string(o->step);
  return where + ", \"" + platform::GbkToUtf8(o->statement) + "\"";
}

std::string Describe(const Finding& f) {
  std::string what = f.kind;
  for (char& c : what) c = c == '_' ? ' ' : c;
  std::string line = what + " " + platform::GbkToUtf8(f.object);
  if (!f.detail.empty()) line += " (" + f.detail + ")";
  if (f.has_origin) line += ": " + OriginText(&f.origin);
  if (!f.fault) line += " [information]";
  return line;
}

json ToJson(const DatabaseResult& r, int target) {
  json j;
  j["name"] = r.name;
  j["path"] = r.path;
  j["present"] = r.present;
  j["checked"] = r.checked;
  j["problem"] = r.problem.empty() ? json(nullptr) : json(r.problem);
  if (!r.checked) return j;
  j["version"] = r.version_stored ? json(r.version) : json(nullptr);
  j["reference_version"] = target;
  j["faults"] = json::array();
  j["information"] = json::array();
  for (const Finding& f : r.findings) {
    json e = {{"kind", f.kind}, {"object", platform::GbkToUtf8(f.object)}};
    if (!f.detail.empty()) e["detail"] = f.detail;
    if (f.has_origin) {
      e["step"] = f.origin.step;
      e["statement"] = platform::GbkToUtf8(f.origin.statement);
    }
    j[f.fault ? "faults" : "information"].push_back(e);
  }
  return j;
}

}  // namespace

int Verify(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::vector<DatabaseResult> all = {Check(options.folder, kConfigName, options.rows),
                                     Check(options.folder, kArbitrageName, options.rows)};
  int status = kExitOk;
  size_t faults = 0;
  if (!all[0].present) {
    all[0].problem = "no such file";
  }
  for (const auto& r : all) {
    if (!r.problem.empty()) {
      *err += Problem{r.path, r.problem}.Line() + "\n";
      status = kExitCannotCheck;
    }
    faults += r.Faults();
  }
  if (status == kExitOk && faults > 0) status = kExitDifferences;
  std::string result = status == kExitCannotCheck ? "cannot check"
                       : faults == 0              ? "matches"
                                                  : std::to_string(faults) + (faults == 1 ? " difference" : " differences");
  if (options.json) {
    json j;
    j["command"] = "verify";
    j["folder"] = options.folder;
    j["rows"] = options.rows;
    j["databases"] = json::array();
    j["databases"].push_back(ToJson(all[0], ladder::kSchemaVersion));
    j["databases"].push_back(ToJson(all[1], arbitrage::kSchemaVersion));
    j["result"] = result;
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return status;
  }
  for (size_t i = 0; i < all.size(); i++) {
    const DatabaseResult& r = all[i];
    int target = i == 0 ? ladder::kSchemaVersion : arbitrage::kSchemaVersion;
    if (!r.present) {
      *out += r.name + ": absent" + (i == 0 ? "\n" : " (a run skips it)\n");
      continue;
    }
    if (!r.checked) {
      *out += r.name + ": cannot check: " + r.problem + "\n";
      continue;
    }
    std::string version = r.version_stored ? "version " + std::to_string(r.version) : "no version stored";
    size_t n = r.Faults();
    *out += r.name + ": " + version + "; against what its ladder makes for version " + std::to_string(target) + ": " +
            (n == 0 ? std::string("matches") : std::to_string(n) + (n == 1 ? " difference" : " differences")) + "\n";
    for (const Finding& f : r.findings) *out += "  " + Describe(f) + "\n";
  }
  *out += "Result: " + result + "\n";
  return status;
}

}  // namespace doctor
