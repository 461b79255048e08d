// A client's updater that knows only the updater's contract: it asks
// `status --json`, decides on the verdict's code and action code (never on
// a text: it runs in English and in Chinese alike), runs
// `upgrade --json` (or the doctor command the action names) and acts on its
// exit status and verdict code, for at most three rounds.  Over every kind
// of folder it ends current, or in a verdict that hands the folder to
// support; no user row is lost, and no round makes more than one backup of
// a database.  Also: the contract's exit and action tables are the program's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "doctor/cli/cli.h"
#include "doctor/judge/judge.h"
#include "doctor/report/messages.h"
#include "ladder/ladder.h"
#include "platform/sqlite_file.h"
#include "support/doctor_run.h"
#include "support/documents.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/marker.h"
#include "support/paths.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using nlohmann::json;
using testing_support::Db;
using testing_support::Doctor;
using testing_support::DoctorResult;
using testing_support::Holder;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

// The user's own rows, which no outcome may lose.
constexpr int kUserRows = 3;
void AddUserRows(const std::string& path) {
  Db(path).Exec(
      "create table trader_orders(id integer primary key, what text);"
      "insert into trader_orders(what) values('buy 1'), ('sell 2'), ('buy 3');");
}

// A client folder upgraded from 0 by the real program, with the user's
// rows: made once, copied for each state.
void Current(const TempDir& d) {
  testing_support::CopyOfFolderMadeOnce(d, "updater: current with user rows", [](const TempDir& n) {
    Db(n.File("NewArbitrage.dat")).Exec("create table t(x); drop table t;");
    ASSERT_EQ(0, testing_support::RunInProcess(n, {"0"}).status);
    AddUserRows(n.File("veltodb.dat"));
  });
}

void AtVersion(const TempDir& d, int version) {
  testing_support::CopyOfFolderMadeOnce(d, "updater: version " + std::to_string(version), [version](const TempDir& n) {
    testing_support::BuildAtVersion(n.File("veltodb.dat"), version);
    AddUserRows(n.File("veltodb.dat"));
  });
}

void Frozen(const TempDir& d, int version) {
  WriteFile(d.File("veltodb.dat"), testing_support::FrozenDatabase(version));
  AddUserRows(d.File("veltodb.dat"));
}

void TakeBackup(const TempDir& d) { ASSERT_EQ(0, Doctor({"backup", d.path()}).status); }

// A hot journal beside the file, as a write cut off leaves it.
void Interrupt(const TempDir& d) {
  TempDir scratch;
  fs::copy_file(d.File("veltodb.dat"), scratch.File("veltodb.dat"));
  Db writer(scratch.File("veltodb.dat"));
  writer.Exec("PRAGMA cache_size=2; BEGIN; delete from trader_orders; create table BIG(x);");
  for (int i = 0; i < 60; i++) writer.Exec("insert into BIG values(randomblob(2000));");
  fs::remove(d.File("veltodb.dat"));
  fs::copy_file(scratch.File("veltodb.dat"), d.File("veltodb.dat"));
  fs::copy_file(scratch.File("veltodb.dat-journal"), d.File("veltodb.dat-journal"));
  writer.Exec("ROLLBACK");
}

// Another database's log beside the file, as a copy of a file and its log
// over the user's file leaves it: the same file in WAL mode elsewhere, its
// committed frames holding none of the user's rows.
void OtherDatabasesLog(const TempDir& d) {
  TempDir other;
  fs::copy_file(d.File("veltodb.dat"), other.File("veltodb.dat"));
  Db writer(other.File("veltodb.dat"));
  writer.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; delete from trader_orders;");
  WriteFile(d.File("veltodb.dat-wal"), testing_support::ReadFile(other.File("veltodb.dat-wal")));
}

void ZeroAPage(const TempDir& d) {
  std::string bytes = testing_support::ReadFile(d.File("veltodb.dat"));
  const int page =
      std::stoi(Db(d.File("veltodb.dat")).Value("select rootpage from sqlite_master where name='LISTCOLUMNS'"));
  for (size_t i = static_cast<size_t>(page - 1) * 4096; i < static_cast<size_t>(page) * 4096; i++) bytes[i] = 0;
  WriteFile(d.File("veltodb.dat"), bytes);
}

