// veltodb-doctor upgrade, end to end with the built programs: the doctor
// starts the real veltodb-upgrade from its own folder in the client's
// folder.  What it refuses, what a clean run, a run that damages the file,
// a stopped run and a full disk leave, and what it reports of each.  Also
// restore killed at each of its syncs, writes and renames.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ladder/ladder.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/marker.h"
#include "support/paths.h"
#include "support/seed.h"
#include "support/snapshot.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/process.h"
#else
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/process.h"
#endif

using nlohmann::json;
using testing_support::Db;
using testing_support::ExeResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::DatabaseBytes;
using testing_support::FrozenDatabase;

namespace {

namespace fs = std::filesystem;

// The built doctor on `args`, run from a folder of its own (its output
// files must not land in the client's folder).
ExeResult Doctor(const std::vector<std::string>& args, const std::string& exe = testing_support::kDoctorExe) {
  TempDir cwd;
  return testing_support::RunExecutable(cwd.path(), args, exe);
}

json Parse(const ExeResult& r) {
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << r.out << r.err;
  return j.is_discarded() ? json::object() : j;
}

// An arbitrage database at version 0 with its two foreign tables.
std::string ArbitrageAtZero() {
  return DatabaseBytes([](Db& db) {
    db.Exec(
        "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,0);"
        "create table ArLegOrder(id integer); create table arorder(id integer);");
  });
}

// Two database files hold the same pages: the backup API, which backup
// and restore copy through, rewrites only SQLite's counters in the header
// (the change counter, the schema cookie, the version that wrote it).
void ExpectSamePages(const std::string& expected, const std::string& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); i++) {
    bool counter = (i >= 24 && i < 28) || (i >= 40 && i < 44) || (i >= 92 && i < 100);
    if (!counter && expected[i] != actual[i]) {
      ADD_FAILURE() << "byte " << i << " differs";
      return;
    }
  }
}

std::string StoredVersion(const std::string& path) { return Db(path).Value("select dbversion from verinfo"); }

const json& Entry(const json& report, const std::string& name) {
  static const json none = json::object();
  for (const json& d : report["databases"]) {
    if (d["name"] == name) return d;
  }
  ADD_FAILURE() << name << " not in the report";
  return none;
}

// ---------------------------------------------------------------- runs

struct Story {
  const char* name;
  std::function<void(const TempDir&)> make;
  int exit;
  const char* verdict;       // the folder's verdict after it all
  bool zero;                 // the run was given 0
  const char* config_state;  // what the run left of veltodb.dat
  bool restored;
  std::function<void(const TempDir&, const json&, const std::string& before)> check;
};

const std::string kTarget = std::to_string(ladder::kSchemaVersion);

TEST(DoctorUpgrade, EachFolderIsUpgradedOrPutBackAndTheReportSaysWhich) {
  const Story stories[] = {
      {"a frozen version 30 with an arbitrage file at 0",
       [](const TempDir& d) {
         WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
         WriteFile(d.File("NewArbitrage.dat"), ArbitrageAtZero());
       },
       0, "current", false, "after", false,
       [](const TempDir& d, const json& j, const std::string&) {
         EXPECT_EQ(kTarget, StoredVersion(d.File("veltodb.dat")));
         const json& config = Entry(j, "veltodb.dat");
         EXPECT_EQ(30, config["before"]["version"]);
         EXPECT_EQ(ladder::kSchemaVersion, config["after"]["version"]);
         const json& arb = Entry(j, "NewArbitrage.dat");
         EXPECT_EQ(0, arb["before"]["version"]);
         EXPECT_EQ(6, arb["after"]["version"]);
         EXPECT_EQ("after", arb["state"]);
         // Both backed up, each a database at the version it had.
         EXPECT_EQ("30", StoredVersion(config["backup"].get<std::string>()));
         EXPECT_EQ("0", Db(arb["backup"].get<std::string>()).Value("select ver from verInfo"));
         EXPECT_EQ(json::array(), j["run"]["failures"]);
         EXPECT_EQ(0, Doctor({"verify", d.path(), "--rows"}).status);
       }},
      {"a new folder", [](const TempDir&) {}, 0, "current", true, "after", false,
       [](const TempDir& d, const json& j, const std::string&) {
         EXPECT_TRUE(Entry(j, "veltodb.dat")["backup"].is_null());
         EXPECT_EQ(kTarget, StoredVersion(d.File("veltodb.dat")));
         // The one failure every new file reports, converted to UTF-8.
         EXPECT_EQ(json({"Execute Sql fail -[alter table lossprofitorder add accountid varchar(30)]."}),
                   j["run"]["failures"]);
       }},
      {"an empty veltodb.dat, as a first run stopped early leaves it",
       [](const TempDir& d) { WriteFile(d.File("veltodb.dat"), ""); }, 0, "current", true, "after", false, nullptr},
      {"the version before the last, whose stamp a trigger of the user's refuses: the run keeps nothing",
       [](const TempDir& d) {
         testing_support::BuildAtVersion(d.File("veltodb.dat"), ladder::kSchemaVersion - 1);
         Db(d.File("veltodb.dat"))
             .Exec("create trigger keep before update on verinfo begin select raise(abort, 'kept'); end;");
       },
       4, "needs-upgrade", false, "before", false,
       [](const TempDir& d, const json& j, const std::string& before) {
         ExpectSamePages(before, ReadFile(d.File("veltodb.dat")));
         // The stamp's failure runs on from the version line on the console.
         EXPECT_EQ(json({"Save db version fail."}), j["run"]["failures"]);
       }},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    TempDir dir;
    story.make(dir);
    const std::string before = ReadFile(dir.File("veltodb.dat"));
    ExeResult r = Doctor({"upgrade", dir.path(), "--json"});
    EXPECT_EQ(story.exit, r.status) << r.out << r.err;
    json j = Parse(r);
    EXPECT_EQ(story.exit, j["exit"]);
    EXPECT_EQ(story.verdict, j["verdict"]["code"]) << r.out;
    EXPECT_EQ(story.zero ? json({"0"}) : json::array(), j["run"]["arguments"]);
    EXPECT_EQ(0, j["run"]["exit_status"]);
    EXPECT_EQ(story.config_state, Entry(j, "veltodb.dat")["state"]);
    EXPECT_EQ(story.restored, j["restored"]);
    EXPECT_EQ(story.exit == 0, r.err.empty()) << r.err;
    if (story.check) story.check(dir, j, before);
  }
}

// A trigger of the user's that deletes each new row of LISTCOLUMNS: the run
// completes and stamps the file, its default rows missing.
constexpr char kEatsNewRows[] =
    "create trigger eats after insert on LISTCOLUMNS begin delete from LISTCOLUMNS where rowid=new.rowid; end;";

