/*
 * Compares a database's tables, columns, indexes and rows with a reference made by its ladder, and
 * lists the differences as findings. CheckDatabase settles which version the database claims,
 * takes the reference for that version from a cache shared by the process, and hands both to
 * Compare and, when rows are asked for, to CompareRows. ReferencesAhead fills the same cache from
 * a second thread, so a check that needs an entry under way waits for it instead of making it
 * again. Clash then sets two finished checks against each other.
 */
#include "doctor/reference/check.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/read/files.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/text.h"
#include "runner/steps.h"

namespace doctor {

namespace {

// Spells a column much as CREATE TABLE would: type INTEGER, not null, default 0 gives "INTEGER NOT
// NULL DEFAULT 0". A column without a type gets a message in the type's place.
Told ColumnText(const Column& c) {
  std::string t;
  if (c.pk != 0) t += " PRIMARY KEY";
  if (c.not_null) t += " NOT NULL";
  if (c.has_default) t += " DEFAULT " + c.default_value;
  return c.type.empty() ? Tell(Msg::kVfNoType) + platform::GbkToUtf8(t) : Told(platform::GbkToUtf8(c.type + t));
}

Told IndexText(const Index& ix) {
  std::string columns;
  for (size_t i = 0; i < ix.columns.size(); i++) columns += (i == 0 ? "" : ",") + ix.columns[i];
  return Tell(ix.unique ? Msg::kVfUniqueIndexOn : Msg::kVfIndexOn,
              {platform::GbkToUtf8(ix.table), platform::GbkToUtf8(columns)});
}

// Walks the reference for what is missing or differs, then the live schema for what is extra. A
// missing table makes one finding and its columns are not listed as well.
void Compare(const Reference& ref, const Schema& live, std::vector<Finding>* out) {
  const Schema& want = ref.schema();
  std::set<std::string> seeded(ref.seeded().begin(), ref.seeded().end());
  for (const auto& [key, table] : want.tables) {
    auto found = live.tables.find(key);
    if (found == live.tables.end()) {
      // A seeded table was given to the reference from outside the ladder, so its absence is not
      // reported.
      if (seeded.count(key) == 0) out->push_back({FindingKind::kMissingTable, table.name, "", ref.OriginOf(key)});
      continue;
    }
    const Table& have = found->second;
    for (const Column& c : table.columns) {
      const Column* h = have.Find(c.name);
      // Asked for a finding only: a reference may work origins out when first asked.
      auto origin = [&ref, &key = key, &c] { return ref.OriginOf(key + "." + Fold(c.name)); };
      std::string object = table.name + "." + c.name;
      if (h == nullptr) {
        // Types are compared folded and defaults exactly. Of the primary key only membership
        // counts: pk 1 against 2 passes, 0 against 1 differs.
        out->push_back({FindingKind::kMissingColumn, object, ColumnText(c), origin()});
      } else if (Fold(h->type) != Fold(c.type) || h->not_null != c.not_null || h->has_default != c.has_default ||
                 h->default_value != c.default_value || (h->pk != 0) != (c.pk != 0)) {
        out->push_back(
            {FindingKind::kColumnDiffers, object, Tell(Msg::kVfExpected, {ColumnText(*h), ColumnText(c)}), origin()});
      }
    }
    for (const Column& c : have.columns) {
      if (table.Find(c.name) == nullptr)
        out->push_back({FindingKind::kExtraColumn, have.name + "." + c.name, ColumnText(c), nullptr, false});
    }
  }
  for (const auto& [key, table] : live.tables) {
    if (want.tables.count(key) == 0) out->push_back({FindingKind::kExtraTable, table.name, "", nullptr, false});
  }
  // The order of an index's columns matters: one on a,b differs from one on b,a.
  for (const auto& [key, index] : want.indexes) {
    auto found = live.indexes.find(key);
    auto origin = [&ref, &key = key] { return ref.OriginOf("index:" + key); };
    if (found == live.indexes.end()) {
      out->push_back({FindingKind::kMissingIndex, index.name, Tell(Msg::kVfOnTable, {index.table}), origin()});
    } else if (found->second.columns != index.columns || Fold(found->second.table) != Fold(index.table) ||
               found->second.unique != index.unique) {
      out->push_back({FindingKind::kIndexDiffers, index.name,
                      Tell(Msg::kVfExpected, {IndexText(found->second), IndexText(index)}), origin()});
    }
  }
  for (const auto& [key, index] : live.indexes) {
    if (want.indexes.count(key) == 0)
      out->push_back({FindingKind::kExtraIndex, index.name, Tell(Msg::kVfOnTable, {index.table}), nullptr, false});
  }
}

// How many rows of each key `table` holds, by `key`; false when they cannot
// be read (the SQLite error in `*why`).
bool CountKeys(sqlite3* db, const RowKey& key, const std::string& table, std::map<std::string, int>* counts,
               std::string* why) {
  int rc = SQLITE_OK;
  // The key expression is the first column, so grouping by 1 gives one row for each key.
  auto rows = QueryRows(db, "SELECT " + key.expr + ", count(*) FROM " + SqlName(table) + " GROUP BY 1", &rc);
  if (rc != SQLITE_OK) {
    *why = sqlite3_errstr(rc);
    return false;
  }
  for (const auto& row : rows) (*counts)[row[0]] = std::atoi(row[1].c_str());
  return true;
}

// Looks only at keys the reference holds; other rows of the live table are not reported. A key
// passes when it is present at most as often as in the reference: wanted 1, found 3 is a duplicate
// row, found none is a missing row, and wanted 2, found 1 passes.
void CompareRows(const Reference& ref, sqlite3* live, const Schema& live_schema, bool origins,
                 std::vector<Finding>* out) {
  for (const auto& [folded, key] : ref.row_tables()) {
    auto table = live_schema.tables.find(folded);
    if (table == live_schema.tables.end()) continue;  // already a missing table
    bool keyed = true;
    // Without one of its columns the key could not be selected, and the failed query would report
    // the same lack a second time.
    for (const std::string& c : key.columns) keyed = keyed && table->second.Find(c) != nullptr;
    if (!keyed) continue;  // already a missing column
    std::map<std::string, int> want, have;
    std::string why;
    if (!CountKeys(ref.db(), key, key.table, &want, &why)) continue;
    if (!CountKeys(live, key, table->second.name, &have, &why)) {
      out->push_back(
          {FindingKind::kCannotCheck, table->second.name, Tell(Msg::kVfRowsUnreadable, {why}), nullptr, false});
      continue;
    }
    for (const auto& [value, n] : want) {
      std::string object = key.table + (key.shown.empty() ? std::string() : " " + key.shown + "=" + value);
      auto found = have.find(value);
      if (found != have.end() && found->second <= n) continue;
      // Left null unless asked for, since working out an origin can be costly.
      const Origin* origin = origins ? ref.OriginOf("row:" + folded + ":" + value) : nullptr;
      if (found == have.end()) {
        out->push_back({FindingKind::kMissingRow, object, "", origin});
      } else {
        out->push_back({FindingKind::kDuplicateRow, object,
                        Tell(Msg::kVfRowsWhere, {std::to_string(found->second), std::to_string(n)}), origin});
      }
      out->back().table = table->second.name;
      out->back().key = value;
      // Without a shown key the object is the table's name alone, and this flag says so.
      out->back().one_row = key.shown.empty();
    }
  }
}

// The references made so far in this process, by what they were made from:
// each is the same every time (the ladders' own tables run on an empty
// database), and making one runs a whole ladder.  Only read once made.
// Each is made by the first to ask for it; another asking for the same one
// meanwhile waits for it, one asking for another does not.
struct Made {
  struct One {
    std::once_flag once;
    std::unique_ptr<Reference> ref;
  };
  std::mutex lock;
  std::map<std::tuple<bool, std::vector<std::string>, int, bool>, One> made;
};

// The lock covers finding or adding the slot only; the slow making happens later under the slot's
// own flag. The pointer stays good after the lock is released, because a std::map does not move
// its elements and nothing is erased here.
Made::One* Entry(bool config, const std::vector<std::string>& seed, int version, bool rows) {
  static Made* cache = new Made();  // lives as long as the process: no order of destruction to mind
  std::lock_guard<std::mutex> hold(cache->lock);
  return &cache->made[std::make_tuple(config, seed, version, rows)];
}

// A reference that could not be made stays null in its slot: call_once does not run again after a
// normal return, so later callers get null too.
const Reference* Shared(bool config, const std::vector<std::string>& seed, int version, bool rows) {
  Made::One* one = Entry(config, seed, version, rows);
  std::call_once(one->once, [&] {
    one->ref = config ? Reference::Configuration(rows, version) : Reference::Arbitrage(seed, version, rows);
  });
  return one->ref.get();
}

// The configuration database's references with rows at `low` and at
// `high` (low < high), both made by one run of its ladder unless one of
// them was made already.
void SharedPair(int low, int high) {
  // The two flags are taken one after the other, never nested, so that threads asking for the two
  // versions cannot block each other for good. If `low` was made already, made_high stays null and
  // `high` is made by a run of its own; if `high` was made already, made_high is dropped on
  // return.
  Made::One* at_low = Entry(true, {}, low, true);
  Made::One* at_high = Entry(true, {}, high, true);
  std::unique_ptr<Reference> made_high;
  std::call_once(at_low->once, [&] { made_high = Reference::Configurations(true, low, high, &at_low->ref); });
  std::call_once(at_high->once,
                 [&] { at_high->ref = made_high ? std::move(made_high) : Reference::Configuration(true, high); });
}

// The arbitrage tables of `live` that its ladder does not create.
std::vector<std::string> ArbitrageSeed(sqlite3* db, const Schema& live) {
  // Made with no seed, this reference shows which tables the ladder creates itself. The CREATE
  // statements of the others become the seed, which is part of the cache key, so databases with
  // different tables of their own do not share a reference.
  const Reference* plain = Shared(false, {}, INT_MAX, false);
  std::vector<std::string> seed;
  if (plain == nullptr) return seed;
  for (const auto& [key, table] : live.tables) {
    if (plain->schema().tables.count(key) == 0) {
      std::string sql = QueryValue(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", {table.name});
      if (!sql.empty()) seed.push_back(sql);
    }
  }
  return seed;
}

}  // namespace

ReferencesAhead::ReferencesAhead(const std::string& name, int claimed) {
  if (name != kConfigName) return;  // the arbitrage database's depend on its own tables
  // `claimed` is captured by value because the thread outlives the constructor's arguments. The
  // references are made with rows, so a check without rows does not find them: `rows` is part of
  // the key.
  auto make = [claimed] {
    // SharedPair needs low < high. When both versions are equal, the second Shared below just
    // finds the first one's entry.
    if (claimed < ladder::kSchemaVersion) {
      SharedPair(claimed, ladder::kSchemaVersion);
    } else {
      Shared(true, {}, claimed, true);
      Shared(true, {}, ladder::kSchemaVersion, true);
    }
  };
  try {
    thread_ = std::thread(make);
  } catch (const std::system_error&) {
    // No second thread: each is made when it is first asked for.
  }
}

ReferencesAhead::~ReferencesAhead() {
  // Destroying a std::thread that is still joinable ends the program; if none was started there is
  // nothing to join.
  if (thread_.joinable()) thread_.join();
}

// `steps` must not be empty, as front() and back() need an element. Only the ends are told: 3, 4,
// 5 gives 3 and 5, and so does 3, 5.
Told StepRange(const std::vector<int>& steps) {
  if (steps.size() == 1) return Tell(Msg::kStep, {std::to_string(steps[0])});
  return Tell(Msg::kSteps, {std::to_string(steps.front()), std::to_string(steps.back())});
}

Told KindText(FindingKind kind) {
  static const std::pair<FindingKind, Msg> kKinds[] = {
      {FindingKind::kMissingTable, Msg::kFMissingTable},   {FindingKind::kMissingColumn, Msg::kFMissingColumn},
      {FindingKind::kColumnDiffers, Msg::kFColumnDiffers}, {FindingKind::kExtraColumn, Msg::kFExtraColumn},
      {FindingKind::kExtraTable, Msg::kFExtraTable},       {FindingKind::kMissingIndex, Msg::kFMissingIndex},
      {FindingKind::kIndexDiffers, Msg::kFIndexDiffers},   {FindingKind::kExtraIndex, Msg::kFExtraIndex},
      {FindingKind::kMissingRow, Msg::kFMissingRow},       {FindingKind::kDuplicateRow, Msg::kFDuplicateRow},
      {FindingKind::kCannotCheck, Msg::kFCannotCheck}};
  for (const auto& [code, text] : kKinds) {
    if (kind == code) return Tell(text);
  }
  // For a kind the table above does not list: its code name with the underscores turned into
  // spaces.
  std::string what = NameOf(kind);
  for (char& c : what) c = c == '_' ? ' ' : c;
  return what;
}

size_t SchemaCheck::Faults() const {
  size_t n = 0;
  for (const Finding& f : findings) n += f.fault ? 1 : 0;
  return n;
}

// To be read along with Faults(): no faults means a match only for what could be read.
size_t SchemaCheck::Unchecked() const {
  size_t n = 0;
  for (const Finding& f : findings) n += f.kind == FindingKind::kCannotCheck ? 1 : 0;
  return n;
}

// Gives a stored version as it stands, even a negative one; without one the database's owner works
// the start out. `*stored` tells the two cases apart.
int RunStart(sqlite3* db, const std::string& name, bool* stored, int* version) {
  const runner::Database& owner = DatabaseNamed(name);
  *version = 0;
  *stored = ReadStoredVersion(db, owner.version_query, version);
  if (*stored) return *version;
  SqliteConnection connection(db);
  return owner.start_without_version(&connection);
}

// Differs from RunStart only for a stored version below 0: a stored -1 is claimed as 0, while
// `*version` keeps the -1.
int ClaimedVersion(sqlite3* db, const std::string& name, bool* stored, int* version) {
  const int start = RunStart(db, name, stored, version);
  return *stored ? std::max(*version, 0) : start;
}

SchemaCheck CheckDatabase(sqlite3* db, const std::string& name, bool rows, int version, const Reference** reference,
                          bool row_origins) {
  SchemaCheck r;
  const bool config = name == kConfigName;
  r.target = DatabaseNamed(name).schema_version;
  r.claimed = ClaimedVersion(db, name, &r.version_stored, &r.version);
  // A given version replaces the claim only; r.version and r.version_stored still tell what the
  // database holds.
  if (version >= 0) r.claimed = version;
  int rc = SQLITE_OK;
  // Tried first because ReadSchema hands back no result code: a database that cannot be read could
  // pass for one without tables.
  QueryRows(db, "SELECT count(*) FROM sqlite_master", &rc);
  if (rc != SQLITE_OK) {
    r.problem = Tell(Msg::kCannotBeReadWhy, {sqlite3_errstr(rc)});
    return r;
  }
  Schema live = ReadSchema(db);
  // The reference stands at the claimed version, not at the target, so what later steps would add
  // is not reported as missing. Those steps go into r.pending instead.
  const Reference* ref = Shared(config, config ? std::vector<std::string>() : ArbitrageSeed(db, live), r.claimed, rows);
  if (ref == nullptr) {
    r.problem = Tell(Msg::kNoReference);
    return r;
  }
  const runner::Database& owner = DatabaseNamed(name);
  for (size_t i = 0; i < owner.step_count; i++) {
    if (runner::Runs(owner.steps[i], r.claimed)) r.pending.push_back(owner.steps[i].threshold);
  }
  r.checked = true;
  Compare(*ref, live, &r.findings);
  if (!config && !r.version_stored) {
    // The run makes the version table first: not there yet, it is still to
    // come rather than lost.
    r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(),
                                    [](const Finding& f) { return f.has_origin && f.origin.step < 0; }),
                     r.findings.end());
  }
  if (rows) CompareRows(*ref, db, live, row_origins, &r.findings);
  // Points into the cache, so the caller must not delete it, and it lasts as long as the process.
  // The early returns above leave `*reference` untouched.
  if (reference != nullptr) *reference = ref;
  return r;
}

// Gives the faults of `after` that `before` did not have, missing rows aside. They are matched by
// kind and object, not by detail: with index a missing before and a and b missing after, only b is
// told, and a column that differed before is not told again if it now differs in another way.
std::vector<Told> Clash(const SchemaCheck& before, const SchemaCheck& after) {
  std::set<std::string> known;
  for (const Finding& f : before.findings) known.insert(NameOf(f.kind) + std::string(" ") + f.object);
  std::vector<Told> out;
  for (const Finding& f : after.findings) {
    if (!f.fault || f.kind == FindingKind::kMissingRow ||
        known.count(NameOf(f.kind) + std::string(" ") + f.object) != 0)
      continue;
    out.push_back(KindText(f.kind) + (" " + platform::GbkToUtf8(f.object)));
  }
  return out;
}

}  // namespace doctor
