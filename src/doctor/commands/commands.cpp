// What every command shares: the check of the folder it is given.
#include "doctor/commands/commands.h"

#include <filesystem>
#include <string>
#include <exception>
#include <system_error>

namespace doctor {

namespace fs = std::filesystem;

namespace {

// Why `folder` is no folder to work in (nothing when it is one).
Told NotAFolder(const std::string& folder) {
  std::error_code ec;
  fs::file_status st = fs::status(fs::u8path(folder), ec);
  if (fs::is_directory(st)) return Told();
  return Tell(fs::exists(st) ? Msg::kNotAFolder : Msg::kNoSuchFolder);
}

}  // namespace

bool CheckFolder(const std::string& folder, Outcome* outcome) {
  Told why = NotAFolder(folder);
  if (why.empty()) return true;
  outcome->problems.push_back({folder, why});
  outcome->exit = kExitCannotCheck;
  return false;
}

void JudgeAfter(const std::string& folder, Outcome* outcome) {
  outcome->judged = false;
  // What the command did stands whatever stops the look after it: its
  // report then goes without the verdict.
  try {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::u8path(folder), ec)) return;
    outcome->verdict = JudgeFolder(folder).folder;
    outcome->judged = true;
  } catch (const std::exception&) {
    outcome->judged = false;
  }
}

}  // namespace doctor