#if !defined(_WIN32)
// A folder of its own on another file system than the test's folders (in
// /dev/shm), removed with this object; `skip` says why there is none.
struct OtherFileSystem {
  std::string path, skip;
  explicit OtherFileSystem(const TempDir& near) {
    struct stat shm, here;
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) {
      skip = "no /dev/shm here";
    } else if (stat(near.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
      skip = "/dev/shm is on the same file system as " + near.path();
    } else {
      char name[] = "/dev/shm/vu-link-XXXXXX";
      if (mkdtemp(name) != nullptr)
        path = name;
      else
        skip = std::string("cannot make a folder in /dev/shm: ") + strerror(errno);
    }
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Every file in `folder` whose name holds `part`.
std::vector<std::string> NamesWith(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// veltodb.dat a symbolic link to a file on another file system: the run
// damages it, and its backup is put back where the file lives (a rename
// cannot cross file systems); the link stays a link.  restore, likewise.
TEST(DoctorUpgrade, AFileLinkedFromAnotherFileSystemIsPutBackWhereItLives) {
  TempDir dir;
  OtherFileSystem other(dir);
  if (other.path.empty()) GTEST_SKIP() << other.skip;
  const std::string target = other.path + "/veltodb.dat";
  WriteFile(target, FrozenDatabase(30));
  Db(target).Exec(kEatsNewRows);
  fs::create_symlink(target, dir.File("veltodb.dat"));
  const std::string before = ReadFile(target);

  ExeResult r = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  json j = Parse(r);
  EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
  EXPECT_TRUE(j["restored"].get<bool>()) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.File("veltodb.dat")));
  EXPECT_EQ("30", StoredVersion(target));
  ExpectSamePages(before, ReadFile(target));
  EXPECT_EQ(std::vector<std::string>(), NamesWith(other.path, ".restoring."));
  EXPECT_EQ(std::vector<std::string>(), NamesWith(dir.path(), ".restoring."));

  // restore over the same link, with the file changed since its backup.
  const std::string backup = Entry(j, "veltodb.dat")["backup"];
  const std::string lists = Db(target).Value("select count(*) from lists");
  Db(target).Exec("delete from lists");
  ExeResult restore = Doctor({"restore", backup, dir.path(), "--force", "--json"});
  EXPECT_EQ(0, restore.status) << restore.out << restore.err;
  EXPECT_TRUE(fs::is_symlink(dir.File("veltodb.dat")));
  EXPECT_EQ(lists, Db(target).Value("select count(*) from lists"));
  EXPECT_EQ(std::vector<std::string>(), NamesWith(other.path, ".restoring."));
}

const char kStrace[] = "/usr/bin/strace";

// The built doctor's `upgrade FOLDER --json` under strace, tracing the
// system call `call` into the file `log` and, unless `inject` is "", the
// fault it names ("inject=...").
ExeResult Traced(const std::string& folder, const std::string& log, const std::string& call,
                 const std::string& inject) {
  std::vector<std::string> args = {"-f", "-qq", "-o", log, "-e", "trace=" + call};
  if (!inject.empty()) args.insert(args.end(), {"-e", inject});
  args.insert(args.end(), {testing_support::kDoctorExe, "upgrade", folder, "--json", "--lang", "en"});
  TempDir cwd;
  // A leak check cannot stop a traced process to look (ptrace is strace's).
  return testing_support::RunExecutable(cwd.path(), args, kStrace, {"ASAN_OPTIONS=detect_leaks=0"});
}

// Which call of `call` in strace's `log` holds `needle`, counted in the
// process that made the first of them (strace counts each process's calls
// apart); 0 when none does.
int NthCall(const std::string& log, const std::string& call, const std::string& needle) {
  std::istringstream lines(ReadFile(log));
  std::string line;
  std::string pid;
  int nth = 0;
  while (std::getline(lines, line)) {
    if (line.find(" " + call + "(") == std::string::npos) continue;
    const std::string by = line.substr(0, line.find(' '));
    if (pid.empty()) pid = by;
    if (by != pid) continue;
    nth++;
    if (line.find(needle) != std::string::npos) return nth;
  }
  return 0;
}

// A folder as strace finds it when one system call of the doctor's own
// fails: a first run, traced, says which call it is; a second run of a
// folder made alike has that call fail.
struct Fault {
  const char* name;
  const char* call;    // the system call
  std::string needle;  // what its line holds, "FOLDER" standing for the folder
  const char* error;   // the error it fails with
  int exit;
  std::function<void(const TempDir&, const ExeResult&, const json&)> check;
};

std::string InFolder(std::string needle, const TempDir& d) {
  const size_t at = needle.find("FOLDER");
  if (at != std::string::npos) needle.replace(at, 6, d.path());
  return needle;
}

// Faults of the system under a run, by strace: the put-back's rename (the
// run damaged the file), the check that the run can enter the folder, the
// run's own entering of it.
TEST(DoctorUpgrade, AFailingSystemCallIsReportedAndNeverEndsCurrent) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "no " << kStrace << " here";
  auto damaging = [](const TempDir& d) {
    WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
    Db(d.File("veltodb.dat")).Exec(kEatsNewRows);
  };
  auto frozen = [](const TempDir& d) { WriteFile(d.File("veltodb.dat"), FrozenDatabase(30)); };
  struct Case {
    Fault fault;
    std::function<void(const TempDir&)> make;
  };
  const Case cases[] = {
      {{"the rename that puts the backup back", "rename", ", \"FOLDER/veltodb.dat\")", "EIO", 4,
        [](const TempDir& d, const ExeResult& r, const json& j) {
          // Not current over the file the run damaged: its backup is to be restored.
          EXPECT_NE(std::string::npos, r.err.find("Input/output error")) << r.err;
          EXPECT_FALSE(j["restored"].get<bool>()) << r.out;
          EXPECT_EQ("damaged", j["verdict"]["code"]) << r.out;
          EXPECT_EQ("restore the backup taken before the run", j["verdict"]["action"]);
          EXPECT_EQ(Entry(j, "veltodb.dat")["backup"], j["verdict"]["backup"]) << r.out;
          EXPECT_EQ(kTarget, StoredVersion(d.File("veltodb.dat")));
        }},
       damaging},
      {{"the check that the run can enter the folder", "access", "(\"FOLDER\", X_OK)", "EACCES", 2,
        [](const TempDir& d, const ExeResult& r, const json& j) {
          EXPECT_EQ("veltodb-doctor: " + d.path() +
                        ": no run can work in this folder (Permission denied); nothing was changed\n",
                    r.err);
          EXPECT_EQ("bad-usage", j["verdict"]["code"]) << r.out;
          EXPECT_EQ(std::vector<std::string>{d.File("veltodb.dat")}, NamesWith(d.path(), "veltodb"));
          EXPECT_EQ("30", StoredVersion(d.File("veltodb.dat")));
        }},
       frozen},
      {{"the run's entering of the folder", "chdir", "(\"FOLDER\")", "EACCES", 4,
        [](const TempDir& d, const ExeResult& r, const json& j) {
          EXPECT_NE(std::string::npos, r.err.find("cannot be started: its working folder cannot be set "
                                                  "(Permission denied)"))
              << r.err;
          EXPECT_FALSE(j["run"]["started"].get<bool>()) << r.out;
          EXPECT_EQ("before", Entry(j, "veltodb.dat")["state"]);
          EXPECT_EQ("30", StoredVersion(d.File("veltodb.dat")));
        }},
       frozen},
  };
  for (const Case& c : cases) {
    const Fault& f = c.fault;
    SCOPED_TRACE(f.name);
    TempDir first, logs;
    c.make(first);
    ExeResult plain = Traced(first.path(), logs.File("first"), f.call, "");
    if (plain.status < 0 || plain.status > 4) GTEST_SKIP() << "strace cannot run the doctor here: " << plain.err;
    const int nth = NthCall(logs.File("first"), f.call, InFolder(f.needle, first));
    ASSERT_NE(0, nth) << ReadFile(logs.File("first"));

    TempDir dir;
    c.make(dir);
    const std::string inject = std::string("inject=") + f.call + ":error=" + f.error + ":when=" + std::to_string(nth);
    ExeResult r = Traced(dir.path(), logs.File("second"), f.call, inject);
    EXPECT_EQ(f.exit, r.status) << r.out << r.err;
    json j = Parse(r);
    EXPECT_EQ(f.exit, j["exit"]);
    f.check(dir, r, j);
  }
}
#endif

// A user's own table of a step's name: a run's statements would fail on it
// and the stamp would go over them.  The clash is seen before any run:
// refused, nothing written, and the advice is support, not another run.
TEST(DoctorUpgrade, AClashIsFoundBeforeTheRunAndHandedToSupport) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  Db(dir.File("veltodb.dat"))
      .Exec("create table ArbitrageAddTick(mine integer); insert into ArbitrageAddTick values(7);");
  const std::string before = ReadFile(dir.File("veltodb.dat"));
  ExeResult r = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(2, r.status) << r.out << r.err;
  json j = Parse(r);
  EXPECT_EQ("upgrade", j["command"]);
  EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
  EXPECT_EQ("hand the folder to support", j["verdict"]["action"]);
  EXPECT_NE(std::string::npos, j["verdict"]["text"].get<std::string>().find("ArbitrageAddTick.LegIndex")) << r.out;
  ExpectSamePages(before, ReadFile(dir.File("veltodb.dat")));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".bak")) << e.path();
  ExeResult plan = Doctor({"plan", dir.path(), "--utf8"});
  EXPECT_NE(std::string::npos, plan.out.find("in another shape than its ladder makes")) << plan.out;
}

// The text report of a clean run, and a current folder: nothing is run,
// backed up or changed.
TEST(DoctorUpgrade, ACurrentFolderRunsNothing) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  ExeResult first = Doctor({"upgrade", dir.path()});
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_NE(std::string::npos, first.out.find("  before:           version 30, needs-upgrade\n")) << first.out;
  EXPECT_NE(std::string::npos, first.out.find("Run: ")) << first.out;
  EXPECT_NE(std::string::npos, first.out.find("Verdict: current: veltodb.dat is current\n")) << first.out;

  testing_support::Snapshot before = testing_support::Take(dir.path());
  ExeResult again = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(0, again.status) << again.err;
  json j = Parse(again);
  EXPECT_TRUE(j["run"].is_null());
  EXPECT_EQ("current", j["before"]["code"]);
  EXPECT_EQ("current", j["verdict"]["code"]);
  EXPECT_NE(std::string::npos, Doctor({"upgrade", dir.path()}).out.find("Nothing to run: the folder is current\n"));
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
}

