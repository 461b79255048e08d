/*
 * Words what a restore put back, as lines of text or as JSON. Both begin with the outcome and add
 * the files only when Restored() holds. For each restored file an empty `kept` means that nothing
 * was replaced; otherwise `set_aside` tells how the replaced file stood to the backup, which
 * becomes one of three sentences in text and true, false or null in JSON.
 */
#include "doctor/report/restore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "doctor/read/files.h"
#include "doctor/report/messages.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The report's lines of one restored file.
std::string RestoredText(const RestoredFile& f) {
  std::string text = Say(Msg::kRsRestored, {f.target, f.backup}) + "\n";
  if (f.kept.empty()) return text;
  // A version that is not stored is given as a word, so that it cannot be taken for version 0.
  auto version = [](bool stored, int v) { return stored ? std::to_string(v) : Say(Msg::kRsNone); };
  if (f.set_aside == RestoredFile::SetAside::kOther) {
    text += Say(Msg::kRsKeptOther, {f.kept, version(f.set_aside_stored, f.set_aside_version),
                                    version(f.backup_stored, f.backup_version)}) +
            "\n";
  } else if (f.set_aside == RestoredFile::SetAside::kUntold) {
    text += Say(Msg::kRsKeptUnread, {f.kept}) + "\n";
  } else {
    text += Say(Msg::kRsKept, {f.kept}) + "\n";
  }
  return text;
}

// Whether the file it replaced was written since the backup was taken:
// null when that could not be told (or nothing was replaced).
json WrittenSince(const RestoredFile& f) {
  if (!f.restored || f.kept.empty() || f.set_aside == RestoredFile::SetAside::kUntold) return nullptr;
  return f.set_aside == RestoredFile::SetAside::kOther;
}

// Each database of the set: its backup, and what was restored and kept.
json SetJson(const RestoreResult& done) {
  json set = json::array();
  // Both databases get an entry, in this order, even when `done` has no file for one of them; its
  // values then stay null. A file that was found but not restored fills in "backup" alone.
  for (const char* n : {kConfigName, kArbitrageName}) {
    json e = {{"name", n},
              {"backup", nullptr},
              {"restored", nullptr},
              {"replaced", nullptr},
              {"written_since_the_backup", nullptr}};
    for (const RestoredFile& f : done.files) {
      if (f.name != n) continue;
      e["backup"] = f.backup;
      if (!f.restored) continue;
      e["restored"] = f.target;
      e["replaced"] = f.kept.empty() ? json(nullptr) : json(f.kept);
      e["written_since_the_backup"] = WrittenSince(f);
      // Added only when true, unlike the keys above, which are there either way.
      if (!f.slipped.empty()) e["written_while_replaced"] = true;
    }
    set.push_back(e);
  }
  return set;
}

}  // namespace

Printed RestoreText(const RestoreReport& r) {
  Printed p;
  p.err = ProblemLines(r.outcome);
  if (!r.Restored()) return p;
  for (const RestoredFile& f : r.done.files) {
    if (f.restored) p.out += RestoredText(f);
  }
  for (const std::string& c : r.done.cleaned) p.out += Say(Msg::kRsRemoved, {c}) + "\n";
  if (!r.done.absent.empty()) {
    // Read and given back as UTF-8: on Windows a path made from a plain string would be taken in
    // the system's code page, and a Chinese folder name would be misread.
    const std::string other = fs::u8path(r.done.absent).filename().u8string();
    p.out += Say(Msg::kRsNoPartner, {other, r.done.absent}) + "\n";
  }
  return p;
}

Printed RestoreJson(const RestoreReport& r) {
  json j = OutcomeJson(r.outcome);
  if (r.Restored()) {
    // May be null, so it is tested before each use; "restored", "replaced" and
    // "written_since_the_backup" are then null.
    const RestoredFile* own = r.Own();
    j["backup"] = r.backup;
    j["restored"] = own != nullptr && own->restored ? json(own->target) : json(nullptr);
    j["replaced"] = own != nullptr && own->restored && !own->kept.empty() ? json(own->kept) : json(nullptr);
    j["written_since_the_backup"] = own != nullptr ? WrittenSince(*own) : json(nullptr);
    // A set keeps the "error" key that OutcomeJson may have put in, and tells of writes during the
    // replacement in the entry of the file concerned.
    if (r.set) {
      j["set"] = SetJson(r.done);
    } else {
      // One file's report tells another program's writes by its own key.
      j.erase("error");
      if (own != nullptr && !own->slipped.empty()) j["written_while_replaced"] = true;
    }
    j["removed_leftovers"] = r.done.cleaned;
  }
  return JsonPrinted(j, ProblemLines(r.outcome));
}

}  // namespace doctor
