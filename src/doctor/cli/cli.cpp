#include "doctor/cli/cli.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/commands/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/commands/note.h"
#include "doctor/commands/plan.h"
#include "doctor/commands/repair.h"
#include "doctor/commands/restore.h"
#include "doctor/commands/status.h"
#include "doctor/commands/upgrade.h"
#include "doctor/commands/verify.h"
#include "doctor/judge/judge.h"
#include "doctor/model/build_id.h"
#include "doctor/read/files.h"
#include "doctor/read/record.h"
#include "doctor/report/backup.h"
#include "doctor/report/note.h"
#include "doctor/report/outcome.h"
#include "doctor/report/plan.h"
#include "doctor/report/repair.h"
#include "doctor/report/restore.h"
#include "doctor/report/status.h"
#include "doctor/report/upgrade.h"
#include "doctor/report/verify.h"
#include "doctor/report/verdict_json.h"
#include "doctor/report/messages.h"
#include "ladder/ladder.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace doctor {

// The updater's contract's table of exit statuses says the same, row for row (a test
// compares them).
const ExitStatus kExitStatuses[] = {
    {kExitOk, Msg::kExitMeaningOk},
    {kExitDifferences, Msg::kExitMeaningDifferences},
    {kExitCannotCheck, Msg::kExitMeaningNothingChanged},
    {kExitHeldAfterRun, Msg::kExitMeaningHeldAfterRun},
    {kExitIncomplete, Msg::kExitMeaningIncomplete},
};
const size_t kExitStatusCount = sizeof kExitStatuses / sizeof kExitStatuses[0];