// What a run cannot mend is refused with one line, exit 2, and the folder
// as it was: nothing backed up, nothing run.  Damage already there before
// a run and an earlier build's interrupted upgrade among it: the refusal
// gives the action status gives (repair, or the restore of a backup from
// before), never a run and a put-back of a backup of the damaged file.
TEST(DoctorUpgrade, RefusesWhatARunCannotMendAndChangesNothing) {
  struct Refusal {
    const char* code;
    std::function<void(const TempDir&)> make;
    const char* action = nullptr;  // the action the refusal gives, when the case is about it
  };
  const Refusal refusals[] = {
    {"damaged",
     [](const TempDir& d) {
       testing_support::BuildAtVersion(d.File("veltodb.dat"), 40);
       Db(d.File("veltodb.dat")).Exec("alter table COOKIEDATA drop column brokenid;");
     },
     "run veltodb-doctor repair"},
    {"damaged",
     [](const TempDir& d) {
       testing_support::BuildAtVersion(d.File("veltodb.dat"), 40);
       Db(d.File("veltodb.dat")).Exec("drop table COOKIEDATA; create table COOKIEDATA(mine integer);");
     },
     // No backup beside it: none is named.
     "restore a backup of veltodb.dat kept elsewhere (veltodb-doctor restore BACKUP --force); with none, hand the "
     "folder to support"},
    {"damaged",
     [](const TempDir& d) {
       // A client from before the version table (steps 0 to 4, no VERINFO).
       EXPECT_FALSE(testing_support::BuildAtVersion(d.File("veltodb.dat"), 5));
     },
     "run veltodb-doctor repair"},
    {"interrupted",
     [](const TempDir& d) {
       testing_support::BuildAtVersion(d.File("veltodb.dat"), 40);
       WriteFile(testing_support::MarkerPath(d.File("veltodb.dat")), testing_support::MarkerOfAKilledRun());
     },
     "restore a backup of veltodb.dat kept elsewhere (veltodb-doctor restore BACKUP --force), then run "
     "veltodb-upgrade; with none, hand the folder to support"},
    {"newer-than-tool",
     [](const TempDir& d) {
       WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion + 4));
     }},
    {"unreadable", [](const TempDir& d) { WriteFile(d.File("veltodb.dat"), std::string(4096, 'x')); }},
    {"unreadable",
     [](const TempDir& d) {
       WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
       WriteFile(d.File("NewArbitrage.dat"), "not a database, but the client's arbitrage file");
     }},
#if !defined(_WIN32)
    {"read-only",
     [](const TempDir& d) {
       WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
       fs::permissions(d.File("veltodb.dat"), fs::perms::owner_read | fs::perms::group_read);
     }},
#endif
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.code);
    TempDir dir;
    refusal.make(dir);
    testing_support::Snapshot before = testing_support::Take(dir.path());
    ExeResult text = Doctor({"upgrade", dir.path()});
    EXPECT_EQ(2, text.status);
    EXPECT_EQ("", text.out);
    EXPECT_NE(std::string::npos, text.err.find(std::string(": not upgraded: ") + refusal.code + ": ")) << text.err;
    EXPECT_EQ(1, std::count(text.err.begin(), text.err.end(), '\n')) << text.err;
    if (refusal.action != nullptr) {
      EXPECT_NE(std::string::npos, text.err.find(refusal.action)) << text.err;
      ExeResult status = Doctor({"status", dir.path(), "--json"});
      EXPECT_EQ(refusal.code, Parse(status)["verdict"]["code"]) << status.out;
      EXPECT_EQ(refusal.action, Parse(status)["verdict"]["action"]) << status.out;
    }
    ExeResult j = Doctor({"upgrade", dir.path(), "--json"});
    EXPECT_EQ(2, j.status);
    json report = Parse(j);
    EXPECT_EQ("upgrade", report["command"]);
    EXPECT_EQ(text.err.substr(0, text.err.size() - 1), report["error"]);
    testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  }

  // Held by the client: refused without waiting for it.
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  testing_support::Holder holder(dir.File("veltodb.dat"));
  ASSERT_TRUE(holder.holding());
  ExeResult held = Doctor({"upgrade", dir.path()});
  EXPECT_EQ(2, held.status);
  EXPECT_NE(std::string::npos, held.err.find(": not upgraded: held: ")) << held.err;
  holder.Release();
  EXPECT_EQ("30", StoredVersion(dir.File("veltodb.dat")));
}

// The backup's copy of a file a run would change is taken while the look
// checks its pages: when they are damaged, the copy begun beside the file
// is gone again and the folder is as it was.  An undamaged file of the
// same kind is backed up from that copy: the very bytes of the file.
TEST(DoctorUpgrade, TheCopyTakenWhileTheLookChecksIsKeptOnlyForARun) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  const std::string intact = ReadFile(dir.File("veltodb.dat"));
  std::string bytes = intact;
  const int page =
      std::stoi(Db(dir.File("veltodb.dat")).Value("select rootpage from sqlite_master where name='CONFIGITEMS'"));
  for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = 0;
  WriteFile(dir.File("veltodb.dat"), bytes);
  testing_support::Snapshot before = testing_support::Take(dir.path());
  ExeResult refused = Doctor({"upgrade", dir.path()});
  EXPECT_EQ(2, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find(": not upgraded: damaged: ")) << refused.err;
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));

  WriteFile(dir.File("veltodb.dat"), intact);
  ExeResult done = Doctor({"upgrade", dir.path(), "--json"});
  ASSERT_EQ(0, done.status) << done.err;
  const std::string backup = Entry(Parse(done), "veltodb.dat")["backup"].get<std::string>();
  EXPECT_TRUE(ReadFile(backup) == intact) << "the backup is not the file's bytes";
  ExeResult restored = Doctor({"restore", backup, dir.path(), "--force"});
  EXPECT_EQ(0, restored.status) << restored.err;
  // Put back page for page; the header's counters are restore's own.
  const std::string back = ReadFile(dir.File("veltodb.dat"));
  EXPECT_TRUE(back.size() == intact.size() && back.compare(100, std::string::npos, intact, 100) == 0);
}

// The upgrade is the one beside the doctor, never one on PATH or in the
// client's folder; one that cannot be started, or that ends with an error
// of its own, is exit 4 with the files as before the run.
TEST(DoctorUpgrade, RunsOnlyTheUpgradeBesideItAndSaysWhenItCannot) {
#if defined(_WIN32)
  const std::string exe = ".exe";
#else
  const std::string exe;
#endif
  TempDir alone;  // a doctor without veltodb-upgrade beside it
  fs::copy_file(testing_support::kDoctorExe, alone.File("veltodb-doctor" + exe));
  TempDir client;
  WriteFile(client.File("veltodb.dat"), FrozenDatabase(30));
  // A veltodb-upgrade in the client's folder, which must not be run.
  fs::copy_file(testing_support::kUpgradeExe, client.File("veltodb-upgrade" + exe));
  fs::copy_file(testing_support::kProviderLib, client.File("veltodb.dll"));
  ExeResult r = Doctor({"upgrade", client.path(), "--json"}, alone.File("veltodb-doctor" + exe));
  EXPECT_EQ(4, r.status) << r.out;
  json j = Parse(r);
  EXPECT_FALSE(j["run"]["started"].get<bool>());
  EXPECT_EQ("before", Entry(j, "veltodb.dat")["state"]);
  EXPECT_NE(std::string::npos, r.err.find("veltodb-upgrade" + exe + ": cannot be started: no such file")) << r.err;
  // Told in the run's language (on Windows, a pipe takes the console's code
  // page, which here cannot show Chinese: that run is English).
  r = Doctor({"upgrade", client.path(), "--lang", "zh"}, alone.File("veltodb-doctor" + exe));
#if defined(_WIN32)
  EXPECT_NE(std::string::npos, r.out.find("(no argument): cannot be started: no such file")) << r.out;
#else
  EXPECT_NE(std::string::npos, r.out.find(u8"（不带参数）：无法启动：没有这个文件\n")) << r.out;
#endif
  EXPECT_EQ("30", StoredVersion(client.File("veltodb.dat")));

  // Beside it, but without its provider: it exits 1 with its own line.
  fs::copy_file(testing_support::kUpgradeExe, alone.File("veltodb-upgrade" + exe));
  r = Doctor({"upgrade", client.path(), "--json"}, alone.File("veltodb-doctor" + exe));
  EXPECT_EQ(4, r.status) << r.out;
  j = Parse(r);
  EXPECT_EQ(1, j["run"]["exit_status"]);
  EXPECT_NE(std::string::npos, j["run"]["output"].get<std::string>().find("cannot load veltodb.dll")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("exited with status 1: veltodb.dat as before the run")) << r.err;
  EXPECT_EQ("30", StoredVersion(client.File("veltodb.dat")));
}

