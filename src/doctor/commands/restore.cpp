// restore: a backup put back over its database, one file or a backup set,
// and what was done reported.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/model/model.h"
#include "doctor/read/files.h"
#include "doctor/words/messages.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The report's lines of one restored file.
void RestoredText(const RestoredFile& f, std::string* out) {
  *out += Say(Msg::kRsRestored, {f.target, f.backup}) + "\n";
  if (f.kept.empty()) return;
  auto version = [](bool stored, int v) { return stored ? std::to_string(v) : Say(Msg::kRsNone); };
  if (f.set_aside == RestoredFile::SetAside::kOther) {
    *out += Say(Msg::kRsKeptOther, {f.kept, version(f.set_aside_stored, f.set_aside_version),
                                    version(f.backup_stored, f.backup_version)}) +
            "\n";
  } else if (f.set_aside == RestoredFile::SetAside::kUntold) {
    *out += Say(Msg::kRsKeptUnread, {f.kept}) + "\n";
  } else {
    *out += Say(Msg::kRsKept, {f.kept}) + "\n";
  }
}

// Whether the file it replaced was written since the backup was taken:
// null when that could not be told (or nothing was replaced).
json WrittenSince(const RestoredFile& f) {
  if (!f.restored || f.kept.empty() || f.set_aside == RestoredFile::SetAside::kUntold) return nullptr;
  return f.set_aside == RestoredFile::SetAside::kOther;
}

}  // namespace

int Restore(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  RestoreRequest request;
  request.folder = options.folder;
  request.backup = options.backup;
  request.force = options.force;
  RestoreResult r = options.set ? RestoreSet(request) : RestoreFile(request);
  const bool any = std::any_of(r.files.begin(), r.files.end(), [](const RestoredFile& f) { return f.restored; });
  if (!any) {
    *err += ProblemLine(r.detail) + "\n";
    return kExitCannotCheck;
  }
  // Restored, in part or whole; what went wrong besides is one line more.
  std::vector<std::string> problems;
  for (const RestoredFile& f : r.files) {
    if (f.restored && !f.slipped.empty()) problems.push_back(ProblemLine(SlippedProblem(f)));
  }
  if (r.problem == RestoreProblem::kHalfSet) problems.push_back(ProblemLine(r.detail));
  const int status = problems.empty() ? kExitOk : kExitIncomplete;
  for (const std::string& p : problems) *err += p + "\n";

  if (options.json) {
    const RestoredFile* own = nullptr;
    for (const RestoredFile& f : r.files) {
      if (f.backup == options.backup) own = &f;
    }
    json j;
    j["command"] = "restore";
    j["backup"] = options.backup;
    j["restored"] = own != nullptr && own->restored ? json(own->target) : json(nullptr);
    j["replaced"] = own != nullptr && own->restored && !own->kept.empty() ? json(own->kept) : json(nullptr);
    j["written_since_the_backup"] = own != nullptr ? WrittenSince(*own) : json(nullptr);
    if (!options.set) {
      if (own != nullptr && !own->slipped.empty()) j["written_while_replaced"] = true;
    } else {
      j["set"] = json::array();
      for (const char* n : {kConfigName, kArbitrageName}) {
        json e = {{"name", n},
                  {"backup", nullptr},
                  {"restored", nullptr},
                  {"replaced", nullptr},
                  {"written_since_the_backup", nullptr}};
        for (const RestoredFile& f : r.files) {
          if (f.name != n) continue;
          e["backup"] = f.backup;
          if (!f.restored) continue;
          e["restored"] = f.target;
          e["replaced"] = f.kept.empty() ? json(nullptr) : json(f.kept);
          e["written_since_the_backup"] = WrittenSince(f);
          if (!f.slipped.empty()) e["written_while_replaced"] = true;
        }
        j["set"].push_back(e);
      }
      std::string all;
      for (const std::string& p : problems) all += (all.empty() ? "" : "\n") + p;
      if (!all.empty()) j["error"] = all;
      j["exit"] = status;
    }
    j["removed_leftovers"] = r.cleaned;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const RestoredFile& f : r.files) {
      if (f.restored) RestoredText(f, out);
    }
    for (const std::string& c : r.cleaned) *out += Say(Msg::kRsRemoved, {c}) + "\n";
    if (!r.absent.empty()) {
      const std::string other = fs::u8path(r.absent).filename().u8string();
      *out += Say(Msg::kRsNoPartner, {other, r.absent}) + "\n";
    }
  }
  return status;
}

}  // namespace doctor
