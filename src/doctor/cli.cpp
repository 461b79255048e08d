#include "doctor/cli.h"

#include <CLI/CLI.hpp>

#include "arbitrage/arbitrage.h"
#include "doctor/plan.h"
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
  app.require_subcommand(0, 1);

  PlanRequest plan_request;
  bool plan_utf8 = false, plan_json = false;
  CLI::App* plan = app.add_subcommand("plan", "The statements a run without argument (or from --from N) would send, "
                                              "as a script for the sqlite3 shell");
  plan->add_option("FOLDER", plan_request.folder, "The client's folder (default: the current folder)");
  plan->add_option("--from", plan_request.from, "Start where the tool's argument N would start it");
  plan->add_flag("--utf8", plan_utf8, "Texts in UTF-8 for reading (default: GBK bytes, exactly as sent)");
  plan->add_flag("--json", plan_json, "One JSON object instead of the script");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    *out += app.help();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    *err += "veltodb-doctor: " + std::string(e.what()) + "\n";
    return kExitCannotCheck;
  }
  if (plan->parsed()) {
    plan_request.has_from = plan->count("--from") > 0;
    Plan result;
    std::string error;
    if (!MakePlan(plan_request, &result, &error)) {
      *err += "veltodb-doctor: " + error + "\n";
      return kExitCannotCheck;
    }
    *out += plan_json ? PlanJson(result) : PlanScript(result, plan_utf8);
    return kExitOk;
  }
  if (version) {
    *out += VersionText();
    return kExitOk;
  }
  *out += app.help();
  return kExitOk;
}

}  // namespace doctor
