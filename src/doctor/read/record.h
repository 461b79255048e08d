// The folder's record: what each writing command of the doctor did there
// (when, which doctor, which tool, its report: what it found, did and
// concluded, the backups it made), and the decisions support wrote down,
// one JSON object a line in a file beside the databases.  Bounded: the
// oldest entries give way to the newest.
#ifndef VELTODB_DOCTOR_RECORD_H
#define VELTODB_DOCTOR_RECORD_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace doctor {

constexpr char kRecordName[] = "veltodb-doctor.record";
// The record's size at most, and a report's within an entry.
constexpr std::size_t kRecordMaxBytes = std::size_t{64} * 1024;
constexpr std::size_t kRecordReportMaxBytes = std::size_t{8} * 1024;
// The entries status shows as text, the newest.
constexpr std::size_t kRecordShown = 5;

// Adds `entry` to the record of `folder`, the oldest entries dropped
// until it fits; the file is replaced whole (a new one renamed over it),
// never left half written.  False when it could not be written.
bool AppendRecord(const std::string& folder, const nlohmann::json& entry);

// The entries of the record of `folder`, the oldest first (none when there
// is no record; a line that is no JSON object is skipped).
std::vector<nlohmann::json> ReadRecord(const std::string& folder);

// An entry for a command that wrote in the folder: the time, the doctor,
// the command line, its exit status and its report (`report`, the JSON
// object the command printed, or else the text `out`; cut short when long)
// and error lines.
nlohmann::json CommandEntry(const std::string& command, const std::vector<std::string>& arguments, int status,
                            const nlohmann::json& report, const std::string& out, const std::string& err);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_RECORD_H