namespace {

// Whether the command line being parsed was refused by a check of ours
// (NotAnOption, NotShorterThanThePause), whose refusal is already in the
// run's language.
thread_local bool refused_as_option = false;

// What --help says last: a few examples, the exit statuses (kExitStatuses,
// the one table), then the rest.
std::string HelpFooter() {
  std::string text = Say(Msg::kHelpExamplesHead) + "\n" + Say(Msg::kHelpExamples) + "\n\n";
  text += Say(Msg::kHelpExitHead) + "\n";
  for (const ExitStatus& e : kExitStatuses) {
    text += Say(Msg::kHelpExitLine, {std::to_string(e.status), Say(e.meaning)}) + "\n";
  }
  return text + "\n" + Say(Msg::kHelpFooter);
}

// The seconds of the run's own pause before it ends: a time limit shorter
// than it can only end a run that is going well.
constexpr unsigned kShortestTimeout = ladder::kClosingPauseMs / 1000;

std::string NotShorterThanThePause(const std::string& value) {
  const bool digits = !value.empty() && value.size() < 10 && value.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return std::string();  // the range's to refuse
  const unsigned long seconds = std::stoul(value);
  if (seconds == 0 || seconds >= kShortestTimeout) return std::string();
  refused_as_option = true;
  return Say(Msg::kTimeoutTooShort, {value, std::to_string(kShortestTimeout)});
}

std::string VersionText() {
  return std::string("veltodb-doctor ") + kReleaseVersion + " (" + kCommitText + ")\n" +
         Say(Msg::kVersionSchemas,
             {std::to_string(ladder::kSchemaVersion), std::to_string(arbitrage::kSchemaVersion)}) +
         "\n";
}

// An option's value is never another option: `--from --json` lacks its
// number, it does not take "--json" for one.
std::string NotAnOption(const std::string& value) {
  if (value.rfind("--", 0) != 0) return std::string();
  refused_as_option = true;
  return Say(Msg::kNotAnOption, {value});
}

// The commands, as the command line names them.
const char* const kCommands[] = {"status", "verify", "backup", "restore", "upgrade", "plan", "repair", "note"};

// What a folder holds, by name: each file's size and last write.  Compared
// before and after a command, it tells whether the command wrote there.
std::map<std::string, std::pair<std::uintmax_t, long long>> Listing(const std::string& folder) {
  std::map<std::string, std::pair<std::uintmax_t, long long>> files;
  std::error_code ec;
  namespace fs = std::filesystem;
  for (fs::directory_iterator it(fs::u8path(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().u8string();
    if (name == kRecordName) continue;
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(it->path(), size_ec);
    long long written = 0;
    platform::LastWriteTime(it->path().u8string(), &written);
    files[name] = {size_ec ? 0 : size, written};
  }
  return files;
}

// A writing command run on `folder`, its entry added to the folder's record
// when it wrote there (a refusal writes nothing, the record included).
int Recorded(const char* command, const std::string& folder, int argc, const char* const* argv, std::string* out,
             std::string* err, const std::function<int(nlohmann::json* report)>& run) {
  const auto before = Listing(folder);
  nlohmann::json report;
  const int status = run(&report);
  if (Listing(folder) == before) return status;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; i++) arguments.emplace_back(argv[i]);
  AppendRecord(folder, CommandEntry(command, arguments, status, report, *out, *err));
  return status;
}

// The judge's verdict on `folder` as JSON; null when it is no folder (or
// cannot be judged at all).
nlohmann::json FolderVerdict(const std::string& folder) {
  try {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) return nullptr;
    return VerdictJson(JudgeFolder(folder).folder);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The JSON of an outcome that wrote none: what stopped the command, and the
// verdict that tells an updater what to do about it: the folder's, or, when
// the command line named no folder that exists, bad usage.
std::string ErrorJson(const std::string& command, const std::string& folder, const std::string& err, int status) {
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  nlohmann::json j;
  if (!command.empty()) j["command"] = command;
  if (!folder.empty()) j["folder"] = folder;
  j["error"] = text.empty() ? Say(Msg::kFailed) : text;
  j["verdict"] = FolderVerdict(folder);
  if (j["verdict"].is_null()) j["verdict"] = BadUsageJson(j["error"]);
  j["exit"] = status;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int Dispatch(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes,
             std::string* command, std::string* folder, bool* json);

}  // namespace

Language ChooseLanguage(int argc, const char* const* argv) {
  Language language = Language::kEnglish;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--") break;  // what follows is no option
    if (a == "--lang" && i + 1 < argc && LanguageNamed(argv[i + 1], &language)) return language;
    if (a.rfind("--lang=", 0) == 0 && LanguageNamed(a.substr(7), &language)) return language;
  }
  return platform::UserLanguageIsChinese() ? Language::kChinese : Language::kEnglish;
}

int Main(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes, bool english_only) {
  SetLanguage(english_only ? Language::kEnglish : ChooseLanguage(argc, argv));
  std::string command, folder;
  bool json = false;
  bool options_ended = false;  // after "--", every argument is a value
  for (int i = 1; i < argc; i++) {
    options_ended = options_ended || std::string(argv[i]) == "--";
    json = json || (!options_ended && std::string(argv[i]) == "--json");
    // The command named, also when the rest of the line is refused.
    for (const char* name : kCommands) {
      if (command.empty() && argv[i] == std::string(name)) command = name;
    }
  }
  int status = kExitCannotCheck;
  // A path the system refuses to take (or no memory) ends the command
  // with one line like any other problem, never with an exception.
  try {
    status = Dispatch(argc, argv, out, err, out_is_bytes, &command, &folder, &json);
  } catch (const std::filesystem::filesystem_error& e) {
    out->clear();
    std::string file = e.path1().empty() ? Say(Msg::kAPath) : e.path1().u8string();
    *err += "veltodb-doctor: " + file + ": " + e.code().message() + "\n";
    status = kExitCannotCheck;
  } catch (const std::bad_alloc&) {
    out->clear();
    *err += "veltodb-doctor: " + Say(Msg::kOutOfMemory) + "\n";
    status = kExitCannotCheck;
  }
  // With --json, every outcome is one JSON object, errors included, and
  // each carries a verdict: a command's printer gives it whole; what stopped
  // the command line before a command ran, or the command with an
  // exception, gets one here.
  if (json && out->empty()) {
    *out = ErrorJson(command, folder, *err, status);
    if (out_is_bytes != nullptr) *out_is_bytes = false;
  }
  return status;
}

namespace {

// CLI11's help, its descriptions in one column however wide the characters
// before them (CLI11 pads by bytes, and a Chinese character takes three
// bytes and two columns).
class WideFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    const std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    const size_t width = DisplayWidth(name);
    std::string out = name;
    if (!description.empty()) {
      out += width >= column_width_ ? "\n" + std::string(column_width_, ' ') : std::string(column_width_ - width, ' ');
      for (char c : description) {
        out += c;
        if (c == '\n') out += std::string(column_width_, ' ');
      }
    }
    return out + "\n";
  }
};

// The command `typed` may be a slip of: one at most two edits away (""
// when none is).
std::string NearestCommand(const std::string& typed) {
  if (typed.empty() || typed[0] == '-' || typed.size() > 12) return std::string();
  std::string best;
  size_t best_distance = 3;
  for (const char* command : kCommands) {
    const std::string c = command;
    // Levenshtein's distance, one row at a time.
    std::vector<size_t> row(c.size() + 1);
    for (size_t j = 0; j <= c.size(); j++) row[j] = j;
    for (size_t i = 1; i <= typed.size(); i++) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= c.size(); j++) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (typed[i - 1] == c[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    if (row[c.size()] < best_distance && row[c.size()] < c.size()) {
      best_distance = row[c.size()];
      best = c;
    }
  }
  return best;
}

// The command line with the help asked for as people ask for it on
// Windows and elsewhere: "/?", "-?" and, in the command's place, "help"
// are --help ("help upgrade" is upgrade's).  After "--" nothing is.
std::vector<std::string> WithHelpWords(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool command = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string a = args[i];
    if (a == "--") break;
    const bool value =
        args[i - 1] == "--lang" || args[i - 1] == "--to" || args[i - 1] == "--from" || args[i - 1] == "--timeout";
    if (value) continue;
    for (const char* c : kCommands) command = command || a == c;
    if (a == "/?" || a == "-?") {
      args[i] = "--help";
    } else if (a == "help" && !command) {
      bool next_is_command = false;
      for (const char* c : kCommands) next_is_command = next_is_command || (i + 1 < args.size() && args[i + 1] == c);
      if (next_is_command) {
        args[i] = args[i + 1];
        args[i + 1] = "--help";
        i++;
      } else {
        args[i] = "--help";
      }
    }
  }
  return args;
}

// Each line of `text` at most `width` columns: a longer one is broken at
// its spaces (or between Chinese characters, never before a closing mark),
// its continuations indented to where its text starts after a label ("  --to
// FOLDER    Write ...", "  4  the command ...") or to its own indent.
std::string Fit(const std::string& text, size_t width = 80) {
  static const std::set<std::string> kNoBreakBefore = {u8"，", u8"。", u8"；", u8"：", u8"）", u8"、", u8"！", u8"？"};
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (DisplayWidth(line) <= width) {
      out += line + (end < text.size() ? "\n" : "");
      continue;
    }
    // Where the text starts: after the indent, and after a label that two
    // spaces end.
    size_t body = line.find_first_not_of(' ');
    const size_t gap = line.find("  ", body);
    if (gap != std::string::npos && line.find_first_not_of(' ', gap) != std::string::npos &&
        DisplayWidth(line.substr(0, line.find_first_not_of(' ', gap))) < width / 2)
      body = line.find_first_not_of(' ', gap);
    const size_t hang = DisplayWidth(line.substr(0, body));
    std::string current = line.substr(0, body);
    size_t column = hang;
    bool fresh = true;  // nothing after the label or indent yet
    size_t i = body;
    while (i < line.size()) {
      bool space = false;
      while (i < line.size() && line[i] == ' ') {
        space = true;
        i++;
      }
      if (i >= line.size()) break;
      size_t n = 1;
      if (static_cast<unsigned char>(line[i]) < 0x80) {
        while (i + n < line.size() && line[i + n] != ' ' && static_cast<unsigned char>(line[i + n]) < 0x80) n++;
      } else {
        const unsigned char lead = static_cast<unsigned char>(line[i]);
        n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      }
      const std::string unit = line.substr(i, n);
      i += n;
      const size_t w = DisplayWidth(unit);
      const size_t sep = space && !fresh ? 1 : 0;
      const bool mark = kNoBreakBefore.count(unit) != 0;
      if (!fresh && !mark && column + sep + w > width - 2) {
        out += current + "\n";
        current = std::string(hang, ' ');
        column = hang;
        fresh = true;
      }
      const size_t s2 = space && !fresh ? 1 : 0;
      current += std::string(s2, ' ') + unit;
      column += s2 + w;
      fresh = false;
    }
    out += current + (end < text.size() ? "\n" : "");
  }
  return out;
}

