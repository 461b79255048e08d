/*
 * Keeps a log of JSON lines within a byte limit by rewriting it whole. AppendRecord takes the old
 * entries from ReadRecord, adds the new one, drops the oldest that do not fit and renames a
 * finished partial file over the record. CommandEntry shortens a long report beforehand, so that
 * one command's output does not push out the older entries.
 */
#include "doctor/read/record.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "doctor/read/files.h"
#include "platform/platform.h"
#include "vu_version.h"

namespace doctor {

using nlohmann::json;

namespace fs = std::filesystem;

namespace {

// Invalid UTF-8 is replaced where dump would otherwise throw; without indentation an entry stays
// on one line.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::vector<json> ReadRecord(const std::string& folder) {
  std::vector<json> entries;
  std::ifstream in(fs::u8path(Join(folder, kRecordName)), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off a bad line becomes a discarded value, which is no object.
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) entries.push_back(j);
  }
  return entries;
}

// Each line costs its size plus one for the newline: of three lines of 30000 bytes the newest two
// fit (60002 of 65536).
bool AppendRecord(const std::string& folder, const json& entry) {
  std::vector<std::string> lines;
  for (const json& j : ReadRecord(folder)) lines.push_back(Dump(j));
  lines.push_back(Dump(entry));
  // The newest first kept, back to what fits.
  std::size_t total = 0, first = lines.size();
  while (first > 0 && total + lines[first - 1].size() + 1 <= kRecordMaxBytes) total += lines[--first].size() + 1;
  if (first == lines.size()) first = lines.size() - 1;  // one entry alone is kept whatever its size
  const std::string path = Join(folder, kRecordName);
  const std::string partial = path + ".partial";
  {
    std::ofstream out(fs::u8path(partial), std::ios::binary | std::ios::trunc);
    for (std::size_t i = first; i < lines.size(); i++) out << lines[i] << '\n';
    // Flushed before the test, so that a failed write shows here and not unnoticed at closing.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(fs::u8path(partial), ec);
      return false;
    }
  }
  std::string why;
  if (platform::RenameOver(partial, path, &why) != platform::Replaced::kDone) {
    std::error_code ec;
    fs::remove(fs::u8path(partial), ec);
    return false;
  }
  return true;
}

json CommandEntry(const std::string& command, const std::vector<std::string>& arguments, int status,
                  const json& report_json, const std::string& out, const std::string& err) {
  json report = report_json;
  if (!report.is_object()) {
    // The cut counts bytes and may split a character; Dump replaces the broken bytes.
    report = out.size() <= kRecordReportMaxBytes ? out : out.substr(0, kRecordReportMaxBytes) + "\u2026";
  } else if (Dump(report).size() > kRecordReportMaxBytes) {
    // A long report keeps what a reader of the record looks for first.
    json cut = json::object();
    for (const char* key : {"verdict", "restored", "result", "exit"}) {
      if (report.contains(key)) cut[key] = report[key];
    }
    report = cut;
  }
  return {{"when", UtcStamp()}, {"doctor", std::string("veltodb-doctor ") + VU_VERSION},
          {"command", command}, {"arguments", arguments},
          {"exit", status},     {"report", report},
          {"errors", err}};
}

}  // namespace doctor
