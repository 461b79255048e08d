// SQLite's files as the provider and the doctor both read them: the header,
// the wait for a lock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "doctor/cli/cli.h"
#include "platform/sqlite_file.h"
#include "support/fixtures.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A header: SQLite's magic, the page size, bytes 18 and 19 and the four
// bytes of the text encoding.
std::string Header(unsigned page, int write_version, int read_version, unsigned encoding) {
  std::string h(100, '\0');
  h.replace(0, 16, std::string("SQLite format 3") + '\0');
  h[16] = static_cast<char>(page >> 8);
  h[17] = static_cast<char>(page & 0xff);
  h[18] = static_cast<char>(write_version);
  h[19] = static_cast<char>(read_version);
  for (int i = 0; i < 4; i++) h[56 + static_cast<size_t>(i)] = static_cast<char>(encoding >> (24 - 8 * i));
  return h;
}

platform::SqliteHeader Parse(const std::string& bytes) {
  return platform::ParseSqliteHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Each field as SQLite itself reads it: the journal mode from byte 19
// alone, the encoding from the low two bits of its 32-bit field.
TEST(SqliteHeader, EachFieldIsReadAsSqliteReadsIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid, wal;
    int page_size;
    const char* encoding;
  } cases[] = {
      {"rollback journal, UTF-8", Header(4096, 1, 1, 1), true, false, 4096, "UTF-8"},
      {"WAL, UTF-16le", Header(1024, 2, 2, 2), true, true, 1024, "UTF-16le"},
      {"UTF-16be, pages of 64 KiB", Header(1, 1, 1, 3), true, false, 65536, "UTF-16be"},
      {"write version 2 alone is no WAL", Header(4096, 2, 1, 1), true, false, 4096, "UTF-8"},
      {"read version 2 alone is WAL", Header(4096, 1, 2, 1), true, true, 4096, "UTF-8"},
      {"an encoding of 0 (a new file) is UTF-8", Header(4096, 1, 1, 0), true, false, 4096, "UTF-8"},
      {"only the low two bits count: 0x102 is UTF-16le", Header(4096, 1, 1, 0x102), true, false, 4096, "UTF-16le"},
      {"only the low two bits count: 4 is UTF-8", Header(4096, 1, 1, 4), true, false, 4096, "UTF-8"},
      {"too short for a header", Header(4096, 1, 1, 1).substr(0, 99), false, false, 0, ""},
      {"not the magic", "SQLite format 2" + Header(4096, 1, 1, 1).substr(15), false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SqliteHeader h = Parse(c.bytes);
    EXPECT_EQ(c.valid, h.valid);
    EXPECT_EQ(c.wal, h.wal);
    EXPECT_EQ(c.page_size, h.page_size);
    EXPECT_STREQ(c.encoding, platform::EncodingName(h.encoding));
  }
}

// Headers that the doctor once read otherwise than the provider and SQLite
// (write version 2 as WAL; the encoding's whole 32 bits): status now says
// what SQLite says of the same file.
TEST(SqliteHeader, TheDoctorSaysWhatSqliteSaysOfTheSameFile) {
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"write version 2, read version 1", 18, std::string("\x02\x01", 2)},
      {"encoding 0x00000102", 56, std::string("\x00\x00\x01\x02", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // No schema, which SQLite would read in the encoding the header gives.
    Db(dir.File("veltodb.dat")).Exec("PRAGMA user_version=1;");
    std::string file = ReadFile(dir.File("veltodb.dat"));
    file.replace(c.offset, c.bytes.size(), c.bytes);
    WriteFile(dir.File("veltodb.dat"), file);
    std::string sqlite_mode, sqlite_encoding;
    {
      Db db(dir.File("veltodb.dat"));
      sqlite_encoding = db.Value("PRAGMA encoding");
      sqlite_mode = db.Value("PRAGMA journal_mode");
    }
    WriteFile(dir.File("veltodb.dat"), file);  // as it was before SQLite opened it

    std::vector<const char*> argv{"veltodb-doctor", "status", dir.path().c_str(), "--json"};
    std::string out, err;
    doctor::Main(static_cast<int>(argv.size()), argv.data(), &out, &err);
    nlohmann::json status = nlohmann::json::parse(out);
    nlohmann::json d = status["databases"][0];
    ASSERT_EQ("veltodb.dat", d["name"]) << out;
    EXPECT_EQ(sqlite_encoding, d["encoding"]) << out;
    EXPECT_EQ(sqlite_mode == "wal" ? "wal" : "rollback", d["journal_mode"]) << sqlite_mode;
  }
}

// The one rule of waiting for a lock: pauses of 30 to 69 ms, tries counted,
// given up once the budget is spent, and then no pause more.  (The machine
// may stretch a pause, never shorten it: only lower bounds on time here.)
TEST(LockWait, PausesAtRandomWithinTheBudgetAndThenGivesUp) {
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const int budget = 400;
  platform::LockWait wait(budget);
  const unsigned long taken = platform::LockWait::PausesTaken();
  auto start = clock::now();
  int pauses = 0;
  std::vector<long long> lengths;
  wait.Try();
  for (;;) {
    auto before = clock::now();
    if (!wait.Pause()) break;
    lengths.push_back(ms(clock::now() - before));
    pauses++;
    wait.Try();
    ASSERT_LT(pauses, 100) << "never gives up";
  }
  EXPECT_GE(wait.waited_ms(), budget);
  EXPECT_GE(ms(clock::now() - start), budget - 5);
  EXPECT_GE(pauses, 1);
  EXPECT_LE(pauses, budget / 30 + 1);  // each counts 30 ms at least
  EXPECT_EQ(taken + static_cast<unsigned long>(pauses), platform::LockWait::PausesTaken());
  // Every pause but the last, cut to what was left, lasts 30 ms at least,
  // and they are not all alike.
  for (size_t i = 0; i + 1 < lengths.size(); i++) EXPECT_GE(lengths[i], 29) << i;
  bool differ = false;
  for (size_t i = 1; i + 1 < lengths.size(); i++) differ = differ || lengths[i] != lengths[0];
  EXPECT_TRUE(differ);
  // Spent for good (the provider waits over a connection's whole life with
  // one LockWait): no more pauses, however often asked.
  for (int i = 0; i < 3; i++) EXPECT_FALSE(wait.Pause());
  EXPECT_EQ(taken + static_cast<unsigned long>(pauses), platform::LockWait::PausesTaken());
}

}  // namespace