// A page of the schema zeroed: the last one, the right child of the first
// page (an interior page of sqlite_master).  SQLite reads no table of it.
void ZeroASchemaPage(const TempDir& d) {
  std::string bytes = testing_support::ReadFile(d.File("veltodb.dat"));
  ASSERT_EQ(0x05, static_cast<unsigned char>(bytes[100]));
  size_t page = 0;
  for (size_t i = 108; i < 112; i++) page = page * 256 + static_cast<unsigned char>(bytes[i]);
  for (size_t i = (page - 1) * 4096; i < page * 4096; i++) bytes[i] = 0;
  WriteFile(d.File("veltodb.dat"), bytes);
}

// The backups of each database in the folder.
std::map<std::string, int> Backups(const std::string& dir) {
  std::map<std::string, int> n;
  for (const auto& e : fs::directory_iterator(fs::u8path(dir))) {
    const std::string name = e.path().filename().u8string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0) continue;
    n[name.substr(0, name.find(".dat.") + 4)]++;
  }
  return n;
}

// What the folder needs from outside the doctor while the script runs: the
// client it closes when told to.
struct World {
  std::unique_ptr<Holder> client;
};

struct State {
  const char* name;
  std::function<void(const TempDir&, World*)> make;
  bool current;  // it ends current; otherwise handed to support
  int rows;      // the user's rows in veltodb.dat, kept to the end (-1: none that can be read)
};

struct Ending {
  bool current = false, support = false;
  std::string code;
  int rounds = 0;
  std::string story;  // each round's verdict and what was done
};

// The doctor as the updater runs it, in the language of `lang`.
DoctorResult Ask(std::vector<std::string> args, const std::string& lang) {
  args.insert(args.end(), {"--lang", lang});
  return Doctor(args);
}

// The updater's script: the updater's contract and nothing else.
Ending FollowTheContract(const TempDir& dir, World* world, const std::string& lang) {
  Ending end;
  json carried;
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    end.rounds = round;
    const std::map<std::string, int> backups_before = Backups(dir.path());
    // The verdict of an upgrade that refused is acted on as it stands: it
    // is the refused database's.
    json v = carried;
    carried = nullptr;
    if (v.is_null()) {
      const DoctorResult status = Ask({"status", dir.path(), "--json"}, lang);
      const json s = status.Json();
      EXPECT_EQ(status.status, s["exit"]) << status.out;
      v = s["verdict"];
    }
    end.code = v["code"];
    const std::string action = v["action_code"];
    end.story += "\n  round " + std::to_string(round) + ": " + end.code + ": " + action;
    if (end.code == "current") {
      end.current = true;
      return end;
    }
    if (action == "support" || action == "use-newer-tool") {
      end.support = true;
      return end;
    }
    if (action == "close-client") {
      if (world->client) world->client->Release();
      continue;
    }
    if (action == "make-writable") {
      for (const char* f : {"veltodb.dat", "NewArbitrage.dat"}) {
        if (fs::exists(dir.File(f))) fs::permissions(dir.File(f), fs::perms::owner_read | fs::perms::owner_write);
      }
      continue;
    }
    if (action == "repair") {
      const DoctorResult r = Ask({"repair", dir.path(), "--json"}, lang);
      EXPECT_EQ(r.status, r.Json()["exit"]) << r.out;
      end.story += "; repair: exit " + std::to_string(r.status);
      continue;
    }
    if (action == "restore-backup" || action == "restore-backup-then-upgrade") {
      // The verdict names the backup to restore; without one, support.
      if (!v["backup"].is_string()) {
        end.support = true;
        return end;
      }
      const DoctorResult r = Ask({"restore", v["backup"].get<std::string>(), dir.path(), "--force", "--json"}, lang);
      EXPECT_EQ(0, r.status) << r.out << r.err;
      end.story += "; restore: exit " + std::to_string(r.status);
      continue;
    }
    // Every other verdict is the upgrade's to act on.
    EXPECT_TRUE(action == "upgrade" || action == "upgrade-new" || action == "free-space" || action == "look-again")
        << action;
    const DoctorResult u = Ask({"upgrade", dir.path(), "--json"}, lang);
    const json j = u.Json();
    end.story += "; upgrade: exit " + std::to_string(u.status) + ", " + j["verdict"].value("code", "");
    EXPECT_EQ(u.status, j["exit"]) << u.out;
    // One shape for each exit status: a refusal (2) is what stopped it and
    // the verdict why; anything that ran is the whole report.
    EXPECT_EQ(u.status == doctor::kExitCannotCheck, j.contains("error") && !j.contains("databases")) << u.out;
    EXPECT_TRUE(j["verdict"].contains("code") && j["verdict"].contains("action_code")) << u.out;
    for (const auto& [database, n] : Backups(dir.path())) {
      auto was = backups_before.find(database);
      EXPECT_LE(n - (was == backups_before.end() ? 0 : was->second), 1) << database << ": more than one backup";
    }
    const json& uv = j["verdict"];
    if (u.status == doctor::kExitOk) {
      EXPECT_EQ("current", uv["code"]) << u.out;
      end.current = true;
      end.code = uv["code"];
      return end;
    }
    if (uv["action_code"] == "support") {
      end.support = true;
      end.code = uv["code"];
      return end;
    }
    // 2: refused, nothing changed, for the reason its verdict gives; 1:
    // damage from before remains, 3 and 4: look again, the next round's
    // status decides.
    if (u.status == doctor::kExitCannotCheck) carried = uv;
  }
  return end;
}

