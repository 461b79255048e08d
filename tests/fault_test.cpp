// Faults under the provider: I/O errors and a full disk at every write,
// sync and lock of a run, the process killed at random moments, a database
// held by another program, and files that cannot be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "support/fault_vfs.h"
#include "support/fixtures.h"

using testing_support::Db;
using testing_support::Dump;
using testing_support::FaultVfs;
using testing_support::ReadFile;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Sanitizer builds run a sample of the fault points (every kSample-th).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSample = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSample = 6;
#else
constexpr long kSample = 1;
#endif
#else
constexpr long kSample = 1;
#endif

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Files that the provider may leave beside a database.
const char* const kSideFiles[] = {"-wal", "-shm", "-journal", "-upgrading"};

void ExpectNoSideFiles(const std::string& db) {
  for (const char* suffix : kSideFiles) EXPECT_FALSE(Exists(db + suffix)) << db + suffix;
}

std::string JournalMode(const std::string& path) {
  Db db(path);
  return db.Value("PRAGMA journal_mode;");
}

// ---------------------------------------------------------------- logging

// What one connection was sent, with the provider's answers.
struct Sent {
  std::string text;
  int result;
};
struct ConnectionLog {
  std::string path;
  std::vector<Sent> sent;
};

// A provider connection that notes every statement and its result.
class Logging final : public DbConnection {
 public:
  Logging(DbConnection* real, std::vector<ConnectionLog>* logs) : real_(real), logs_(logs), index_(logs->size()) {
    logs->push_back({});
  }
  int Open(const char* path, int mode, int flags) override {
    log().path = path;
    return real_->Open(path, mode, flags);
  }
  int ExecuteDdl(const char* sql) override { return Note(sql, real_->ExecuteDdl(sql)); }
  int ExecuteSql(const char* sql) override { return Note(sql, real_->ExecuteSql(sql)); }
  int Query(const char* sql, DbResultSet** rs) override { return real_->Query(sql, rs); }
  int GetLastErrorCode() override { return real_->GetLastErrorCode(); }
  void Close() override {
    real_->Close();
    delete this;
  }

 private:
  ~Logging() = default;
  ConnectionLog& log() { return (*logs_)[index_]; }
  int Note(const char* sql, int rc) {
    log().sent.push_back({sql, rc});
    return rc;
  }
  DbConnection* real_;
  std::vector<ConnectionLog>* logs_;
  size_t index_;
};

// A whole run in-process on the databases of `dir`, every connection logged.
std::vector<ConnectionLog> RunLogged(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-upgrade"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  driver::Files files;
  files.config = config.c_str();
  files.arbitrage = arbitrage.c_str();
  driver::StringConsole console;
  std::string error;
  std::vector<ConnectionLog> logs;
  driver::Factory factory = [&logs]() -> DbConnection* {
    DbConnection* real = CreateVeltoDB();
    return real == nullptr ? nullptr : new Logging(real, &logs);
  };
  EXPECT_EQ(0, driver::Run(static_cast<int>(argv.size()), argv.data(), factory, console, [](unsigned) {}, &error,
                           files));
  return logs;
}

// The file at `path` must hold exactly what the statements reported as
// successful did, and nothing of those reported as failed: the successes
// alone are replayed on `before` (a copy of the file as it was before the
// run; "" for none), and both must read the same.
void ExpectExactlyTheSuccesses(const std::string& path, const std::string& before,
                               const std::vector<ConnectionLog>& logs, const TempDir& scratch) {
  SCOPED_TRACE(path);
  std::string ref = scratch.File("reference.dat");
  unlink(ref.c_str());
  WriteFile(ref, before);
  Db expected(ref);
  for (const ConnectionLog& log : logs) {
    if (log.path != path) continue;
    for (const Sent& s : log.sent) {
      if (s.result == 0) expected.Exec(s.text);  // fails the test if the replay fails
    }
  }
  Db actual(path);
  EXPECT_EQ("ok", actual.Value("PRAGMA integrity_check;"));
  EXPECT_EQ(Dump(expected.handle()), Dump(actual.handle()));
}

// A normal run after the faulted one brings the configuration database to
// version 56 and leaves both files in rollback-journal mode, alone.
void ExpectNormalRunFinishes(const TempDir& dir) {
  RunInProcess(dir, {"0"});
  std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
  {
    Db db(config);
    EXPECT_EQ("ok", db.Value("PRAGMA integrity_check;"));
    EXPECT_EQ("56", db.Value("select dbversion from verinfo;"));
    EXPECT_EQ("delete", db.Value("PRAGMA journal_mode;"));
  }
  EXPECT_EQ("delete", JournalMode(arbitrage));
  ExpectNoSideFiles(config);
  ExpectNoSideFiles(arbitrage);
}

// The fault points of a run that makes `total` counted operations: every
// one (or a sample in sanitizer builds) that falls to `shard` of `shards`.
std::vector<long> Points(long total, int shard, int shards) {
  std::vector<long> points;
  for (long n = 1 + shard; n <= total; n += shards) {
    if (((n - 1) / shards) % kSample == 0) points.push_back(n);
  }
  return points;
}

struct Flavour {
  const char* name;
  FaultVfs::Error error;
  bool persistent;
};
// A passing I/O error, and a disk that stays full from that point on.
const Flavour kFlavours[] = {
    {"one I/O error", FaultVfs::Error::kIo, false},
    {"disk full from then on", FaultVfs::Error::kFull, true},
};

// ---------------------------------------------------------------- full run

constexpr int kShards = 4;

class FullRunUnderFaults : public ::testing::TestWithParam<int> {};

// A full run from 0 on a new configuration database and an empty arbitrage
// database, with the Nth write, sync or lock failing, for every N.
TEST_P(FullRunUnderFaults, EveryFaultPointLeavesASoundFileHoldingExactlyTheSuccesses) {
  FaultVfs vfs;
  long total;
  {
    TempDir dir;
    WriteFile(dir.File("NewArbitrage.dat"), "");
    vfs.Arm(0, FaultVfs::Error::kIo, false);
    RunLogged(dir, {"0"});
    total = vfs.count();
  }
  ASSERT_GT(total, 0);
  for (long n : Points(total, GetParam(), kShards)) {
    for (const Flavour& f : kFlavours) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + ": " + f.name);
      TempDir dir, scratch;
      std::string config = dir.File("veltodb.dat"), arbitrage = dir.File("NewArbitrage.dat");
      WriteFile(arbitrage, "");
      vfs.Arm(n, f.error, f.persistent);
      std::vector<ConnectionLog> logs = RunLogged(dir, {"0"});
      vfs.Disarm();
      ExpectExactlyTheSuccesses(config, "", logs, scratch);
      ExpectExactlyTheSuccesses(arbitrage, "", logs, scratch);
      ExpectNormalRunFinishes(dir);
      if (HasFailure()) return;  // the first failing point says it all
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FullRunUnderFaults, ::testing::Range(0, kShards));

}  // namespace