#if defined(_WIN32)

// Ends the process named `exe` whose parent is `parent`, once it runs;
// false when none came within `seconds`.
bool KillChildOnce(DWORD parent, const wchar_t* exe, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      PROCESSENTRY32W entry{};
      entry.dwSize = sizeof entry;
      DWORD found = 0;
      for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exe) == 0) found = entry.th32ProcessID;
      }
      CloseHandle(snapshot);
      if (found != 0) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, found);
        if (process == nullptr) return false;
        BOOL ended = TerminateProcess(process, 137);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        return ended != FALSE;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The upgrade the doctor started, ended from outside at random moments of
// its run (its statements, its pause): exit 4, each file as before the run
// or as after it, and the next upgrade finishes the work.
TEST(DoctorUpgrade, TheRunEndedFromOutsideIsExit4WithEachFileAsBeforeOrAfter) {
  const unsigned seed = testing_support::TestSeed();
  SCOPED_TRACE(testing_support::SeedTrace(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
    WriteFile(dir.File("NewArbitrage.dat"), ArbitrageAtZero());
    TempDir cwd;
    testing_support::Child::Options options;
    options.cwd = cwd.path();
    options.exe = testing_support::kDoctorExe;
    options.args = {"upgrade", dir.path(), "--json"};
    options.out = testing_support::Child::Output::kPipe;
    testing_support::Child doctor(options);
    ASSERT_TRUE(doctor.started());
    std::this_thread::sleep_for(std::chrono::duration<double>(std::uniform_real_distribution<double>(0.0, 2.0)(rng)));
    ASSERT_TRUE(KillChildOnce(doctor.id(), L"veltodb-upgrade.exe", 20.0));
    std::string out = doctor.ReadThenClose(1 << 20);
    EXPECT_EQ(4, doctor.Wait()) << out;
    json j = json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    EXPECT_EQ(137, j["run"]["exit_status"]);
    for (const char* name : {"veltodb.dat", "NewArbitrage.dat"}) {
      const json& e = Entry(j, name);
      ASSERT_TRUE(e["state"] == "before" || e["state"] == "after") << e.dump();
      Db db(dir.File(name));
      EXPECT_EQ("ok", db.Value("PRAGMA integrity_check"));
      const char* query =
          std::string(name) == "veltodb.dat" ? "select dbversion from verinfo" : "select ver from verInfo where idx=0";
      EXPECT_EQ(e["state"] == "before" ? e["before"]["version"] : e["after"]["version"], std::stoi(db.Value(query)));
    }
    ExeResult again = Doctor({"upgrade", dir.path()});
    EXPECT_EQ(0, again.status) << again.out << again.err;
    if (HasFailure()) return;
  }
}

// The process named `exe` whose parent is `parent`, once it runs, opened
// for waiting and ending; nullptr when none came within `seconds`.
HANDLE FindChild(DWORD parent, const wchar_t* exe, double seconds, DWORD* id) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      PROCESSENTRY32W entry{};
      entry.dwSize = sizeof entry;
      DWORD found = 0;
      for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exe) == 0) found = entry.th32ProcessID;
      }
      CloseHandle(snapshot);
      if (found != 0) {
        *id = found;
        return OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

// Suspends every thread of the process `id`: a run that hangs.
void SuspendAll(DWORD id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int suspended = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != id) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) suspended++;
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  EXPECT_GT(suspended, 0) << "no thread of process " << id << " could be suspended";
}

void MakeThirtyAndZero(const TempDir& d) {
  WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
  WriteFile(d.File("NewArbitrage.dat"), ArbitrageAtZero());
}

// The doctor ended from outside (TerminateProcess, as taskkill /F does)
// while its run hangs (suspended): the run's job ends the run too, and each
// file is as before the run or as after it.
TEST(DoctorUpgrade, TheDoctorEndedDuringTheRunEndsTheRunToo) {
  TempDir dir, cwd;
  MakeThirtyAndZero(dir);
  testing_support::Child::Options options;
  options.cwd = cwd.path();
  options.exe = testing_support::kDoctorExe;
  options.args = {"upgrade", dir.path()};
  testing_support::Child doctor(options);
  ASSERT_TRUE(doctor.started());
  DWORD id = 0;
  HANDLE run = FindChild(static_cast<DWORD>(doctor.id()), L"veltodb-upgrade.exe", 60.0, &id);
  ASSERT_NE(nullptr, run) << "the doctor started no veltodb-upgrade.exe within 60 s";
  SuspendAll(id);
  doctor.Kill();
  doctor.Wait();
  bool gone = WaitForSingleObject(run, 60000) == WAIT_OBJECT_0;
  if (!gone) TerminateProcess(run, 1);
  CloseHandle(run);
  ASSERT_TRUE(gone) << "the veltodb-upgrade.exe of the ended doctor still there 60 s later";
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ("ok", db.Value("PRAGMA integrity_check"));
  const std::string version = db.Value("select dbversion from verinfo");
  EXPECT_TRUE(version == "30" || version == kTarget) << version;
}

// A run that hangs (suspended) is ended at the time limit that --timeout
// sets: exit 4, the report says so, each file is as before the run or as
// after it, and the next upgrade finishes the work.
TEST(DoctorUpgrade, ARunStillGoingAtItsTimeLimitIsEndedAndReported) {
  TempDir dir, cwd;
  MakeThirtyAndZero(dir);
  testing_support::Child::Options options;
  options.cwd = cwd.path();
  options.exe = testing_support::kDoctorExe;
  options.args = {"upgrade", dir.path(), "--json", "--timeout", "2"};
  options.out = testing_support::Child::Output::kPipe;
  testing_support::Child doctor(options);
  ASSERT_TRUE(doctor.started());
  DWORD id = 0;
  HANDLE run = FindChild(static_cast<DWORD>(doctor.id()), L"veltodb-upgrade.exe", 60.0, &id);
  ASSERT_NE(nullptr, run) << "the doctor started no veltodb-upgrade.exe within 60 s";
  SuspendAll(id);
  // The guard: should the doctor not end the run, the test does, after a
  // minute, and fails.
  bool gone = WaitForSingleObject(run, 60000) == WAIT_OBJECT_0;
  if (!gone) TerminateProcess(run, 1);
  CloseHandle(run);
  ASSERT_TRUE(gone) << "the doctor left its suspended veltodb-upgrade.exe running a minute, past its time limit of 2 s";
  std::string out = doctor.ReadThenClose(1 << 20);
  EXPECT_EQ(4, doctor.Wait()) << out;
  json j = json::parse(out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << out;
  EXPECT_TRUE(j["run"]["timed_out"].get<bool>()) << out;
  EXPECT_EQ(2, j["run"]["time_limit"]);
  EXPECT_EQ(0u, j["run"]["ended"].get<std::string>().find("still running at its time limit of 2 s")) << out;
  for (const char* name : {"veltodb.dat", "NewArbitrage.dat"}) {
    const json& e = Entry(j, name);
    EXPECT_TRUE(e["state"] == "before" || e["state"] == "after") << e.dump();
  }
  ExeResult again = Doctor({"upgrade", dir.path()});
  EXPECT_EQ(0, again.status) << again.out << again.err;
  EXPECT_EQ(kTarget, StoredVersion(dir.File("veltodb.dat")));
}

#endif  // _WIN32

#if !defined(_WIN32)

// Variables set for the programs a test starts, and taken back after.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr ? std::string(old) : std::string(), old != nullptr});
    setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
};

// The kill library preloaded into the doctor and, through it, into the
// programs it starts; it acts only in the program named `only`.
void PreloadKiller(Environment* env, const char* only) {
  env->Set("LD_PRELOAD", testing_support::kKillShim);
  env->Set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  env->Set("VU_KILL_ONLY", only);
}

