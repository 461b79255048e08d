// vu_bench: how fast veltodb-upgrade upgrades its configuration database,
// against the sqlite3 shell running the same statements, measured side by
// side in one run on the same disk.
//
//   vu_bench [--dir FOLDER] [--repeat N] [--rows N] [--no-scale] [--sqlite3 PATH]
//
//   --dir      work folder (default bench-work, made if missing; its disk is
//              the disk measured)
//   --repeat   runs of each contender, the median is shown (7; at most 3
//              in part (b))
//   --rows     rows of each big table in part (b) (1000000); part (b) also
//              runs a tenth of that, to show what grows with the tables
//   --no-scale skip part (b)
//   --sqlite3  the sqlite3 shell (sqlite3 on the PATH)
//
// (a) A full upgrade from 0 on a new file, the tool's closing pause left
//     out: the tool's core with a no-op pause in a process of its own,
//     against the shell running the same statements in one transaction, and
//     in autocommit with SQLite's defaults; and, to show what committing
//     each statement on its own would cost, the shell in autocommit under
//     other journal and synchronous modes.  Every figure is a whole process, start-up
//     included.
// (b) Scale: a database at version 2 whose INSTRUMENT, INSTRUMENTMARGIN,
//     INSTRUMENTCOMMISSION, ALLORDERS and MARKETINFO hold --rows rows each,
//     upgraded from 2 by the tool and by the shell; time and peak memory.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/console.h"
#include "driver/run.h"
#include "statements.h"
#include "veltodb.h"

namespace {

struct Options {
  std::string dir = "bench-work";
  int repeat = 7;
  long rows = 1000000;
  bool scale = true;
  std::string shell = "sqlite3";
};

struct Measure {
  double seconds = 0;
  long peak_kb = 0;  // peak resident memory of the process
  bool ok = false;
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "vu_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string Self() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) Die("cannot find its own program file");
  return std::string(path, static_cast<size_t>(n));
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    Die("cannot write " + path);
  }
}

// Removes a database and every file SQLite or the provider keeps beside it.
void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-upgrading"}) unlink((path + suffix).c_str());
}

// Copies `from` to `to` and syncs the copy, so that the run measured next
// does not pay for writing it out.
void CopySynced(const std::string& from, const std::string& to) {
  RemoveDatabase(to);
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) Die("cannot copy " + from);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) Die("cannot read " + from);
    if (n == 0) break;
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) Die("cannot write " + to);
  }
  if (fsync(out) != 0) Die("cannot sync " + to);
  close(in);
  close(out);
}

// Runs a program with `input` (a file, or "" for nothing) as its standard
// input and its output thrown away: wall time and peak memory.
Measure Spawn(const std::vector<std::string>& args, const std::string& input) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(126);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) Die("cannot run " + args[0]);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) Die("cannot start " + args[0]);
  return m;
}

// The tool's core in a process of its own: `vu_bench --upgrade FOLDER START`.
int Upgrade(const std::string& folder, const char* start) {
  std::string config = folder + "/veltodb.dat", arbitrage = folder + "/NewArbitrage.dat";
  driver::Files files;
  files.config = config.c_str();
  files.arbitrage = arbitrage.c_str();
  const char* argv[] = {"veltodb-upgrade", start};
  runner::StringConsole console;
  std::string error;
  return driver::Run(2, argv, [] { return CreateVeltoDB(); }, console, [](unsigned) {}, &error, files);
}

Measure Ours(const std::string& folder, const char* start) { return Spawn({Self(), "--upgrade", folder, start}, ""); }

