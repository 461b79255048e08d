#include "doctor/cli.h"

#include <CLI/CLI.hpp>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "vu_version.h"

namespace doctor {

namespace {

std::string VersionText() {
  return std::string("veltodb-doctor ") + VU_VERSION + "\nconfiguration database schema version " +
         std::to_string(ladder::kSchemaVersion) + ", arbitrage database schema version " +
         std::to_string(arbitrage::kSchemaVersion) + "\n";
}

}  // namespace

int Main(int argc, const char* const* argv, std::string* out, std::string* err) {
  CLI::App app("veltodb-doctor: looks at, checks, previews and backs up the client's databases", "veltodb-doctor");
  bool version = false;
  app.add_flag("--version", version, "Print the build's version and the schema versions it knows");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    *out += app.help();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    *err += "veltodb-doctor: " + std::string(e.what()) + "\n";
    return kExitCannotCheck;
  }
  if (version) {
    *out += VersionText();
    return kExitOk;
  }
  *out += app.help();
  return kExitOk;
}

}  // namespace doctor