// Every kind of folder, one test each (they run side by side: most of
// their time is the upgrade's own pause).
const std::vector<State>& States() {
  static const std::vector<State> states = {
    {"a new folder", [](const TempDir&, World*) {}, true, -1},
    {"an empty veltodb.dat", [](const TempDir& d, World*) { WriteFile(d.File("veltodb.dat"), ""); }, true, -1},
    {"the frozen version 11", [](const TempDir& d, World*) { Frozen(d, 11); }, true, kUserRows},
    {"the frozen version 30 with an arbitrage file at 0",
     [](const TempDir& d, World*) {
       Frozen(d, 30);
       WriteFile(d.File("NewArbitrage.dat"), testing_support::DatabaseBytes([](Db& db) {
                   db.Exec(
                       "create table verInfo(idx integer PRIMARY KEY,ver integer); insert into verInfo values(0,0);"
                       "create table ArLegOrder(id integer); create table arorder(id integer);");
                 }));
     },
     true, kUserRows},
    {"the frozen version 48", [](const TempDir& d, World*) { Frozen(d, 48); }, true, kUserRows},
    {"version 40", [](const TempDir& d, World*) { AtVersion(d, 40); }, true, kUserRows},
    {"current", [](const TempDir& d, World*) { Current(d); }, true, kUserRows},
    {"a column and an index lost",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("veltodb.dat"))
           .Exec("alter table COOKIEDATA drop column brokenid; drop index IDX_INSTRUMENTMARGIN_INVESTORID;");
     },
     true, kUserRows},
    {"an arbitrage file stuck at 0 with arpos made",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
     },
     true, kUserRows},
    {"an arbitrage file with arpos and no version table",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("NewArbitrage.dat")).Exec("drop table verInfo");
     },
     true, kUserRows},
    {"an arbitrage file whose arpos has another shape, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
       TakeBackup(d);
       Db(d.File("NewArbitrage.dat")).Exec("drop table arpos; create table arpos(mine text)");
     },
     true, kUserRows},
    {"an interrupted write beside an arbitrage file whose arpos has another shape, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       TakeBackup(d);
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0; drop table arpos; create table arpos(x text)");
       Interrupt(d);
     },
     true, kUserRows},
    {"a user's table of a later step's name",
     [](const TempDir& d, World*) {
       Frozen(d, 11);
       Db(d.File("veltodb.dat")).Exec("create table TriggerOrder(mine integer); insert into TriggerOrder values(7)");
     },
     false, kUserRows},
    {"stamped by a newer client",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion + 1));
     },
     false, kUserRows},
    {"held by the client",
     [](const TempDir& d, World* w) {
       Frozen(d, 30);
       w->client = std::make_unique<Holder>(d.File("veltodb.dat"));
       ASSERT_TRUE(w->client->holding());
     },
     true, kUserRows},
    {"another database's log beside the file",
     [](const TempDir& d, World*) {
       Frozen(d, 30);
       OtherDatabasesLog(d);
     },
     false, kUserRows},
    {"an interrupted write: a hot journal",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       Interrupt(d);
     },
     true, kUserRows},
    {"an earlier build's interrupted upgrade, its backup beside it",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       TakeBackup(d);
       Db(d.File("veltodb.dat")).Exec("delete from listcolumns where listid=100");
       WriteFile(testing_support::MarkerPath(d.File("veltodb.dat")), testing_support::MarkerOfAKilledRun());
     },
     true, kUserRows},
    // Files of the marker's name that the upgrade does not take for its
    // marker, and leaves alone: no interrupted upgrade either.
    {"a marker whose writer is not 32 hex digits",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       WriteFile(testing_support::MarkerPath(d.File("veltodb.dat")), testing_support::MarkerOfAKilledRun("a-writer"));
     },
     true, kUserRows},
    {"a whole marker with one more line break",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       WriteFile(testing_support::MarkerPath(d.File("veltodb.dat")), testing_support::MarkerOfAKilledRun() + "\n");
     },
     true, kUserRows},
    {"a zeroed page, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       TakeBackup(d);
       ZeroAPage(d);
     },
     true, kUserRows},
    {"a zeroed page of its schema, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       TakeBackup(d);
       ZeroASchemaPage(d);
     },
     true, kUserRows},
    {"a zeroed first page, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       TakeBackup(d);
       std::string bytes = testing_support::ReadFile(d.File("veltodb.dat"));
       bytes.replace(0, 4096, 4096, '\0');
       WriteFile(d.File("veltodb.dat"), bytes);
     },
     true, kUserRows},
    {"a zeroed page and no backup",
     [](const TempDir& d, World*) {
       Current(d);
       ZeroAPage(d);
     },
     false, -1},
    {"not a database, its backup beside it",
     [](const TempDir& d, World*) {
       Current(d);
       TakeBackup(d);
       WriteFile(d.File("veltodb.dat"), std::string(4096, 'x'));
     },
     true, kUserRows},
    {"every table there, stamped NULL, and no backup",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=NULL");
     },
     false, kUserRows},
    {"every table there, stamped NULL, its only backup stamped NULL too",
     [](const TempDir& d, World*) {
       Current(d);
       Db(d.File("veltodb.dat")).Exec("update verinfo set dbversion=NULL");
       TakeBackup(d);
     },
     false, kUserRows},
    {"unmendable damage, its backup beside it",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       TakeBackup(d);
       Db(d.File("veltodb.dat")).Exec("drop table COOKIEDATA; create table COOKIEDATA(mine integer);");
     },
     true, kUserRows},
    {"unmendable damage and no backup",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       Db(d.File("veltodb.dat")).Exec("drop table COOKIEDATA; create table COOKIEDATA(mine integer);");
     },
     false, kUserRows},
    {"a client from before the version table", [](const TempDir& d, World*) { AtVersion(d, 5); }, true, kUserRows},
    {"no veltodb.dat beside an arbitrage file stuck at 0 with arpos made",
     [](const TempDir& d, World*) {
       Current(d);
       fs::remove(d.File("veltodb.dat"));
       Db(d.File("NewArbitrage.dat")).Exec("update verInfo set ver=0 where idx=0");
     },
     true, -1},
