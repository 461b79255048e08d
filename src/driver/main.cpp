// veltodb-upgrade: brings the client's database files in the current folder
// up to the schema the client expects.
#include <cstdio>
#include <string>

#include "runner/console.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "veltodb.h"

int main(int argc, char** argv) {
  // A console closed under the run (`veltodb-upgrade | head -c 10`, a
  // closed window's pipe) must not stop it midway: output that cannot be
  // written is dropped and the run finishes.
  platform::IgnoreBrokenPipes();
  // A request for the usage is answered before the provider is loaded: no
  // file is opened or made, and a folder without the provider gets it too.
  if (driver::AsksForUsage(argc, argv)) {
    runner::StdoutConsole console;
    const std::string usage = driver::UsageText();
    console.Write(usage.data(), usage.size());
    return 0;
  }
  std::string error, provider;
  void* symbol = platform::LoadSymbol(VELTODB_LIBRARY_NAME, VELTODB_FACTORY_NAME, &error, &provider);
  if (symbol == nullptr) {
    std::fprintf(stderr, "veltodb-upgrade: %s\n", error.c_str());
    return 1;
  }
  CreateVeltoDBFn create = reinterpret_cast<CreateVeltoDBFn>(symbol);
  runner::StdoutConsole console;
  int status = driver::Run(
      argc, argv, [create] { return create(); }, console, platform::SleepMilliseconds, &error);
  // The factory's failure, named by the full path of the provider it came
  // from, as a failure to load names it.
  if (status != 0) std::fprintf(stderr, "veltodb-upgrade: %s: %s\n", provider.c_str(), error.c_str());
  return status;
}
