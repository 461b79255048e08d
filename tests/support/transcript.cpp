/*
 * Runs the tool against two recording connections and renders what happened as text. The
 * connections log their own calls, while console output and pauses are logged apart, under the
 * connection and the number of calls it had seen. Write merges the two by replaying the calls and
 * inserting each position's events. Step headings need a separate measurement: CallsPerStep runs
 * each configuration step alone, and AllFailTranscript adds up the counts to find where each
 * begins.
 */
#include "support/transcript.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "ladder/ladder.h"
#include "runner/console.h"
#include "support/fixtures.h"
#include "support/recording_connection.h"

namespace testing_support {

namespace {

using testing_support::RecordingConnection;
using Op = RecordingConnection::Op;

// Where something happened: on which connection, after how many of its calls.
struct Position {
  int connection;  // 0 configuration, 1 arbitrage
  size_t after;
  bool operator<(const Position& o) const {
    return connection != o.connection ? connection < o.connection : after < o.after;
  }
};

struct Recorder {
  RecordingConnection config, arbitrage;
  int factory_calls = 0;
  std::map<Position, std::vector<std::string>> events;  // console bytes, pauses

  Position Now() const {
    // The second request for a connection moves the position to arbitrage. Until then, even before
    // the first request, events belong to configuration.
    return factory_calls >= 2 ? Position{1, arbitrage.calls.size()} : Position{0, config.calls.size()};
  }
};

class RecordingConsole final : public runner::Console {
 public:
  explicit RecordingConsole(Recorder& r) : r_(r) {}
  void Write(const char* data, size_t n) override {
    r_.events[r_.Now()].push_back("  prints " + Quoted(std::string(data, n)));
  }

 private:
  Recorder& r_;
};

const char* OpName(Op op) {
  switch (op) {
    case Op::Open:
      return "Open";
    case Op::Ddl:
      return "ExecuteDdl";
    case Op::Sql:
      return "ExecuteSql";
    case Op::Query:
      return "Query";
    case Op::LastError:
      return "GetLastErrorCode";
    case Op::Close:
      return "Close";
  }
  return "?";
}

void FailEverything(RecordingConnection& db) {
  db.FailEverything(1);
  db.error_code = kTranscriptErrorCode;
}

// How many calls each configuration step makes on its own over a failing
// connection, in ladder order.
std::vector<size_t> CallsPerStep() {
  std::vector<size_t> counts;
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    // A fresh connection for each step makes calls.size() the count of that step alone.
    RecordingConnection db;
    FailEverything(db);
    runner::StringConsole console;
    char buffer[ladder::kStatementBufferSize];
    runner::Runner r(&db, console, buffer, sizeof buffer);
    ladder::RunStep(ladder::kSteps[i], r);
    counts.push_back(db.calls.size());
  }
  return counts;
}

void Write(std::string& out, const char* who, const RecordingConnection& db, int connection, const Recorder& rec,
           const std::map<size_t, std::string>& headers) {
  auto flush = [&](size_t after) {
    auto it = rec.events.find({connection, after});
    if (it == rec.events.end()) return;
    for (const std::string& e : it->second) out += e + "\n";
  };
  // Position 0 holds what was logged before the first call, which flush(i + 1) in the loop never
  // reaches.
  flush(0);
  for (size_t i = 0; i < db.calls.size(); i++) {
    auto h = headers.find(i);
    // A heading is keyed by the index of the call it precedes, so one keyed at or past
    // calls.size() is not printed.
    if (h != headers.end()) out += h->second + "\n";
    const RecordingConnection::Call& c = db.calls[i];
    out += std::string(who) + " " + OpName(c.op);
    if (c.op == Op::Open)
      out += " " + Quoted(c.text) + " flags " + std::to_string(c.flags);
    else if (c.op == Op::Ddl || c.op == Op::Sql || c.op == Op::Query)
      out += " " + Quoted(c.text);
    out += "\n";
    flush(i + 1);
  }
}

}  // namespace

std::string Quoted(const std::string& bytes) {
  // Converting comes before escaping because the second byte of a GBK character can be 0x5C, the
  // backslash, and escaping raw bytes would break such a character.
  std::string readable = Readable(bytes);
  std::string out = "\"";
  // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and pass
  // the c < 0x20 test below.
  for (unsigned char c : readable) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string AllFailTranscript() {
  Recorder rec;
  FailEverything(rec.config);
  FailEverything(rec.arbitrage);
  RecordingConsole console(rec);
  const char* argv[] = {"veltodb-upgrade", "0"};
  std::string error;
  // The factory returns config on its first call and arbitrage on later ones. The pause callback
  // logs the delay instead of sleeping.
  int status = driver::Run(
      2, argv, [&rec]() -> DbConnection* { return ++rec.factory_calls == 1 ? &rec.config : &rec.arbitrage; }, console,
      [&rec](unsigned ms) { rec.events[rec.Now()].push_back("pause " + std::to_string(ms) + " ms"); }, &error);

  // Each step's name where its statements begin: after the Open and the
  // transaction's begin, the steps in ladder order (from 0 they all run).
  std::map<size_t, std::string> headers;
  headers[1] = "== the ladder's transaction";
  size_t at = 2;
  std::vector<size_t> counts = CallsPerStep();
  // If the first two steps make 3 and 4 calls, their headings land at 2 and 5 and the next one at
  // 9. This holds only while a step makes the same calls alone as in the full run. After a step
  // with no calls, the next heading takes over its index.
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    headers[at] = "== step " + std::to_string(ladder::kSteps[i].threshold) + ": " + ladder::kSteps[i].name;
    at += counts[i];
  }
  headers[at] = "== version stamp and commit";

  std::string out = "# veltodb-upgrade 0, every statement failing with error code " +
                    std::to_string(kTranscriptErrorCode) + "; exit status " + std::to_string(status) + "\n";
  Write(out, "config", rec.config, 0, rec, headers);
  Write(out, "arbitrage", rec.arbitrage, 1, rec, {});
  return out;
}

}  // namespace testing_support