struct Counts {
  long syncs = 0, writes = 0, renames = 0;
};

Counts ReadCounts(const std::string& path) {
  Counts c;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(f, "%ld %ld %ld", &c.syncs, &c.writes, &c.renames) != 3) c = Counts();
    std::fclose(f);
  }
  return c;
}

// The points at which a process is killed: every sync and rename, and
// writes spread over the whole.
std::vector<std::pair<const char*, long>> KillPoints(const Counts& c, long write_points) {
  std::vector<std::pair<const char*, long>> points;
  for (long n = 1; n <= c.syncs; n++) points.push_back({"VU_KILL_AT_SYNC", n});
  for (long n = 1; n <= c.renames; n++) points.push_back({"VU_KILL_AT_RENAME", n});
  for (long i = 0; i < write_points && c.writes > 0; i++) {
    points.push_back({"VU_KILL_AT_WRITE", 1 + i * (c.writes - 1) / (write_points - 1)});
  }
  return points;
}

// The run killed at each of its syncs and at writes spread over it: exit 4,
// each file as before the run or as after it (as the report says), a usable
// veltodb.dat, and the next upgrade finishes the work.
TEST(DoctorUpgrade, TheRunKilledAnywhereIsExit4WithEachFileAsBeforeOrAfter) {
  auto make = [](const TempDir& d) {
    WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
    WriteFile(d.File("NewArbitrage.dat"), ArbitrageAtZero());
  };
  Counts counts;
  {
    TempDir dir;
    make(dir);
    Environment env;
    PreloadKiller(&env, "veltodb-upgrade");
    env.Set("VU_KILL_COUNTS", dir.File(".counts"));
    ASSERT_EQ(0, Doctor({"upgrade", dir.path()}).status);
    counts = ReadCounts(dir.File(".counts"));
  }
  ASSERT_GT(counts.syncs, 0);
  for (const auto& [what, n] : KillPoints(counts, 8)) {
    SCOPED_TRACE(std::string(what) + "=" + std::to_string(n));
    TempDir dir;
    make(dir);
    ExeResult r;
    {
      Environment env;
      PreloadKiller(&env, "veltodb-upgrade");
      env.Set(what, std::to_string(n));
      r = Doctor({"upgrade", dir.path(), "--json"});
    }
    EXPECT_EQ(4, r.status) << r.out;
    json j = Parse(r);
    EXPECT_TRUE(j["run"]["exit_status"].is_null());
    EXPECT_NE(std::string::npos, r.err.find("killed by signal 9")) << r.err;
    for (const char* name : {"veltodb.dat", "NewArbitrage.dat"}) {
      const json& e = Entry(j, name);
      ASSERT_TRUE(e["state"] == "before" || e["state"] == "after") << e.dump();
      Db db(dir.File(name));
      EXPECT_EQ("ok", db.Value("PRAGMA integrity_check"));
      const char* query =
          std::string(name) == "veltodb.dat" ? "select dbversion from verinfo" : "select ver from verInfo where idx=0";
      EXPECT_EQ(e["state"] == "before" ? e["before"]["version"] : e["after"]["version"], std::stoi(db.Value(query)));
    }
    // Again, with the library still there but killing nothing (the
    // pause is skipped).
    Environment env;
    PreloadKiller(&env, "veltodb-upgrade");
    ExeResult again = Doctor({"upgrade", dir.path()});
    EXPECT_EQ(0, again.status) << again.out << again.err;
    if (HasFailure()) return;
  }
}

