/*
 * Turns a command line into one run of a command and hands everything back as strings and an exit
 * status; nothing here prints. Main scans the arguments roughly for --json and a command name,
 * then calls Dispatch, which parses them properly with CLI11, runs the command and returns its
 * status. Main then turns two kinds of exception into error lines. With --json it also gives the
 * report a verdict, or builds an error object when there is no report. An empty `*out` after
 * Dispatch means that nothing was reported, so every failure path has to leave it empty.
 */
#include "doctor/cli.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <new>

#include "arbitrage/arbitrage.h"
#include "doctor/commands.h"
#include "doctor/judge.h"
#include "doctor/plan.h"
#include "doctor/repair.h"
#include "ladder/ladder.h"
#include "vu_version.h"

namespace doctor {

namespace {

// The schema numbers come from the same constants the ladder and arbitrage code declare, so this
// text follows them when they change.
std::string VersionText() {
  return std::string("veltodb-doctor ") + VU_VERSION + "\nconfiguration database schema version " +
         std::to_string(ladder::kSchemaVersion) + ", arbitrage database schema version " +
         std::to_string(arbitrage::kSchemaVersion) + "\n";
}

constexpr char kFolderHelp[] =
    "The client's folder, holding veltodb.dat and NewArbitrage.dat (default: the current folder)";
constexpr char kJsonHelp[] = "Report as one JSON object on standard output";

// An option's value is never another option: `--from --json` lacks its
// number, it does not take "--json" for one.
std::string NotAnOption(const std::string& value) {
  // CLI11 reads an empty string from a check as acceptance and any other text as the reason for
  // refusal. Only a leading "--" is refused, so "-5" or "a--b" passes.
  return value.rfind("--", 0) == 0 ? "takes a value, not the option " + value : std::string();
}

// The commands, as the command line names them.
const char* const kCommands[] = {"status", "verify", "backup", "restore", "upgrade", "plan", "repair"};

// The judge's verdict on `folder` as JSON; null when it is no folder (or
// cannot be judged at all).
nlohmann::json FolderVerdict(const std::string& folder) {
  // Main calls this after its own try block has ended, so an exception let out here would leave
  // Main. A failure to judge becomes null instead, and each caller decides what null means.
  try {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as no folder instead of throwing.
    // u8path is needed because the name is UTF-8, which Windows would otherwise read in its own
    // code page.
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) return nullptr;
    const Judged v = JudgeFolder(folder).folder;
    return {{"code", v.code}, {"text", v.text}, {"action", v.action}, {"database", v.name}};
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The JSON of an outcome that wrote none: what stopped the command, and the
// verdict that tells an updater what to do about it: the folder's, or, when
// the command line named no folder that exists, bad usage.
std::string ErrorJson(const std::string& command, const std::string& folder, const std::string& err, int status) {
  // Messages in `err` end with a newline that has no place in a JSON string. For example,
  // "veltodb-doctor: out of memory\n" with status 2 gives an "error" without the newline and an
  // "exit" of 2.
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  nlohmann::json j;
  if (!command.empty()) j["command"] = command;
  // The fallback keeps "error" from being empty when a command failed without saying why.
  j["error"] = text.empty() ? std::string("veltodb-doctor: failed") : text;
  j["verdict"] = FolderVerdict(folder);
  // No folder could be judged, so the verdict is about the command line: its text repeats the
  // error and its database is null.
  if (j["verdict"].is_null()) {
    const VerdictKind& k = KindOf("bad-usage");
    j["verdict"] = {{"code", k.code}, {"text", j["error"]}, {"action", k.action}, {"database", nullptr}};
  }
  j["exit"] = status;
  // File names and system messages may hold bytes that are not UTF-8. The default handler would
  // throw on them, outside Main's try block; this one writes replacement characters.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// `report` (one JSON object) with the folder's verdict after the command,
// where it has none of its own.
std::string WithVerdict(const std::string& report, const std::string& folder) {
  // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
  // object, so the next line returns the report unchanged.
  nlohmann::json j = nlohmann::json::parse(report, nullptr, false);
  if (!j.is_object() || j.contains("verdict")) return report;
  j["verdict"] = FolderVerdict(folder);
  if (j["verdict"].is_null()) return report;
  // The whole report is written anew, so its indentation and key order are those of this dump, not
  // those the command chose.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Declared ahead because Main calls it before its definition. `command`, `folder` and `json` are
// written only once the line has parsed.
int Dispatch(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes,
             std::string* command, std::string* folder, bool* json);

}  // namespace

// `out` and `err` must point to strings, and `*out` should come in empty, since its emptiness is
// tested at the end. `out_is_bytes` may be null.
int Main(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes) {
  std::string command, folder;
  bool json = false;
  // This scan is needed because Dispatch sets these values only after a successful parse. For
  // example, --json with no command is refused, as only the commands have that flag, yet the
  // refusal must still come out as JSON.
  for (int i = 1; i < argc; i++) {
    json = json || std::string(argv[i]) == "--json";
    // The command named, also when the rest of the line is refused.
    for (const char* name : kCommands) {
      // The first match wins: in "status backup" the command is status, and backup may be a
      // folder's name.
      if (command.empty() && argv[i] == std::string(name)) command = name;
    }
  }
  int status = kExitCannotCheck;
  // A path the system refuses to take (or no memory) ends the command
  // with one line like any other problem, never with an exception.
  try {
    status = Dispatch(argc, argv, out, err, out_is_bytes, &command, &folder, &json);
  } catch (const std::filesystem::filesystem_error& e) {
    // Drops any half-written report, so that the --json branch below sees an empty `*out` and
    // builds the error object.
    out->clear();
    std::string file = e.path1().empty() ? std::string("a path") : e.path1().u8string();
    *err += "veltodb-doctor: " + file + ": " + e.code().message() + "\n";
    status = kExitCannotCheck;
  } catch (const std::bad_alloc&) {
    out->clear();
    *err += "veltodb-doctor: out of memory\n";
    status = kExitCannotCheck;
  }
  // With --json, every outcome is one JSON object, errors included, and
  // each carries a verdict.
  if (json && !out->empty() && (out_is_bytes == nullptr || !*out_is_bytes)) *out = WithVerdict(*out, folder);
  // ErrorJson puts in a verdict itself, so its object does not need WithVerdict.
  if (json && out->empty()) {
    *out = ErrorJson(command, folder, *err, status);
    // The error object is UTF-8 text, whatever kind of output the command had announced.
    if (out_is_bytes != nullptr) *out_is_bytes = false;
  }
  return status;
}

namespace {

int Dispatch(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes,
             std::string* command, std::string* folder, bool* json) {
  CLI::App app("veltodb-doctor: looks at, checks, previews and backs up the client's databases", "veltodb-doctor");
  // A folder such as /data is a folder, not an option, on Windows too (the
  // commands take this setting from the app when they are added).
  app.allow_windows_style_options(false);
  app.footer(
      "Exit status: 0 done (verify: the schema matches), 1 verify found differences (repair: some it cannot mend; "
      "upgrade: the run damaged the file and it was restored, or damage from before remains), 2 bad use or a file "
      "that cannot be checked.\nOnly backup, restore, repair and upgrade write. With --json a command writes one JSON "
      "object on standard "
      "output; "
      "the README's veltodb-doctor section gives its shape.");
  bool version = false;
  app.add_flag("--version", version, "Print the build's version and the schema versions it knows");
  // CLI11 keeps references to these variables and fills them during the parse, so they must
  // outlive it. The commands can share one Options because at most one of them is accepted per
  // run.
  Options options;

  CLI::App* status = app.add_subcommand(
      "status", "Each database: file, format, what lies beside it, lock, version, what a run would do, quick_check");
  // A name without dashes makes a positional argument. It is not required, so leaving it out keeps
  // the default in Options.
  status->add_option("FOLDER", options.folder, kFolderHelp);
  status->add_flag("--json", options.json, kJsonHelp);

  CLI::App* verify = app.add_subcommand(
      "verify",
      "Compare each database's tables, columns and indexes with what its ladder makes; name the step of "
      "every missing one (exit 0 matches, 1 differences, 2 cannot check)");
  verify->add_option("FOLDER", options.folder, kFolderHelp);
  verify->add_flag("--rows", options.rows, "Also list the default layout and settings rows whose key is missing");
  verify->add_flag("--json", options.json, kJsonHelp);

  CLI::App* backup = app.add_subcommand(
      "backup", "Copy each database to NAME.v<version>.<UTC yyyymmddThhmmss>.bak, checked with integrity_check");
  backup->add_option("FOLDER", options.folder, kFolderHelp);
  backup->add_option("--to", options.to, "Write the copies into this folder instead of beside the databases")
      ->check(NotAnOption);
  backup->add_flag("--json", options.json, kJsonHelp);

  CLI::App* restore =
      app.add_subcommand("restore",
                         "Put BACKUP in place of the database it was made from; the current file is kept as "
                         "NAME.replaced.<UTC timestamp>");
  // Positionals are filled in the order they are added, so BACKUP must come before FOLDER:
  // "restore a.bak data" restores a.bak into data.
  restore->add_option("BACKUP", options.backup, "A file made by backup")->required();
  restore->add_option("FOLDER", options.folder, kFolderHelp);
  restore->add_flag("--force", options.force,
                    "Restore even over a file newer than the backup or changed after it was taken");
  restore->add_flag("--set", options.set,
                    "Restore BACKUP and the other database's backup made with it (the same <UTC timestamp>), "
                    "veltodb.dat first, after checking both");
  restore->add_flag("--json", options.json, kJsonHelp);

  CLI::App* upgrade = app.add_subcommand(
      "upgrade",
      "Back both databases up, run the veltodb-upgrade beside this program in FOLDER, verify, and restore the "
      "backup when the run damaged them (exit 0 upgraded, 1 restored or damaged before, 2 refused or stopped)");
  upgrade->add_option("FOLDER", options.folder, kFolderHelp);
  // The range is checked during the parse, so 0 and 4294967296 are both refused before anything
  // runs; 4294967295 is the largest 32-bit unsigned number.
  upgrade
      ->add_option("--timeout", options.timeout,
                   "End the run if it is still running after SECONDS (default " +
                       std::to_string(platform::kDefaultTimeLimitSeconds) + ", at least 1); exit 2")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 4294967295u));
  upgrade->add_flag("--json", options.json, kJsonHelp);

  // plan keeps its folder and --from here, but its --json goes into the shared options.
  PlanRequest plan_request;
  bool plan_utf8 = false;
  CLI::App* plan = app.add_subcommand(
      "plan",
      "The statements a run without argument (or with the argument N) would send, in order, as a script for "
      "the sqlite3 shell");
  plan->add_option("FOLDER", plan_request.folder, kFolderHelp);
  plan->add_option("--from", plan_request.from, "Start where the upgrade's argument N would start it")
      ->check(NotAnOption);
  plan->add_flag("--utf8", plan_utf8, "Texts converted to UTF-8 for reading (default: GBK bytes, exactly as sent)");
  plan->add_flag("--json", options.json, kJsonHelp);

  // repair has a request of its own, --json included, which is why the flag is gathered from two
  // places after the parse.
  RepairRequest repair_request;
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Add what verify --rows finds missing with the ladders' own statements, remove the extra copies of default "
      "rows, unstick a stuck NewArbitrage.dat; a backup first, one transaction per database");
  repair->add_option("FOLDER", repair_request.folder, kFolderHelp);
  repair->add_flag("--dry-run", repair_request.dry_run, "Change nothing: print the script it would run");
  repair->add_flag("--utf8", repair_request.utf8, "With --dry-run: texts converted to UTF-8 for reading");
  repair->add_flag("--json", repair_request.json, kJsonHelp);

  // Zero commands must be allowed, so that --version alone or an empty line gets past the parse.
  app.require_subcommand(0, 1);
  // CallForHelp derives from ParseError, so it has to be caught first or the general handler would
  // take it.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    *out += app.help();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help of a command
      for (CLI::App* sub : app.get_subcommands()) *out += sub->help();
      return kExitOk;
    }
    *err += "veltodb-doctor: " + std::string(e.what()) + "\n";
    // `*folder` is still empty here, so with --json Main reports bad usage, using the flag and
    // command name from its own scan.
    return kExitCannotCheck;
  }
  *json = options.json || repair_request.json;
  // Without a filter, get_subcommands lists the parsed commands, here one at most; with none,
  // `*command` keeps what Main found.
  for (CLI::App* sub : app.get_subcommands()) *command = sub->get_name();
  *folder = plan->parsed() ? plan_request.folder : repair->parsed() ? repair_request.folder : options.folder;
  if (plan->parsed()) {
    if (!CheckFolder(plan_request.folder, err)) return kExitCannotCheck;
    // The count tells a --from that was given from one left out, which the stored value alone
    // might not.
    plan_request.has_from = plan->count("--from") > 0;
    Plan result;
    std::string error;
    if (!MakePlan(plan_request, &result, &error)) {
      *err += "veltodb-doctor: " + error + "\n";
      // `*out` has not been touched, so with --json Main turns this message into the error object.
      return kExitCannotCheck;
    }
    *out += options.json ? PlanJson(result) : PlanScript(result, plan_utf8);
    // The script is the tool's own bytes: written as they are.
    if (out_is_bytes != nullptr) *out_is_bytes = !options.json && !plan_utf8;
    return kExitOk;
  }
  // Tested before the commands below, so "--version status" prints the versions and does not run
  // status.
  if (version) {
    *out += VersionText();
    return kExitOk;
  }
  // Only the chosen command is parsed, so at most one of these calls is made, and its status
  // becomes the exit status unchanged.
  if (repair->parsed()) return Repair(repair_request, out, err, out_is_bytes);
  if (status->parsed()) return Status(options, out, err);
  if (verify->parsed()) return Verify(options, out, err);
  if (backup->parsed()) return Backup(options, out, err);
  if (restore->parsed()) return Restore(options, out, err);
  if (upgrade->parsed()) return Upgrade(options, out, err);
  *out += app.help();
  // No command and no --version: showing the help counts as success.
  return kExitOk;
}

}  // namespace

}  // namespace doctor
