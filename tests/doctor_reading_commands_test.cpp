// status and verify as results and their printers: what the command line
// writes is what the printers give, and the JSON comes out of them whole,
// the folder's verdict in it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "doctor/commands/status.h"
#include "doctor/commands/verify.h"
#include "doctor/report/status.h"
#include "doctor/report/verify.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"

using nlohmann::json;
using testing_support::BuildAtVersion;
using testing_support::Db;
using testing_support::Doctor;
using testing_support::TempDir;

namespace {

// `out` parsed, without what another program on the machine changes
// between two looks (the disk's free space).
json Steady(const std::string& out) {
  json j = json::parse(out, nullptr, false);
  if (!j.is_object() || !j.contains("databases")) return j;
  for (json& d : j["databases"]) d.erase("free_space");
  return j;
}

struct Folder {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // gives the folder to look at
  const char* code;                                 // the folder's verdict
};

TEST(DoctorReadingCommands, TheirJsonIsWholeAsPrintedWithTheFoldersVerdict) {
  const Folder folders[] = {
      {"at version 40",
       [](const TempDir& d) {
         EXPECT_TRUE(BuildAtVersion(d.File("veltodb.dat"), 40));
         return d.path();
       },
       "needs-upgrade"},
      {"a table gone",
       [](const TempDir& d) {
         EXPECT_TRUE(BuildAtVersion(d.File("veltodb.dat"), 40));
         Db(d.File("veltodb.dat")).Exec("drop table INSTRUMENTGROUP");
         return d.path();
       },
       "damaged"},
      {"no database", [](const TempDir& d) { return d.path(); }, "new"},
      {"a file, not a folder", [](const TempDir& d) { return d.File("nothing-here"); }, "bad-usage"},
  };
  for (const Folder& f : folders) {
    for (const std::string command : {"status", "verify"}) {
      SCOPED_TRACE(command + " of a folder " + f.what);
      TempDir dir;
      doctor::Options options;
      options.folder = f.make(dir);
      options.json = true;
      const auto run = Doctor({command, options.folder, "--json"});
      const doctor::Printed printed = command == "status" ? doctor::StatusJson(doctor::Status(options))
                                                          : doctor::VerifyJson(doctor::Verify(options));
      // Nothing added on the way out: no second verdict, no key.
      EXPECT_EQ(Steady(run.out), Steady(printed.out));
      EXPECT_EQ(run.err, printed.err);
      const json j = run.Json();
      EXPECT_EQ(command, j.value("command", ""));
      EXPECT_EQ(options.folder, j.value("folder", ""));
      EXPECT_EQ(run.status, j.value("exit", -1));
      ASSERT_TRUE(j.contains("verdict")) << run.out;
      EXPECT_EQ(f.code, j["verdict"].value("code", "")) << run.out;
    }
  }
}

}  // namespace
