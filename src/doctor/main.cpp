// veltodb-doctor: looks at, checks, previews and backs up the client's
// database files, the answers that the upgrade's fixed report cannot give.
// The doctor includes every layer but the run (src/driver): it works out
// what a run does from the ladders' own tables.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doctor/cli.h"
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
  std::string out, err;
  bool out_is_bytes = false;
  int status = doctor::Main(static_cast<int>(args.size()), pointers.data(), &out, &err, &out_is_bytes);
  errno = 0;
  bool written = true;
  if (out_is_bytes) {
    written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    written = std::fflush(stdout) == 0 && written;
  } else {
    written = platform::WriteUtf8(stdout, out);
  }
  if (!written) {
    int why = errno;
    err += std::string("veltodb-doctor: standard output: cannot write the report") +
           (why != 0 ? std::string(": ") + std::strerror(why) : std::string()) + "\n";
    status = doctor::kExitCannotCheck;
  }
  platform::WriteUtf8(stderr, err);
  return status;
}