// restore killed at each of its syncs, renames and writes spread over it:
// veltodb.dat is always there, the old file or the backup's content, and a
// second restore then succeeds.
// What a restore writes beside the target before it is put in place: its
// copies and their journals, sorted, by full path.
std::vector<std::string> RestoringFiles(const TempDir& d) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(d.path())) {
    if (e.path().filename().string().find(".restoring.") != std::string::npos) found.push_back(e.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

// A restore killed at any point: the old file or the backup, what it left
// beside them named by status and removed (and said) by the next restore.
TEST(DoctorUpgrade, RestoreKilledAnywhereLeavesTheOldFileOrTheBackupAndCanBeRunAgain) {
  TempDir backups;
  std::string backup;
  auto make = [&](const TempDir& d) {
    WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
    if (backup.empty()) {
      ExeResult b = Doctor({"backup", d.path(), "--to", backups.path(), "--json"});
      ASSERT_EQ(0, b.status) << b.err;
      backup = Parse(b)["backups"][0]["path"];
    }
    Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=41; insert into configitems values(90, 'mine');");
  };
  TempDir reference;
  make(reference);
  const std::string old_dump = testing_support::Dump(reference.File("veltodb.dat"));
  const std::string backup_dump = testing_support::Dump(backup);
  ASSERT_NE(old_dump, backup_dump);

  Counts counts;
  {
    TempDir dir;
    make(dir);
    Environment env;
    PreloadKiller(&env, "veltodb-doctor");
    env.Set("VU_KILL_COUNTS", dir.File(".counts"));
    ASSERT_EQ(0, Doctor({"restore", backup, dir.path(), "--force"}).status);
    counts = ReadCounts(dir.File(".counts"));
  }
  ASSERT_GT(counts.syncs, 0);
  ASSERT_GT(counts.renames, 0);
  for (const auto& [what, n] : KillPoints(counts, 10)) {
    SCOPED_TRACE(std::string(what) + "=" + std::to_string(n));
    TempDir dir;
    make(dir);
    {
      Environment env;
      PreloadKiller(&env, "veltodb-doctor");
      env.Set(what, std::to_string(n));
      ExeResult killed = Doctor({"restore", backup, dir.path(), "--force"});
      EXPECT_EQ(-1, killed.status) << killed.out << killed.err;
    }
    ASSERT_TRUE(fs::exists(dir.File("veltodb.dat")));
    std::string now = testing_support::Dump(dir.File("veltodb.dat"));
    EXPECT_TRUE(now == old_dump || now == backup_dump);
    const std::vector<std::string> left = RestoringFiles(dir);
    EXPECT_EQ(left, Strings(Parse(Doctor({"status", dir.path(), "--json"}))["restore_leftovers"]));
    ExeResult again = Doctor({"restore", backup, dir.path(), "--force", "--json"});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(left, Strings(Parse(again)["removed_leftovers"]));
    EXPECT_EQ(std::vector<std::string>(), RestoringFiles(dir));
    EXPECT_EQ(backup_dump, testing_support::Dump(dir.File("veltodb.dat")));
    if (HasFailure()) return;
  }
}

// The change counter in a database's header, read as plain bytes (no lock
// of SQLite's is taken).
std::string HeaderCounter(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  char bytes[4] = {0, 0, 0, 0};
  in.seekg(24);
  in.read(bytes, sizeof bytes);
  return std::string(bytes, sizeof bytes);
}

// A run that damages the file (a trigger of the user's takes every new
// layout column back out) while a client commits beside it: at the moment
// between the doctor's look and its run (the doctor held there as it
// starts the run), or right after the run's commit (during the run's
// closing pause, before the doctor looks again).  The client's write is
// never put back over: exit 4, `written_since_the_run`, the client's table
// there, and the verdict hands the folder to support naming the backup.
// A file in WAL mode, whose header does not count every commit, is not
// put back either: whether another program wrote cannot be told.
TEST(DoctorUpgrade, AClientsCommitBesideADamagingRunIsNeverPutBackOver) {
  enum class When { kBeforeTheRun, kAfterTheCommit, kNoClientInWalMode };
  const std::pair<const char*, When> cases[] = {{"between the look and the run", When::kBeforeTheRun},
                                                {"after the run's commit", When::kAfterTheCommit},
                                                {"no client, the file in WAL mode", When::kNoClientInWalMode}};
  const auto guard = std::chrono::seconds(120);  // hang guard, generous
  for (const auto& [name, when] : cases) {
    SCOPED_TRACE(name);
    TempDir dir, hooks;
    const std::string file = dir.File("veltodb.dat");
    WriteFile(file, FrozenDatabase(30));
    Db(file).Exec(
        "create trigger takes_back after insert on LISTCOLUMNS begin delete from LISTCOLUMNS where "
        "rowid=new.rowid; end;");
    if (when == When::kNoClientInWalMode) Db(file).Exec("PRAGMA journal_mode=WAL;");
    const std::string counter = HeaderCounter(file);
    std::atomic<bool> committed{false};
    std::thread client([&, when = when] {
      const auto start = std::chrono::steady_clock::now();
      auto waiting = [&] { return std::chrono::steady_clock::now() - start < guard; };
      if (when == When::kNoClientInWalMode) return;
      if (when == When::kBeforeTheRun) {
        while (waiting() && !fs::exists(hooks.File("pause.paused")))
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        while (waiting() && HeaderCounter(file) == counter) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_busy_timeout(db, 10000);
      committed = sqlite3_exec(db, "create table client_rows(x); insert into client_rows values(7);", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
      sqlite3_close(db);
      WriteFile(hooks.File("pause.go"), "");
    });
    ExeResult r;
    {
      Environment env;
      if (when == When::kBeforeTheRun) {
        PreloadKiller(&env, "veltodb-doctor");
        env.Set("VU_PAUSE_AT_FORK", hooks.File("pause"));
      }
      r = Doctor({"upgrade", dir.path(), "--json"});
    }
    client.join();
    json j = Parse(r);
    const json& config = Entry(j, "veltodb.dat");
    EXPECT_EQ(4, r.status) << r.out << r.err;
    EXPECT_FALSE(j["restored"].get<bool>()) << r.out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(std::string::npos, e.path().filename().string().find(".replaced.")) << r.out;
    }
    EXPECT_EQ("after", config["state"]) << r.out;
    EXPECT_FALSE(config["introduced"].empty()) << r.out;
    EXPECT_EQ("clash", j["verdict"]["code"]) << r.out;
    EXPECT_EQ("hand the folder to support", j["verdict"]["action"]) << r.out;
    EXPECT_NE(std::string::npos, j["verdict"]["text"].get<std::string>().find(config["backup"].get<std::string>()))
        << r.out;
    if (when == When::kNoClientInWalMode) {
      EXPECT_TRUE(config["writers_unknown"].get<bool>()) << r.out;
      EXPECT_FALSE(config["written_since_the_run"].get<bool>()) << r.out;
    } else {
      ASSERT_TRUE(committed.load());
      EXPECT_TRUE(config["written_since_the_run"].get<bool>()) << r.out;
      EXPECT_FALSE(config["writers_unknown"].get<bool>()) << r.out;
      EXPECT_EQ("7", Db(file).Value("select x from client_rows"));
    }
    EXPECT_EQ(kTarget, StoredVersion(file));
    if (HasFailure()) return;
  }
}

// A disk with less and less room: the upgrade is refused (disk-full, or the
// backup cannot be written), or it runs; the database is never lost or
// left damaged, and what was refused changed nothing.  Needs a small tmpfs
// (root); skipped where none can be mounted.
TEST(DoctorUpgrade, OnAFullDiskItIsRefusedOrDoneAndNothingIsLost) {
  TempDir mount_point;
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mount_point.path()};
  const std::string frozen = FrozenDatabase(30);
  const std::string client = mount_point.path() + "/client";
  const std::string filler = mount_point.path() + "/filler";
  // Below and above what status asks for a run of this file (twice the
  // file and a megabyte), and far above.
  int refused = 0, done = 0;
  for (std::uintmax_t left : {16u << 10, 700u << 10, 1300u << 10, 1500u << 10, 2400u << 10}) {
    SCOPED_TRACE("bytes left: " + std::to_string(left));
    fs::remove_all(client);
    fs::remove(filler);
    fs::create_directory(client);
    WriteFile(client + "/veltodb.dat", frozen);
    std::error_code ec;
    std::uintmax_t available = fs::space(mount_point.path(), ec).available;
    ASSERT_FALSE(ec);
    if (available > left) WriteFile(filler, std::string(available - left, 'f'));
    testing_support::Snapshot before = testing_support::Take(client);
    ExeResult r = Doctor({"upgrade", client, "--json"});
    json j = Parse(r);
    if (r.status == 0) {
      done++;
      EXPECT_EQ(kTarget, StoredVersion(client + "/veltodb.dat"));
    } else {
      refused++;
      EXPECT_TRUE(r.status == 2 || r.status == 4) << r.out;  // refused, or stopped by the full disk
      EXPECT_NE(std::string::npos, r.err.find("disk")) << r.err;
      fs::remove(filler);
      Db db(client + "/veltodb.dat");
      EXPECT_EQ("ok", db.Value("PRAGMA integrity_check"));
      EXPECT_EQ("30", db.Value("select dbversion from verinfo"));
      if (j.contains("error")) testing_support::ExpectSame(before, testing_support::Take(client));
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
}

// After a run that a full disk stopped, its backup stays beside the files,
// which are as it holds them, and the disk has that much less room: the
// retry takes that backup again instead of a second copy, so it asks for
// no room for one and goes on.  Needs a small tmpfs (root).
TEST(DoctorUpgrade, ARetryAfterAFullDiskTakesTheBackupItLeftAgain) {
  TempDir mount_point;
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{mount_point.path()};
  const std::string client = mount_point.path() + "/client";
  fs::create_directory(client);
  WriteFile(client + "/veltodb.dat", FrozenDatabase(30));
  const std::uintmax_t size = fs::file_size(client + "/veltodb.dat");
  // What the first attempt left: its backup, of the file as it is now.
  ExeResult first = Doctor({"backup", client, "--json"});
  ASSERT_EQ(0, first.status) << first.err;
  const std::string left_behind = Parse(first)["backups"][0]["path"];
  // Room for the run and its journal, not for a second copy: less than
  // twice the file and a megabyte, more than once the file and a megabyte.
  const std::uintmax_t left = size + (1u << 20) + size / 2;
  std::error_code ec;
  const std::uintmax_t available = fs::space(mount_point.path(), ec).available;
  ASSERT_FALSE(ec);
  ASSERT_GT(available, left);
  WriteFile(mount_point.path() + "/filler", std::string(available - left, 'f'));

  json status = Parse(Doctor({"status", client, "--json"}));
  EXPECT_EQ("needs-upgrade", status["verdict"]["code"]) << status.dump(2);
  ExeResult retry = Doctor({"upgrade", client, "--json"});
  json j = Parse(retry);
  EXPECT_EQ(0, retry.status) << retry.err << retry.out;
  EXPECT_EQ(true, j["backup_reused"]) << retry.out;
  EXPECT_EQ(left_behind, Entry(j, "veltodb.dat")["backup"]) << retry.out;
  EXPECT_EQ(kTarget, StoredVersion(client + "/veltodb.dat"));
  size_t backups = 0;
  for (const auto& e : fs::directory_iterator(client)) backups += e.path().extension() == ".bak" ? 1 : 0;
  EXPECT_EQ(1u, backups);
}

// The backups upgrade and repair take on their own are kept to the three
// newest of each database beside the files: older ones are removed before
// the run, never the one the look's verdict names (here older than the
// three, whose content was altered since), never one a person asked for
// with `backup`, never a file named as a backup that is none.
TEST(DoctorUpgrade, ItsOwnOldestBackupsGoNeverTheVerdictsNorAPersons) {
  TempDir dir;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(56));
  std::vector<std::string> taken;  // the person's, the good one, three altered
  for (int i = 0; i < 5; i++) {
    ExeResult b = Doctor({"backup", dir.path(), "--json"});
    ASSERT_EQ(0, b.status) << b.err;
    const std::string copy = Parse(b)["backups"][0]["path"];
    const std::string moved = copy.substr(0, copy.size() - 19) + "2020010" + std::to_string(i) + "T000000.bak";
    fs::rename(copy, moved);
    json id = json::parse(ReadFile(copy + ".identity"));
    if (i > 0) id["taken_by"] = "repair";
    WriteFile(moved + ".identity", id.dump(2));
    fs::remove(copy + ".identity");
    if (i >= 2) Db(moved).Exec("create table altered(x integer)");
    taken.push_back(moved);
  }
  const std::string junk = dir.File("veltodb.dat.v56.20000101T000000.bak");
  WriteFile(junk, "junk");
  // Damage no repair mends all of: the verdict restores the newest good
  // backup.  upgrade refuses damage from before a run, writing nothing; the
  // repair of what it can mend takes its backup and prunes.
  Db(dir.File("veltodb.dat"))
      .Exec(
          "drop table TriggerOrder; create table TriggerOrder(mine integer);"
          "alter table COOKIEDATA drop column brokenid;");
  json status = Parse(Doctor({"status", dir.path(), "--json"}));
  ASSERT_EQ(taken[1], status["verdict"]["backup"]) << status.dump(2);
  ASSERT_EQ(2, Doctor({"upgrade", dir.path(), "--json"}).status);
  for (const std::string& kept : taken) EXPECT_TRUE(fs::exists(kept)) << kept;

  ExeResult r = Doctor({"repair", dir.path(), "--json"});
  json j = Parse(r);
  const std::string made = Entry(j, "veltodb.dat")["backup"];
  EXPECT_EQ(json::array({taken[2]}), j["pruned_backups"]) << r.out;
  for (const std::string& kept : {taken[0], taken[1], taken[3], taken[4], made, junk}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(taken[2]));
  EXPECT_FALSE(fs::exists(taken[2] + ".identity"));
}

// ---------------------------------------------------------------- the run's life

// A process as /proc tells it: its parent, its name (cut to 15 bytes) and
// its state ('T' stopped, 'Z' ended but not yet waited for); state 0 when
// there is no such process.
struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
  char state = 0;
};

ProcessInfo Look(pid_t pid) {
  ProcessInfo info;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return info;
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return info;
  info.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  rest >> info.state >> info.parent;
  return info;
}

// The processes named `name` whose parent is `parent`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string base = it->path().filename().string();
    if (base.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(base));
    ProcessInfo info = Look(pid);
    if (info.parent == parent && info.name == name.substr(0, 15)) found.push_back(pid);
  }
  return found;
}