// What is wrong with the command line, in the run's language: CLI11's own
// sentence in English; in Chinese, a text of ours for the kind of mistake,
// naming the argument or option as the user typed it.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& e) {
  std::string said = e.what();
  // A value our own check refused already says why in this language.
  if (refused_as_option) return said;
  using Code = CLI::ExitCodes;
  const Code kind = static_cast<Code>(e.get_exit_code());
  const std::vector<std::string> extras = app.remaining(true);
  if (kind == Code::ExtrasError && app.get_subcommands().empty() && !extras.empty()) {
    const std::string near = NearestCommand(extras.front());
    if (!near.empty()) return Say(Msg::kUsageSeeHelp, {Say(Msg::kUsageDidYouMean, {extras.front(), near})});
  }
  if (CurrentLanguage() == Language::kEnglish) return Say(Msg::kUsageSeeHelp, {said});
  // The option or argument the sentence names: the first of this command
  // line's that it holds.
  std::string named;
  size_t at = std::string::npos;
  std::vector<const CLI::App*> apps{&app};
  for (const CLI::App* sub : app.get_subcommands({})) apps.push_back(sub);
  for (const CLI::App* a : apps) {
    for (const CLI::Option* o : a->get_options()) {
      for (const std::string& name : {o->get_name(), o->get_name(true, true)}) {
        size_t found = name.empty() ? std::string::npos : said.find(name);
        if (found != std::string::npos && (found < at || (found == at && name.size() > named.size()))) {
          at = found;
          named = name;
        }
      }
    }
  }
  // The kind of mistake by its exit code: CLI11 names some errors after
  // the command that threw them.
  std::string text;
  if (kind == Code::ExtrasError) {
    // What the command or the program before it could not place.
    std::string extras;
    for (const std::string& arg : app.remaining(true)) extras += (extras.empty() ? "" : " ") + arg;
    text = extras.empty() ? Say(Msg::kUsageWrong) : Say(Msg::kUsageExtra, {extras});
  } else if (kind == Code::RequiredError) {
    text = named.empty() ? Say(Msg::kUsageOneCommand) : Say(Msg::kUsageMissing, {named});
  } else if ((kind == Code::ValidationError || kind == Code::ConversionError) && !named.empty()) {
    text = Say(Msg::kUsageBadValue, {named});
  } else if (kind == Code::ArgumentMismatch && !named.empty()) {
    text = Say(Msg::kUsageValueCount, {named});
  } else {
    text = Say(Msg::kUsageWrong);
  }
  return Say(Msg::kUsageSeeHelp, {text});
}

