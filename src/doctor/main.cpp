// veltodb-doctor: looks at, checks, previews and backs up the client's
// database files, the answers that the upgrade's fixed report cannot give.
#include <cstdio>
#include <string>

#include "doctor/cli.h"

int main(int argc, char** argv) {
  std::string out, err;
  int status = doctor::Main(argc, argv, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