// Polls `done` every 10 ms for at most `seconds`: whether it came true.
bool Within(double seconds, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Should a doctor still run `seconds` after the guard was set, the guard
// kills it and the veltodb-upgrade it started, so that a test that finds
// a hang fails (fired) instead of hanging.
class HangGuard {
 public:
  HangGuard(pid_t doctor, double seconds)
      : watch_([this, doctor, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) return;
          fired_ = true;
          for (pid_t run : ChildrenNamed(doctor, "veltodb-upgrade")) kill(run, SIGKILL);
          kill(doctor, SIGKILL);
        }) {}
  ~HangGuard() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (watch_.joinable()) watch_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread watch_;
};

void MakeThirtyAndZero(const TempDir& d) {
  WriteFile(d.File("veltodb.dat"), FrozenDatabase(30));
  WriteFile(d.File("NewArbitrage.dat"), ArbitrageAtZero());
}

// The doctor ended while its run hangs (waiting for ever in its first
// transaction, where it holds the file's lock; running, not stopped, as the
// system ends a stopped process whose group is orphaned), by a signal no
// handler can see and by the usual request to end: the run ends with it,
// and the file is as before the run.
TEST(DoctorUpgrade, TheDoctorEndedDuringTheRunEndsTheRunToo) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir, cwd;
    MakeThirtyAndZero(dir);
    Environment env;
    PreloadKiller(&env, "veltodb-upgrade");
    env.Set("VU_HANG_AT_SYNC", "1");
    env.Set("VU_HANG_NOTE", cwd.File("hanging"));
    testing_support::Child::Options options;
    options.cwd = cwd.path();
    options.exe = testing_support::kDoctorExe;
    options.args = {"upgrade", dir.path()};
    testing_support::Child doctor(options);
    ASSERT_TRUE(doctor.started());
    const pid_t doctor_id = static_cast<pid_t>(doctor.id());
    std::vector<pid_t> runs;
    ASSERT_TRUE(Within(60, [&] {
      runs = ChildrenNamed(doctor_id, "veltodb-upgrade");
      return runs.size() == 1 && fs::exists(cwd.File("hanging"));
    })) << "the doctor's veltodb-upgrade did not hang at its first sync within 60 s";
    const pid_t run = runs[0];
    kill(doctor_id, sig);
    EXPECT_EQ(-1, doctor.Wait());
    bool gone = Within(60, [&] {
      ProcessInfo now = Look(run);
      return now.state == 0 || now.state == 'Z';
    });
    if (!gone) kill(run, SIGKILL);
    ASSERT_TRUE(gone) << "the veltodb-upgrade (process " << run << ") of the ended doctor still there 60 s later";
    Db db(dir.File("veltodb.dat"));
    EXPECT_EQ("ok", db.Value("PRAGMA integrity_check"));
    EXPECT_EQ("30", db.Value("select dbversion from verinfo"));
  }
}

// Two restores of one file started in the same second, both stopped while
// they write their copies: each writes its own; status names neither (their
// restores still run), and once both are killed names both copies and
// whatever journal they left, which the next restore removes.
TEST(DoctorUpgrade, RestoresAtOnceWriteCopiesOfTheirOwnThatTheNextRemovesOnceTheyAreGone) {
  TempDir dir, cwd;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  // Two backups of the file, one for each restore: a backup another
  // program reads (the other restore) is refused.
  TempDir backups[2];
  std::string backup[2];
  for (int i = 0; i < 2; i++) {
    ExeResult b = Doctor({"backup", dir.path(), "--to", backups[i].path(), "--json"});
    ASSERT_EQ(0, b.status) << b.err;
    backup[i] = Parse(b)["backups"][0]["path"];
  }
  Db(dir.File("veltodb.dat")).Exec("insert into configitems values(90, 'mine');");
  std::vector<std::unique_ptr<testing_support::Child>> restores;
  {
    Environment env;
    PreloadKiller(&env, "veltodb-doctor");
    env.Set("VU_HANG_AT_SYNC", "1");
    // Both at the start of one second: the time alone names them alike.
    auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now));
    for (int i = 0; i < 2; i++) {
      testing_support::Child::Options options;
      options.cwd = cwd.path();
      options.exe = testing_support::kDoctorExe;
      options.args = {"restore", backup[i], dir.path(), "--force"};
      options.env = {"VU_HANG_NOTE=" + cwd.File("hanging" + std::to_string(i + 1))};
      restores.push_back(std::make_unique<testing_support::Child>(options));
      ASSERT_TRUE(restores.back()->started());
    }
  }
  ASSERT_TRUE(Within(60, [&] { return fs::exists(cwd.File("hanging1")) && fs::exists(cwd.File("hanging2")); }))
      << "the restores did not reach their first sync within 60 s";
  std::vector<std::string> copies;
  for (const std::string& f : RestoringFiles(dir)) {
    if (f.size() < 8 || f.compare(f.size() - 8, 8, "-journal") != 0) copies.push_back(f);
  }
  EXPECT_EQ(2u, copies.size()) << ::testing::PrintToString(RestoringFiles(dir));
  for (size_t i = 0; i < restores.size(); i++) {
    const std::string id = "." + std::to_string(restores[i]->id());
    EXPECT_EQ(1, std::count_if(copies.begin(), copies.end(),
                               [&](const std::string& c) {
                                 return c.size() > id.size() && c.compare(c.size() - id.size(), id.size(), id) == 0;
                               }))
        << "restore " << i << " (process" << id << ")";
  }
  EXPECT_EQ(std::vector<std::string>(), Strings(Parse(Doctor({"status", dir.path(), "--json"}))["restore_leftovers"]));
  for (auto& r : restores) {
    r->Kill();
    EXPECT_EQ(-1, r->Wait());
  }
  const std::vector<std::string> left = RestoringFiles(dir);
  EXPECT_LE(2u, left.size());
  EXPECT_EQ(left, Strings(Parse(Doctor({"status", dir.path(), "--json"}))["restore_leftovers"]));
  ExeResult status = Doctor({"status", dir.path()});
  EXPECT_NE(std::string::npos, status.out.find("Left by a stopped restore (the next restore removes it): " + left[0]))
      << status.out;
  ExeResult again = Doctor({"restore", backup[0], dir.path(), "--force"});
  EXPECT_EQ(0, again.status) << again.err;
  for (const std::string& f : left)
    EXPECT_NE(std::string::npos, again.out.find("removed " + f + ", left by a restore stopped before it was complete"))
        << again.out;
  EXPECT_EQ(std::vector<std::string>(), RestoringFiles(dir));
  EXPECT_EQ(testing_support::Dump(backup[0]), testing_support::Dump(dir.File("veltodb.dat")));
}