// Parses the command line into `app` ("/?", "-?" and "help" taken for
// --help).  False when that ends the run: the help given, or what is wrong
// with the line told, and its exit status in `*status`.
bool Parse(CLI::App* app, int argc, const char* const* argv, std::string* out, std::string* err, int* status) {
  const std::vector<std::string> words = WithHelpWords(argc, argv);
  std::vector<const char*> line;
  line.reserve(words.size());
  for (const std::string& w : words) line.push_back(w.c_str());
  try {
    app->parse(static_cast<int>(line.size()), line.data());
    return true;
  } catch (const CLI::CallForHelp& e) {
    *out += Fit(app->help());
    *status = kExitOk;
  } catch (const CLI::ParseError& e) {
    *status = kExitOk;
    if (e.get_exit_code() == 0) {  // --help of a command
      for (CLI::App* sub : app->get_subcommands()) *out += Fit(sub->help());
      return false;
    }
    *err += "veltodb-doctor: " + UsageProblem(*app, e) + "\n";
    *status = kExitCannotCheck;
  }
  return false;
}

namespace {

// The command line's commands and options, and where each one's values go.
struct CommandLine {
  CLI::App app{Say(Msg::kHelpApp), "veltodb-doctor"};
  bool version = false;
  std::string lang;
  Options options;
  PlanRequest plan_request;
  bool plan_utf8 = false;
  std::string note_text;
  RepairRequest repair_request;
  CLI::App* status = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* backup = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* upgrade = nullptr;
  CLI::App* plan = nullptr;
  CLI::App* note = nullptr;
  CLI::App* repair = nullptr;
};

// How the help is laid out and worded.
void SetUpHelp(CLI::App* app) {
  // A folder such as /data is a folder, not an option, on Windows too (the
  // commands take this setting from the app when they are added).
  app->allow_windows_style_options(false);
  // --lang goes before or after the command.
  app->fallthrough();
  app->footer(HelpFooter());
  // CLI11's own words of the help, in the run's language too; the values
  // are named by what they are (FOLDER, N, SECONDS), not by a C++ type.
  app->option_defaults()->group(Say(Msg::kHelpOptions));
  app->set_help_flag("-h,--help", Say(Msg::kHelpHelp));
  auto formatter = std::make_shared<WideFormatter>();
  app->formatter(formatter);
  formatter->label("Usage", Say(Msg::kHelpUsage));
  formatter->label("Positionals", Say(Msg::kHelpPositionals));
  formatter->label("OPTIONS", Say(Msg::kHelpOptionsWord));
  formatter->label("SUBCOMMAND", Say(Msg::kHelpSubcommandWord));
  formatter->label("REQUIRED", Say(Msg::kHelpRequired));
}

// The options and commands, in the order the help lists them.
void AddCommands(CommandLine* c) {
  CLI::App* app = &c->app;
  app->add_flag("--version", c->version, Say(Msg::kHelpVersion));
  app->add_option("--lang", c->lang, Say(Msg::kHelpLang))
      ->type_name("zh|en")
      ->check(NotAnOption)
      ->check(CLI::IsMember({"zh", "en"}).description(""));
  const std::string folder_help = Say(Msg::kHelpFolder);
  const std::string json_help = Say(Msg::kHelpJson);

  c->status = app->add_subcommand("status", Say(Msg::kHelpStatus));
  c->status->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->status->add_flag("--json", c->options.json, json_help);

  c->verify = app->add_subcommand("verify", Say(Msg::kHelpVerify));
  c->verify->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->verify->add_flag("--rows", c->options.rows, Say(Msg::kHelpRows));
  c->verify->add_flag("--json", c->options.json, json_help);

  c->backup = app->add_subcommand("backup", Say(Msg::kHelpBackup));
  c->backup->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->backup->add_option("--to", c->options.to, Say(Msg::kHelpTo))->type_name("FOLDER")->check(NotAnOption);
  c->backup->add_flag("--json", c->options.json, json_help);

  c->restore = app->add_subcommand("restore", Say(Msg::kHelpRestore));
  c->restore->add_option("BACKUP", c->options.backup, Say(Msg::kHelpBackupFile))->type_name("")->required();
  c->restore->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->restore->add_flag("--force", c->options.force, Say(Msg::kHelpForce));
  c->restore->add_flag("--set", c->options.set, Say(Msg::kHelpSet));
  c->restore->add_flag("--json", c->options.json, json_help);

  c->upgrade = app->add_subcommand("upgrade", Say(Msg::kHelpUpgrade));
  c->upgrade->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->upgrade
      ->add_option("--timeout", c->options.timeout,
                   Say(Msg::kHelpTimeout,
                       {std::to_string(platform::kDefaultTimeLimitSeconds), std::to_string(kShortestTimeout)}))
      ->type_name("SECONDS")
      ->check(NotAnOption)
      ->check(CLI::Validator(NotShorterThanThePause, ""))
      ->check(CLI::Range(1u, 4294967295u).description(""));
  c->upgrade->add_flag("--json", c->options.json, json_help);

  c->plan = app->add_subcommand("plan", Say(Msg::kHelpPlan));
  c->plan->add_option("FOLDER", c->plan_request.folder, folder_help)->type_name("");
  c->plan->add_option("--from", c->plan_request.from, Say(Msg::kHelpFrom))->type_name("N")->check(NotAnOption);
  c->plan->add_flag("--utf8", c->plan_utf8, Say(Msg::kHelpPlanUtf8));
  c->plan->add_flag("--json", c->options.json, json_help);

  c->note = app->add_subcommand("note", Say(Msg::kHelpNote));
  c->note->add_option("TEXT", c->note_text, Say(Msg::kHelpNoteText))->type_name("")->required();
  c->note->add_option("FOLDER", c->options.folder, folder_help)->type_name("");
  c->note->add_flag("--json", c->options.json, json_help);

  c->repair = app->add_subcommand("repair", Say(Msg::kHelpRepair));
  c->repair->add_option("FOLDER", c->repair_request.folder, folder_help)->type_name("");
  c->repair->add_flag("--dry-run", c->repair_request.dry_run, Say(Msg::kHelpDryRun));
  c->repair->add_flag("--utf8", c->repair_request.utf8, Say(Msg::kHelpRepairUtf8));
  c->repair->add_flag("--json", c->repair_request.json, json_help);

  for (CLI::App* sub : app->get_subcommands({})) {
    sub->group(Say(Msg::kHelpSubcommands));
    sub->set_help_flag("-h,--help", Say(Msg::kHelpHelp));
  }
  app->require_subcommand(0, 1);
}

// A command's result as printed, written out (its JSON report, if any, in
// `*report` too); its exit status.
int Written(const Printed& printed, int exit, std::string* out, std::string* err, nlohmann::json* report = nullptr) {
  *out += printed.out;
  *err += printed.err;
  if (report != nullptr && printed.report != nullptr) *report = *printed.report;
  return exit;
}

int RunPlan(CommandLine* c, std::string* out, std::string* err, bool* out_is_bytes) {
  c->plan_request.has_from = c->plan->count("--from") > 0;
  c->plan_request.verdict = c->options.json;
  const PlanResult result = Plan(c->plan_request);
  const Printed printed = c->options.json ? PlanJson(result) : PlanText(result, c->plan_utf8);
  if (out_is_bytes != nullptr) *out_is_bytes = printed.bytes;
  return Written(printed, result.outcome.exit, out, err);
}

// repair, run and its report written, in the folder's record when it wrote
// there; the dry run's script in GBK as the bytes it is.
int RunRepair(const RepairRequest& request, int argc, const char* const* argv, std::string* out, std::string* err,
              bool* out_is_bytes) {
  return Recorded("repair", request.folder, argc, argv, out, err, [&](nlohmann::json* report) {
    const RepairResult result = Repair(request);
    const Printed printed = request.json      ? RepairJson(result)
                            : request.dry_run ? RepairScript(result, request.utf8)
                                              : RepairText(result);
    if (printed.bytes && out_is_bytes != nullptr) *out_is_bytes = true;
    return Written(printed, result.outcome.exit, out, err, report);
  });
}

}  // namespace

