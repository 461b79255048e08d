// Temp folders, the real provider in-process, SQLite inspection and the
// built executable.
#ifndef VU_TESTS_FIXTURES_H
#define VU_TESTS_FIXTURES_H

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "ladder/ladder.h"
#include "runner/console.h"
#include "support/paths.h"
#include "support/recording_connection.h"
#include "veltodb.h"

namespace testing_support {

// The most any one program or call of a test may take before it counts as
// hung: a guard against a hang, generous enough for a loaded machine under
// the sanitizers, never a measure of speed (that is the benchmarks' job).
constexpr double kHangGuardSeconds = 60;

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A file in it, as the doctor names it: with the system's separator.
  std::string File(const std::string& name) const {
#if defined(_WIN32)
    std::string file = path_ + "\\" + name;
    for (char& c : file) {
      if (c == '/') c = '\\';
    }
    return file;
#else
    return path_ + "/" + name;
#endif
  }

 private:
  std::string path_;
};

// A connection of the real provider, closed (as the tool closes it) when
// the test is done with it, or earlier by Close().
struct ProviderConnection {
  DbConnection* c = CreateVeltoDB();
  ProviderConnection() = default;
  ProviderConnection(const ProviderConnection&) = delete;
  ProviderConnection& operator=(const ProviderConnection&) = delete;
  ~ProviderConnection() { Close(); }
  void Close() {
    if (c != nullptr) c->Close();
    c = nullptr;
  }
  DbConnection* operator->() { return c; }
};

// The result of one in-process run against the real provider.
struct RunResult {
  int status = 0;
  std::string out;  // console bytes
  std::vector<unsigned> sleeps;
};

// Runs the tool in-process on the databases of `dir`, with `args` after the
// program name; the pause is recorded, not taken.
RunResult RunInProcess(const TempDir& dir, const std::vector<std::string>& args);

// The result of running the built executable.
struct ExeResult {
  int status = -1;
  std::string out;      // standard output, each line break as "\n"
  std::string err;      // standard error, likewise
  std::string raw_out;  // standard output as written: on Windows the C
                        // runtime's text mode writes each "\n" as CR LF
  double seconds = 0;
};
// Runs `exe` (the built veltodb-upgrade by default) in `cwd` with `args`
// (UTF-8; on Windows passed on the wide command line), its standard output
// and error redirected to files, with `env` ("NAME=value") set on top of
// this process's environment.
ExeResult RunExecutable(const std::string& cwd, const std::vector<std::string>& args,
                        const std::string& exe = testing_support::kUpgradeExe,
                        const std::vector<std::string>& env = {});

// `text` with every CR LF turned into a line break alone.
std::string NormalizeLineBreaks(const std::string& text);

// A case's words as a test name: its first `words` words, each capitalised,
// joined (up to a colon), for the cases of a parameterised test.
std::string TestNameOf(const char* sentence, int words = 6);

// Direct SQLite access for setting up and inspecting databases.
class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Runs `sql`; fails the current test on error.
  void Exec(const std::string& sql);
  // Rows of `sql`, each column rendered as text (NULL as "NULL"), joined by '|'.
  std::vector<std::string> Rows(const std::string& sql);
  // The single value of `sql` as text; "" when no row.
  std::string Value(const std::string& sql);
  // Column names of `table`, in order.
  std::vector<std::string> Columns(const std::string& table);
  bool HasTable(const std::string& table);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The whole database in a stable text form: every schema entry, then every
// row of every table, tables sorted by name, rows in key order.
std::string Dump(const std::string& path);
// The same through a connection of one's own (a file in WAL mode, say).
std::string Dump(sqlite3* db);

// GBK text shown as UTF-8 (bytes that do not convert as \xNN).
std::string Readable(const std::string& gbk);

// Runs the built executable once in each of `folders` at the same time,
// with the arguments given for each; results in the same order.
std::vector<ExeResult> RunExecutables(const std::vector<std::string>& folders,
                                      const std::vector<std::vector<std::string>>& args);

// A database's bytes, made by `make` in a scratch folder.
std::string DatabaseBytes(const std::function<void(Db&)>& make);
// The frozen configuration database of `version` (tests/data), with its
// user's rows.
std::string FrozenDatabase(int version);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Compares `actual` with the reviewed golden file at `golden_path`; with
// VU_UPDATE_GOLDEN set in the environment, writes it there instead.
void CompareWithGolden(const std::string& actual, const std::string& golden_path);

// The configuration ladder's steps whose thresholds lie from `first` to
// `last`, in ladder order.
std::vector<const ladder::Step*> StepsBetween(int first, int last);
// A database as it stood at version N: the real steps below N applied to a
// new file, and VERINFO (where it exists by then) stamped N.  Returns
// whether VERINFO exists.
bool BuildAtVersion(const std::string& path, int version);
// Copies into `dir` the files a folder holds after `make` ran on a new
// one.  `make` runs once per test program for each `recipe` name; a
// recipe name stands for one `make` everywhere it is used.
void CopyOfFolderMadeOnce(const TempDir& dir, const std::string& recipe,
                          const std::function<void(const TempDir&)>& make);
// The one step of threshold `n` (fails the test when there is none).
const ladder::Step& StepAt(int n);

// Runs the steps from `first` to `last` through a runner over `db`, with the
// ladder's statement buffer; returns what they printed.  A statement too
// long for the buffer fails the test instead of being sent.
std::string RunSteps(DbConnection* db, int first, int last);
// The same with the real provider on the file at `path` (created when
// missing).
std::string RunSteps(const std::string& path, int first, int last);

// What the steps from `first` to `last` send to a recording connection on
// which every statement succeeds (each query finds nothing), in order.
std::vector<std::string> StatementsOf(int first, int last);

// What a ladder sent inside its transaction: `sent` without its opening
// "BEGIN;" and closing "COMMIT;", which the test expects to find there.
std::vector<std::string> InsideTransaction(const std::vector<std::string>& sent);

}  // namespace testing_support

#endif  // VU_TESTS_FIXTURES_H