#if !defined(_WIN32)
    // (root writes whatever the permissions say)
    {"a read-only file",
     [](const TempDir& d, World*) {
       AtVersion(d, 40);
       if (geteuid() != 0) fs::permissions(d.File("veltodb.dat"), fs::perms::owner_read);
     },
     true, kUserRows},
#endif
  };
  return states;
}

// Each state in each of the doctor's languages.
constexpr const char* kLanguages[] = {"en", "zh"};

class UpdaterOn : public ::testing::TestWithParam<size_t> {};

TEST_P(UpdaterOn, FollowingTheContractEndsCurrentOrWithSupportWithinThreeRounds) {
  const State& state = States()[GetParam() / 2];
  const std::string lang = kLanguages[GetParam() % 2];
  SCOPED_TRACE(std::string(state.name) + ", --lang " + lang);
  TempDir dir;
  World world;
  state.make(dir, &world);
  if (HasFatalFailure()) return;
  const Ending end = FollowTheContract(dir, &world, lang);
  EXPECT_TRUE(end.current || end.support) << "still " << end.code << " after " << end.rounds << " rounds" << end.story;
  EXPECT_EQ(state.current, end.current) << "ended " << end.code << end.story;
  if (state.rows >= 0) {
    // A folder handed over with another database's log in it is read as
    // the file alone holds it: opened in place, the log would be replayed.
    std::string file = dir.File("veltodb.dat");
    TempDir look;
    if (platform::HasStrayLog(file)) {
      fs::copy_file(file, look.File("veltodb.dat"));
      file = look.File("veltodb.dat");
    }
    EXPECT_EQ(std::to_string(state.rows), Db(file).Value("select count(*) from trader_orders"));
  }
}

