// What every command shares: the check of the folder it is given.
#include "doctor/commands/commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "doctor/words/messages.h"

namespace doctor {

namespace fs = std::filesystem;

bool CheckFolder(const std::string& folder, std::string* err) {
  std::error_code ec;
  fs::file_status st = fs::status(fs::u8path(folder), ec);
  if (fs::is_directory(st)) return true;
  *err += "veltodb-doctor: " + folder + ": " + Say(fs::exists(st) ? Msg::kNotAFolder : Msg::kNoSuchFolder) + "\n";
  return false;
}

}  // namespace doctor
