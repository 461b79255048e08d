// veltodb-doctor: looks at, checks, previews and backs up the client's
// database files, the answers that the upgrade's fixed report cannot give.
// The doctor includes every layer but the run (src/driver): it works out
// what a run does from the ladders' own tables.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doctor/cli/cli.h"
#include "doctor/report/progress.h"
#include "doctor/report/messages.h"
#include "platform/platform.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A closed pipe is a failed write, reported below, never the end of the
  // process.
  platform::IgnoreBrokenPipes();
  // The arguments as typed (on Windows from the wide command line: a
  // folder named in any language, whatever the code page), in UTF-8.
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  std::vector<const char*> pointers;
  pointers.reserve(args.size() + 1);
  for (const std::string& a : args) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  // Chinese where the report is read only when it can be shown there:
  // a file or a pipe on Windows takes the console's code page, and one
  // without Chinese gets the English texts, with a word of why.
  std::string note;
  bool english_only = false;
  const int argn = static_cast<int>(args.size());
  // JSON is UTF-8 whatever the console: its texts keep the run's language.
  bool json = false;
  for (const std::string& a : args) json = json || a == "--json";
  if (!json && doctor::ChooseLanguage(argn, pointers.data()) == doctor::Language::kChinese) {
    std::string chinese;
    for (size_t i = 0; i < doctor::kMessageCount; i++) chinese += doctor::kMessages[i].chinese;
    for (std::FILE* stream : {stdout, stderr}) {
      if (english_only || platform::CanShow(stream, chinese)) continue;
      english_only = true;
      note = "veltodb-doctor: code page " + std::to_string(platform::ReadingCodePage(stream)) + " of standard " +
             (stream == stdout ? "output" : "error") + " cannot show Chinese: the texts are in English\n";
    }
  }
  // Long work shows its progress where a person watches it: a terminal,
  // with no JSON to keep clean.
  // VELTODB_DOCTOR_PROGRESS_DELAY_MS: how long work runs before its line
  // shows (1000 ms unless set).
  if (!json) {
    const char* delay = std::getenv("VELTODB_DOCTOR_PROGRESS_DELAY_MS");
    doctor::ShowProgress(delay != nullptr && *delay != '\0' ? std::atoi(delay) : 1000);
  }
  std::string out, err;
  bool out_is_bytes = false;
  int status = doctor::Main(argn, pointers.data(), &out, &err, &out_is_bytes, english_only);
  errno = 0;
  bool written = true;
  if (out_is_bytes) {
    written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    written = std::fflush(stdout) == 0 && written;
  } else if (!out.empty() && out[0] == '{') {
    // JSON is for programs: UTF-8, always.
    written = platform::WriteUtf8(stdout, out);
  } else {
    written = platform::WriteForReading(stdout, out);
  }
  if (!written) {
    int why = errno;
    err += "veltodb-doctor: " + doctor::Say(doctor::Msg::kCannotWriteReport) +
           (why != 0 ? std::string(": ") + std::strerror(why) : std::string()) + "\n";
    status = doctor::kExitCannotCheck;
  }
  platform::WriteForReading(stderr, note + err);
  return status;
}