INSTANTIATE_TEST_SUITE_P(DoctorUpdater, UpdaterOn, ::testing::Range<size_t>(0, 2 * States().size()),
                         [](const auto& info) {
                           return testing_support::TestNameOf(States()[info.param / 2].name) + "_" +
                                  kLanguages[info.param % 2];
                         });

// The updater's contract gives the doctor's table of exit statuses, row for
// row, in each of its editions.
TEST(DoctorUpdater, TheContractsExitTableIsTheDoctors) {
  for (const testing_support::Edition& edition : testing_support::kContractEditions) {
    const doctor::Language language = edition.chinese ? doctor::Language::kChinese : doctor::Language::kEnglish;
    const auto rows =
        testing_support::DocumentTable(edition.file, edition.chinese ? u8"| 退出码 | 含义 |" : "| exit | meaning |");
    std::vector<std::string> documented;
    documented.reserve(rows.size());
    for (const auto& cells : rows) documented.push_back(cells.size() != 2 ? "?" : cells[0] + " | " + cells[1]);
    std::vector<std::string> coded;
    for (size_t i = 0; i < doctor::kExitStatusCount; i++) {
      const doctor::ExitStatus& e = doctor::kExitStatuses[i];
      coded.push_back(std::to_string(e.status) + " | " + doctor::SayIn(language, e.meaning));
    }
    EXPECT_EQ(coded, documented) << edition.file;
  }
}

// The updater's contract gives the doctor's table of action codes, row for
// row, in each of its editions: each action's code and its words.
TEST(DoctorUpdater, TheContractsActionTableIsTheDoctors) {
  for (const testing_support::Edition& edition : testing_support::kContractEditions) {
    const doctor::Language language = edition.chinese ? doctor::Language::kChinese : doctor::Language::kEnglish;
    const auto rows = testing_support::DocumentTable(
        edition.file, edition.chinese ? u8"| 处理办法代码 | 处理办法 | 更新程序怎么做 |"
                                      : "| action code | action | what an updater does |");
    std::vector<std::string> documented;
    documented.reserve(rows.size());
    for (const auto& cells : rows) {
      documented.push_back(cells.size() < 2 ? "?" : cells[0] + " | " + cells[1]);
    }
    std::vector<std::string> coded;
    for (size_t i = 0; i < doctor::kActionCount; i++) {
      const auto a = static_cast<doctor::Action>(i);
      coded.push_back(std::string("`") + doctor::NameOf(a) + "` | " + doctor::SayIn(language, doctor::ActionText(a)));
    }
    EXPECT_EQ(coded, documented) << edition.file;
  }
}

}  // namespace