int Dispatch(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes,
             std::string* command, std::string* folder, bool* json) {
  refused_as_option = false;
  CommandLine c;
  SetUpHelp(&c.app);
  AddCommands(&c);
  int parsed = kExitOk;
  if (!Parse(&c.app, argc, argv, out, err, &parsed)) return parsed;
  *json = c.options.json || c.repair_request.json;
  for (CLI::App* sub : c.app.get_subcommands()) *command = sub->get_name();
  *folder = c.plan->parsed() ? c.plan_request.folder : c.repair->parsed() ? c.repair_request.folder : c.options.folder;
  if (c.plan->parsed()) return RunPlan(&c, out, err, out_is_bytes);
  if (c.version) {
    *out += VersionText();
    return kExitOk;
  }
  auto record = [&](const char* name, const std::string& where, const std::function<int(nlohmann::json*)>& run) {
    return Recorded(name, where, argc, argv, out, err, run);
  };
  if (c.repair->parsed()) return RunRepair(c.repair_request, argc, argv, out, err, out_is_bytes);
  if (c.status->parsed()) {
    const StatusResult result = Status(c.options);
    return Written(c.options.json ? StatusJson(result) : StatusText(result), result.outcome.exit, out, err);
  }
  if (c.verify->parsed()) {
    const VerifyResult result = Verify(c.options);
    return Written(c.options.json ? VerifyJson(result) : VerifyText(result), result.outcome.exit, out, err);
  }
  if (c.backup->parsed()) {
    return record("backup", c.options.folder, [&](nlohmann::json* report) {
      const BackupReport r = Backup(c.options);
      return Written(c.options.json ? BackupJson(r) : BackupText(r), r.outcome.exit, out, err, report);
    });
  }
  if (c.restore->parsed()) {
    return record("restore", c.options.folder, [&](nlohmann::json* report) {
      const RestoreReport r = Restore(c.options);
      return Written(c.options.json ? RestoreJson(r) : RestoreText(r), r.outcome.exit, out, err, report);
    });
  }
  if (c.upgrade->parsed()) {
    return record("upgrade", c.options.folder, [&](nlohmann::json* report) {
      const UpgradeResult r = Upgrade(c.options);
      return Written(c.options.json ? UpgradeJson(r) : UpgradeText(r), r.outcome.exit, out, err, report);
    });
  }
  if (c.note->parsed()) {
    const NoteResult r = Note(c.options, c.note_text);
    return Written(c.options.json ? NoteJson(r) : NoteText(r), r.outcome.exit, out, err);
  }
  *out += Fit(c.app.help());
  return kExitOk;
}

}  // namespace

}  // namespace doctor