Measure Shell(const Options& o, const std::string& db, const std::string& script) {
  return Spawn({o.shell, "-batch", db}, script);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A short fingerprint of a database: its schema entries and the rows of
// every table, to show that the contenders did the same work.
std::string Fingerprint(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  long long rows = 0;
  for (const std::string& t : tables) {
    std::string q = "SELECT count(*) FROM \"" + t + "\"";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      rows += sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
  long long entries = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return std::to_string(entries) + " schema entries, " + std::to_string(rows) + " rows";
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err != nullptr ? err : "?";
    sqlite3_free(err);
    Die("building the scale database: " + why);
  }
}

// Fills `table` with `rows` rows of made-up values, column by column by
// declared type; keys run from 1, texts vary so that indexes have work.
void Fill(sqlite3* db, const std::string& table, long rows) {
  std::vector<std::string> types;
  sqlite3_stmt* stmt = nullptr;
  std::string q = "SELECT type FROM pragma_table_info('" + table + "') ORDER BY cid";
  sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) types.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  if (types.empty()) Die("no table " + table);
  std::string sql = "INSERT INTO " + table + " VALUES(?";
  for (size_t i = 1; i < types.size(); i++) sql += ",?";
  sql += ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  char text[32];
  for (long r = 1; r <= rows; r++) {
    unsigned long long mix = static_cast<unsigned long long>(r) * 2654435761ULL;
    sqlite3_bind_int64(stmt, 1, r);
    for (size_t c = 1; c < types.size(); c++) {
      std::string type = types[c];
      int col = static_cast<int>(c) + 1;
      unsigned long long v = (mix >> (c % 13)) % 1000003ULL;
      if (type.find("CHAR") != std::string::npos) {
        std::snprintf(text, sizeof text, "%c%c%07llu", 'a' + static_cast<int>(v % 26), 'a' + static_cast<int>(c % 26), v);
        sqlite3_bind_text(stmt, col, text, -1, SQLITE_TRANSIENT);
      } else if (type == "DOUBLE" || type == "FLOAT") {
        sqlite3_bind_double(stmt, col, static_cast<double>(v) / 100.0);
      } else {
        sqlite3_bind_int64(stmt, col, static_cast<long long>(v % 100000));
      }
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// A configuration database at version 2 (steps 0 and 1 done) with `rows`
// rows in each big table.
void BuildScaleBase(const std::string& path, long rows) {
  RemoveDatabase(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("cannot create " + path);
  Exec(db, "BEGIN;");
  for (const std::string& s : bench::StatementsBelow(2)) {
    sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr);  // as the tool would: failures go on
  }
  for (const char* table : {"INSTRUMENT", "INSTRUMENTMARGIN", "INSTRUMENTCOMMISSION", "ALLORDERS", "MARKETINFO"}) {
    Fill(db, table, rows);
  }
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void Line(const char* label, double seconds, const char* extra = "") {
  std::printf("  %-58s %8.3f s%s\n", label, seconds, extra);
}

void PartA(const Options& o) {
  std::string folder = o.dir + "/a";
  mkdir(folder.c_str(), 0755);
  std::string db = folder + "/veltodb.dat";
  std::vector<std::string> statements = bench::RunStatements(0);
  std::string autocommit = o.dir + "/run-from-0.sql", transaction = o.dir + "/run-from-0-transaction.sql";
  WriteText(autocommit, bench::Script(statements, false));
  WriteText(transaction, bench::Script(statements, true));
  struct Mode {
    const char* label;
    const char* preamble;
  } modes[] = {
      {"journal_mode=DELETE synchronous=NORMAL", "PRAGMA synchronous=NORMAL;\n"},
      {"journal_mode=TRUNCATE synchronous=NORMAL", "PRAGMA journal_mode=TRUNCATE;\nPRAGMA synchronous=NORMAL;\n"},
      {"journal_mode=PERSIST synchronous=NORMAL", "PRAGMA journal_mode=PERSIST;\nPRAGMA synchronous=NORMAL;\n"},
      {"journal_mode=WAL synchronous=FULL", "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"},
      {"journal_mode=WAL synchronous=NORMAL", "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"},
  };
  std::vector<std::string> mode_scripts;
  for (const Mode& m : modes) {
    std::string path = o.dir + "/run-from-0-" + std::to_string(mode_scripts.size()) + ".sql";
    WriteText(path, bench::Script(statements, false, m.preamble));
    mode_scripts.push_back(path);
  }

  std::printf("(a) full upgrade from 0 on a new file (%zu statements), median of %d runs, pause left out\n",
              statements.size(), o.repeat);
  std::vector<double> ours, tx, ac, start;
  std::vector<std::vector<double>> by_mode(mode_scripts.size());
  std::string fp_ours, fp_tx, fp_ac;
  for (int r = 0; r < o.repeat; r++) {
    RemoveDatabase(db);
    Measure m = Ours(folder, "0");
    if (!m.ok) Die("the tool's core failed");
    ours.push_back(m.seconds);
    fp_ours = Fingerprint(db);
    RemoveDatabase(db);
    tx.push_back(Shell(o, db, transaction).seconds);
    fp_tx = Fingerprint(db);
    RemoveDatabase(db);
    ac.push_back(Shell(o, db, autocommit).seconds);
    fp_ac = Fingerprint(db);
    RemoveDatabase(db);
    start.push_back(Shell(o, db, "").seconds);
    if (r < 3) {  // the other modes: three runs each are enough to see
      for (size_t i = 0; i < mode_scripts.size(); i++) {
        RemoveDatabase(db);
        by_mode[i].push_back(Shell(o, db, mode_scripts[i]).seconds);
      }
    }
  }
  RemoveDatabase(db);
  double t_ours = Median(ours), t_tx = Median(tx), t_ac = Median(ac);
  Line("veltodb-upgrade (its core, no pause)", t_ours);
  Line("sqlite3 shell, one transaction", t_tx);
  Line("sqlite3 shell, autocommit, SQLite's defaults", t_ac);
  Line("sqlite3 shell start-up alone (in every shell figure)", Median(start));
  std::printf("  ratio veltodb-upgrade / one transaction   %6.2f   (goal: at most 1.2)\n", t_ours / t_tx);
  std::printf("  ratio veltodb-upgrade / autocommit        %6.2f\n", t_ours / t_ac);
  std::printf("  results: veltodb-upgrade %s; one transaction %s; autocommit %s\n", fp_ours.c_str(), fp_tx.c_str(),
              fp_ac.c_str());
  std::printf("  the shell in autocommit under other modes (median of 3):\n");
  for (size_t i = 0; i < mode_scripts.size(); i++) {
    char extra[64];
    std::snprintf(extra, sizeof extra, "   x%.2f of one transaction", Median(by_mode[i]) / t_tx);
    Line((std::string("  ") + modes[i].label).c_str(), Median(by_mode[i]), extra);
  }
}

void PartB(const Options& o) {
  std::string folder = o.dir + "/b";
  mkdir(folder.c_str(), 0755);
  std::string db = folder + "/veltodb.dat", base = o.dir + "/scale-base.dat";
  std::vector<std::string> statements = bench::RunStatements(2);
  std::string autocommit = o.dir + "/run-from-2.sql", transaction = o.dir + "/run-from-2-transaction.sql";
  WriteText(autocommit, bench::Script(statements, false));
  WriteText(transaction, bench::Script(statements, true));
  int runs = std::min(o.repeat, 3);
  std::printf("\n(b) scale: upgrade from 2 (%zu statements) of a database whose INSTRUMENT, INSTRUMENTMARGIN,\n"
              "    INSTRUMENTCOMMISSION, ALLORDERS and MARKETINFO hold N rows each; median of %d runs\n",
              statements.size(), runs);
  std::printf("  %-9s %-8s %-44s %9s %13s\n", "N", "file", "contender", "time", "peak memory");
  const char* labels[] = {"veltodb-upgrade (its core, no pause)", "sqlite3 shell, one transaction",
                          "sqlite3 shell, autocommit, SQLite's defaults"};
  long sizes[] = {o.rows / 10, o.rows};
  for (long rows : sizes) {
    if (rows <= 0) continue;
    BuildScaleBase(base, rows);
    char file[32];
    std::snprintf(file, sizeof file, "%lld MB", FileSize(base) >> 20);
    std::vector<double> times[3];
    long peak[3] = {0, 0, 0};
    for (int r = 0; r < runs; r++) {
      for (int c = 0; c < 3; c++) {  // interleaved, so that all meet the same disk
        CopySynced(base, db);
        Measure m = c == 0 ? Ours(folder, "2") : Shell(o, db, c == 1 ? transaction : autocommit);
        if (c == 0 && !m.ok) Die("the tool's core failed");
        times[c].push_back(m.seconds);
        peak[c] = std::max(peak[c], m.peak_kb);
      }
    }
    for (int c = 0; c < 3; c++) {
      char ratio[40] = "";
      if (c != 0) std::snprintf(ratio, sizeof ratio, "  (ratio %.2f)", Median(times[0]) / Median(times[c]));
      std::printf("  %-9ld %-8s %-44s %7.2f s %10ld KB%s\n", rows, file, labels[c], Median(times[c]), peak[c], ratio);
    }
    RemoveDatabase(db);
  }
  RemoveDatabase(base);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--upgrade") == 0) return Upgrade(argv[2], argv[3]);
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--dir" && has_value) o.dir = argv[++i];
    else if (a == "--repeat" && has_value) o.repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rows" && has_value) o.rows = std::atol(argv[++i]);
    else if (a == "--no-scale") o.scale = false;
    else if (a == "--sqlite3" && has_value) o.shell = argv[++i];
    else {
      std::fprintf(stderr, "usage: vu_bench [--dir FOLDER] [--repeat N] [--rows N] [--no-scale] [--sqlite3 PATH]\n");
      return 2;
    }
  }
  mkdir(o.dir.c_str(), 0755);
  char real[4096];
  if (realpath(o.dir.c_str(), real) == nullptr) Die("cannot use the folder " + o.dir);
  o.dir = real;
  std::printf("veltodb-upgrade benchmark: SQLite %s, work folder %s\n\n", sqlite3_libversion(), o.dir.c_str());
  PartA(o);
  if (o.scale) PartB(o);
  return 0;
}