// The names a program gives, the power cut after: every rename or removal
// below ends with the folder synced.  The program runs under strace; for
// each rename to (or removal of) a name ending in one of `names`, the same
// thread must later open that name's folder and fsync or fdatasync it.
// The names of the files that were not so followed, or "(none renamed)"
// when no such name came.
std::string UnsyncedNames(const std::string& cwd, const std::vector<std::string>& args, const std::string& exe,
                          const std::vector<std::string>& names) {
  TempDir logs;
  // One log for each process and thread (-ff): no call is split over lines.
  std::vector<std::string> traced = {
      "-ff", "-qq",
      "-o",  logs.File("trace"),
      "-e",  "trace=rename,renameat,renameat2,unlink,unlinkat,open,openat,fsync,fdatasync",
      exe};
  traced.insert(traced.end(), args.begin(), args.end());
  // LeakSanitizer cannot work in a traced process.
  ExeResult r = testing_support::RunExecutable(cwd, traced, "/usr/bin/strace", {"ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  struct Pending {
    std::string pid, folder, name;
  };
  std::vector<Pending> pending;
  std::map<std::string, std::string> folder_of;  // "pid fd" -> the folder opened there
  bool any = false;
  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator(logs.path())) {
    const std::string pid = e.path().extension().string();
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) lines.push_back(pid + " " + line);
  }
  for (const std::string& line : lines) {
    const std::string pid = line.substr(0, line.find(' '));
    const std::string call = line.substr(line.find(' ') + 1);
    auto quoted = [&call](size_t nth) {
      size_t at = 0;
      for (size_t i = 0; i <= nth; i++) {
        at = call.find('"', at);
        if (at == std::string::npos) return std::string();
        if (i < nth) at = call.find('"', at + 1) + 1;
      }
      return call.substr(at + 1, call.find('"', at + 1) - at - 1);
    };
    const size_t eq = call.rfind(" = ");
    const std::string result = eq == std::string::npos ? "" : call.substr(eq + 3);
    if (call.rfind("open", 0) == 0 && call.find("O_DIRECTORY") != std::string::npos && result[0] != '-') {
      folder_of[pid + " " + result.substr(0, result.find(' '))] =
          fs::absolute(fs::path(cwd) / quoted(0)).lexically_normal().string();
    } else if ((call.rfind("rename", 0) == 0 || call.rfind("unlink", 0) == 0) && result == "0") {
      const std::string to = call.rfind("unlink", 0) == 0 ? quoted(0) : quoted(1);
      for (const std::string& n : names) {
        if (to.size() >= n.size() && to.compare(to.size() - n.size(), n.size(), n) == 0) {
          fs::path p = fs::absolute(fs::path(cwd) / to).lexically_normal();
          pending.push_back({pid, p.parent_path().string(), p.filename().string()});
          any = true;
        }
      }
    } else if (call.rfind("fsync(", 0) == 0 || call.rfind("fdatasync(", 0) == 0) {
      const std::string fd = call.substr(call.find('(') + 1, call.find(')') - call.find('(') - 1);
      auto it = folder_of.find(pid + " " + fd);
      if (it == folder_of.end()) continue;
      std::string folder = it->second;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [&](const Pending& p) { return p.pid == pid && p.folder == folder; }),
                    pending.end());
    }
  }
  if (!any) return "(none renamed)";
  std::string left;
  for (const Pending& p : pending) left += (left.empty() ? "" : " ") + p.name;
  return left;
}

// A backup's identity and copy, a restored file, a put-back's new name and
// a marker removed each last through a power cut: the folder is synced
// after the rename or removal.
TEST(DoctorUpgrade, EveryNameThatMustLastIsFollowedByASyncOfItsFolder) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace";
  TempDir dir, backups, cwd;
  WriteFile(dir.File("veltodb.dat"), FrozenDatabase(30));
  EXPECT_EQ("", UnsyncedNames(cwd.path(), {"backup", dir.path(), "--to", backups.path()}, testing_support::kDoctorExe,
                              {".bak", ".identity"}));
  std::string backup;
  for (const auto& e : fs::directory_iterator(backups.path())) {
    if (e.path().extension() == ".bak") backup = e.path().string();
  }
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ("", UnsyncedNames(cwd.path(), {"restore", backup, dir.path(), "--force"}, testing_support::kDoctorExe,
                              {"/veltodb.dat"}));
  // A run finds a killed run's marker over a file it then finishes: the
  // marker goes, for good.
  WriteFile(dir.File("veltodb.dat") + kVeltoMarkerSuffix, testing_support::MarkerOfAKilledRun());
  EXPECT_EQ("", UnsyncedNames(dir.path(), {}, testing_support::kUpgradeExe, {kVeltoMarkerSuffix}));
  EXPECT_FALSE(fs::exists(dir.File("veltodb.dat") + kVeltoMarkerSuffix));
  // Another database's log beside the file (its header says rollback
  // journal) is set aside for good: back after a power cut, the next open
  // would replay it.
  TempDir other;
  WriteFile(other.File("other.dat"), ReadFile(dir.File("veltodb.dat")));
  {
    Db db(other.File("other.dat"));
    ASSERT_EQ("wal", db.Value("PRAGMA journal_mode=WAL"));
    db.Exec("PRAGMA wal_autocheckpoint=0; insert into configitems values(91, 'theirs');");
    WriteFile(dir.File("veltodb.dat-wal"), ReadFile(other.File("other.dat-wal")));
  }
  EXPECT_EQ("", UnsyncedNames(dir.path(), {}, testing_support::kUpgradeExe, {"-wal.stray"}));
  EXPECT_FALSE(fs::exists(dir.File("veltodb.dat-wal")));
}

// A run that hangs (stopped) is ended at the time limit that --timeout
// sets: exit 4, the report says so and tells each file as before the run,
// and the next upgrade finishes the work.
TEST(DoctorUpgrade, ARunStillGoingAtItsTimeLimitIsEndedAndReported) {
  TempDir dir, cwd;
  MakeThirtyAndZero(dir);
  std::string out;
  int status = 0;
  {
    Environment env;
    PreloadKiller(&env, "veltodb-upgrade");
    env.Set("VU_STOP_AT_SYNC", "1");
    testing_support::Child::Options options;
    options.cwd = cwd.path();
    options.exe = testing_support::kDoctorExe;
    options.args = {"upgrade", dir.path(), "--json", "--timeout", "2"};
    options.out = testing_support::Child::Output::kPipe;
    testing_support::Child doctor(options);
    ASSERT_TRUE(doctor.started());
    HangGuard guard(static_cast<pid_t>(doctor.id()), 120);
    out = doctor.ReadThenClose(1 << 20);
    status = doctor.Wait();
    guard.Stop();
    ASSERT_FALSE(guard.fired()) << "the doctor still waited for its stopped veltodb-upgrade 120 s after its start, "
                                   "past the run's time limit of 2 s";
  }
  EXPECT_EQ(4, status) << out;
  json j = json::parse(out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << out;
  EXPECT_TRUE(j["run"]["started"].get<bool>());
  EXPECT_TRUE(j["run"]["timed_out"].get<bool>()) << out;
  EXPECT_EQ(2, j["run"]["time_limit"]);
  EXPECT_TRUE(j["run"]["exit_status"].is_null());
  EXPECT_EQ(0u, j["run"]["ended"].get<std::string>().find("still running at its time limit of 2 s: ended then"))
      << j["run"]["ended"];
  EXPECT_FALSE(j["restored"].get<bool>());
  for (const char* name : {"veltodb.dat", "NewArbitrage.dat"}) {
    const json& e = Entry(j, name);
    EXPECT_EQ("before", e["state"]) << e.dump();
    EXPECT_FALSE(e["backup"].is_null()) << e.dump();
  }
  EXPECT_EQ("30", StoredVersion(dir.File("veltodb.dat")));

  ExeResult again = Doctor({"upgrade", dir.path(), "--json"});
  EXPECT_EQ(0, again.status) << again.out << again.err;
  EXPECT_FALSE(Parse(again)["run"]["timed_out"].get<bool>());
  EXPECT_EQ(kTarget, StoredVersion(dir.File("veltodb.dat")));
}

// A time limit that is no number of seconds, or none at all, is bad use:
// exit 2, nothing written.
TEST(DoctorUpgrade, ATimeLimitThatIsNoNumberOfSecondsIsRefused) {
  TempDir dir;
  MakeThirtyAndZero(dir);
  testing_support::Snapshot before = testing_support::Take(dir.path());
  for (const char* limit : {"0", "-5", "1.5", "abc", "--json", "4294967296"}) {
    SCOPED_TRACE(limit);
    ExeResult r = Doctor({"upgrade", dir.path(), "--timeout", limit});
    EXPECT_EQ(2, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("--timeout")) << r.err;
  }
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
}

#endif  // !_WIN32

}  // namespace
