// veltodb-doctor: looks at, checks, previews and backs up the client's
// database files, the answers that the upgrade's fixed report cannot give.
#include <cstdio>
#include <string>

#include "doctor/cli.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  std::string out, err;
  bool out_is_bytes = false;
  int status = doctor::Main(argc, argv, &out, &err, &out_is_bytes);
  if (out_is_bytes) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  } else {
    platform::WriteUtf8(stdout, out);
  }
  platform::WriteUtf8(stderr, err);
  return status;
}
