// backup: the copies of both databases of the folder, beside them or where
// --to says.
#include <nlohmann/json.hpp>

#include <string>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/model/model.h"
#include "doctor/words/messages.h"

namespace doctor {

using nlohmann::json;

int Backup(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::string dir = options.to.empty() ? options.folder : options.to;
  if (!options.to.empty() && !CheckFolder(options.to, err)) return kExitCannotCheck;
  BackupResult r = MakeBackup(options.folder, dir);
  if (!r.ok()) {
    *err += ProblemLine(r.detail) + "\n";
    return kExitCannotCheck;
  }
  if (options.json) {
    json j;
    j["command"] = "backup";
    j["folder"] = options.folder;
    j["backups"] = json::array();
    for (const BackupMade& m : r.made)
      j["backups"].push_back({{"name", m.name},
                              {"source", m.source},
                              {"version", m.id.stored ? json(m.id.version) : json(nullptr)},
                              {"path", m.copy},
                              {"identity", m.identity},
                              {"content_sha256", m.id.content},
                              {"sequence", m.id.sequence},
                              {"integrity_check", "ok"}});
    j["removed_leftovers"] = r.cleaned;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const BackupMade& m : r.made) *out += m.copy + "\n";
    for (const std::string& c : r.cleaned) *out += Say(Msg::kBkRemoved, {c}) + "\n";
  }
  return kExitOk;
}

}  // namespace doctor
