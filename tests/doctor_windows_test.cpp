// veltodb-doctor on what Windows does differently: paths in any language
// whatever the code page, files held without sharing, and (on every
// system) a path the system cannot take.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "doctor/cli/cli.h"
#include "ladder/ladder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "support/doctor_run.h"
#include "support/fixtures.h"
#include "support/holder.h"
#include "support/paths.h"
#include "support/snapshot.h"

using nlohmann::json;
using testing_support::Db;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::Doctor;
using Result = testing_support::DoctorResult;

namespace {

namespace fs = std::filesystem;

// The real program's report redirected to a file as UTF-8: on a code page
// 936 system it is written in GBK (the names in it too), elsewhere a name in
// Chinese, which the code page cannot show, keeps it in UTF-8.
std::string AsRead(const std::string& bytes) {
  const char* code_page = std::getenv("VU_EXPECT_CODE_PAGE");
  return code_page != nullptr && std::string(code_page) == "936" ? platform::GbkToUtf8(bytes) : bytes;
}

// A path as the doctor shows it: with the system's separator, '\\' on Windows.
std::string Shown(std::string path) {
#if defined(_WIN32)
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// On a Chinese system (code page 936) the real program speaks Chinese by
// default, and its report redirected to a file is GBK, as Notepad and
// findstr read it there; --lang en gives English.
TEST(DoctorPaths, OnACodePage936SystemTheReportInAFileIsChineseInGbk) {
#if defined(_WIN32)
  const char* expected = std::getenv("VU_EXPECT_CODE_PAGE");
  if (expected == nullptr || std::string(expected) != "936") GTEST_SKIP() << "a code page 936 system only";
  TempDir dir;
  auto zh = RunExecutable(dir.path(), {"status"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, zh.status) << zh.err;
  const std::string text = platform::GbkToUtf8(zh.out);
  EXPECT_NE(std::string::npos, text.find(u8"处理办法：运行 veltodb-upgrade 0")) << text;
  // GBK, not UTF-8.
  EXPECT_EQ(std::string::npos, zh.out.find(u8"处理办法")) << zh.out;
  EXPECT_EQ(zh.out, platform::Utf8ToGbk(text));
  EXPECT_EQ("", zh.err);
  auto en = RunExecutable(dir.path(), {"status", "--lang", "en"}, testing_support::kDoctorExe);
  EXPECT_EQ(0, en.status) << en.err;
  EXPECT_NE(std::string::npos, en.out.find("Action: run veltodb-upgrade 0")) << en.out;
#else
  GTEST_SKIP() << "Windows only";
#endif
}

// Every path the doctor makes is shown with the system's separator, in the
// text and in the JSON: on Windows ".\\veltodb.dat" for the folder "." and
// FOLDER\\NAME for one given with '/', never a '/' of its own.
TEST(DoctorPaths, PathsAreShownWithTheSystemsSeparator) {
  TempDir dir, made;
  ASSERT_EQ(0, RunInProcess(made, {"0"}).status);
  fs::copy_file(fs::u8path(made.File("veltodb.dat")), fs::u8path(dir.File("veltodb.dat")));
  const std::string sep = Shown("/");
  auto here = RunExecutable(dir.path(), {"status", "--lang", "en"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, here.status) << here.err;
  EXPECT_NE(std::string::npos, here.out.find("  file:             ." + sep + "veltodb.dat, ")) << here.out;
  auto json_here = RunExecutable(dir.path(), {"status", "--json"}, testing_support::kDoctorExe);
  EXPECT_EQ("." + sep + "veltodb.dat", json::parse(json_here.out)["databases"][0]["path"]) << json_here.out;
  auto backup = RunExecutable(dir.path(), {"backup", dir.path(), "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, backup.status) << backup.err;
  json b = json::parse(backup.out)["backups"][0];
  EXPECT_EQ(Shown(dir.File("veltodb.dat")), b["source"]);
  EXPECT_EQ(0u, b["path"].get<std::string>().find(Shown(dir.File("veltodb.dat.v")))) << b.dump();
  EXPECT_EQ(b["path"].get<std::string>() + ".identity", b["identity"]);
  fs::create_directory(fs::u8path(dir.File("to")));
  auto text = RunExecutable(dir.path(), {"backup", "--to", "to", "--lang", "en"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_EQ(0u, AsRead(text.out).find("to" + sep + "veltodb.dat.v")) << text.out;
#if defined(_WIN32)
  EXPECT_EQ(std::string::npos, json_here.out.find("./")) << json_here.out;
  EXPECT_EQ(std::string::npos, backup.out.find(dir.File(""))) << backup.out;
#endif
}

// JSON is UTF-8 whatever the console: --lang zh --json keeps the Chinese
// texts where the code page cannot show them (1252), while the text report
// there turns to English with a word of why.
TEST(DoctorPaths, JsonKeepsChineseWhereTheCodePageCannotShowIt) {
  TempDir dir;
  auto j = RunExecutable(dir.path(), {"status", "--lang", "zh", "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, j.status) << j.err;
  EXPECT_EQ(u8"运行 veltodb-upgrade 0", json::parse(j.out)["verdict"]["action"]) << j.out;
  EXPECT_EQ("", j.err);
#if defined(_WIN32)
  const char* code_page = std::getenv("VU_EXPECT_CODE_PAGE");
  if (code_page != nullptr && std::string(code_page) == "936") return;
  auto text = RunExecutable(dir.path(), {"status", "--lang", "zh"}, testing_support::kDoctorExe);
  EXPECT_NE(std::string::npos, text.out.find("Action: run veltodb-upgrade 0")) << text.out;
  EXPECT_NE(std::string::npos, text.err.find("cannot show Chinese: the texts are in English")) << text.err;
#endif
}

// A name that is not UTF-8: Windows cannot make a path of it (std::filesystem
// throws), POSIX takes it as bytes.  Either way one line, exit 2.
TEST(DoctorPaths, ANameThatIsNotUtf8IsOneLineAndExitTwo) {
  for (const char* command : {"status", "verify", "backup", "plan"}) {
    SCOPED_TRACE(command);
    Result r = Doctor({command, "bad\xC3\x28name"});
    EXPECT_EQ(doctor::kExitCannotCheck, r.status);
    EXPECT_EQ(0u, r.err.find("veltodb-doctor: ")) << r.err;
    EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  Result restore = Doctor({"restore", "bad\xC3\x28name.bak"});
  EXPECT_EQ(doctor::kExitCannotCheck, restore.status);
  EXPECT_EQ(restore.err.size() - 1, restore.err.find('\n')) << restore.err;
}

// The built program given a folder, a backup folder and a backup named in
// Chinese, from the command line.  tests/CMakeLists.txt runs these tests a
// second time under Wine with the ANSI code page of a Chinese system (936),
// where such names once crashed the program (VU_EXPECT_CODE_PAGE makes
// sure it took; how Wine is given it is told there).
TEST(DoctorPaths, StatusBackupAndRestoreInFoldersNamedInChinese) {
#if defined(_WIN32)
  if (const char* expected = std::getenv("VU_EXPECT_CODE_PAGE")) {
    ASSERT_EQ(static_cast<UINT>(std::atoi(expected)), GetACP());
  }
#endif
  TempDir dir, made;
  ASSERT_EQ(0, RunInProcess(made, {"0"}).status);
  const std::string folder = dir.File(u8"客户端"), to = dir.File(u8"备份");
  fs::create_directory(fs::u8path(folder));
  fs::create_directory(fs::u8path(to));
  fs::copy_file(fs::u8path(made.File("veltodb.dat")), fs::u8path(folder + "/veltodb.dat"));

  auto status = RunExecutable(dir.path(), {"status", folder, "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, status.status) << status.err;
  json s = json::parse(status.out);
  EXPECT_EQ(folder, s["folder"]);
  EXPECT_EQ(Shown(folder + "/veltodb.dat"), s["databases"][0]["path"]);
  EXPECT_EQ(ladder::kSchemaVersion, s["databases"][0]["version"]);

  auto backup = RunExecutable(dir.path(), {"backup", folder, "--to", to, "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, backup.status) << backup.err;
  std::string copy = json::parse(backup.out)["backups"][0]["path"];
  EXPECT_EQ(0u, copy.find(Shown(to + "/veltodb.dat.v"))) << copy;
  ASSERT_TRUE(fs::exists(fs::u8path(copy))) << copy;
  EXPECT_EQ(std::to_string(ladder::kSchemaVersion), Db(copy).Value("select dbversion from verinfo"));

  Db(folder + "/veltodb.dat").Exec("delete from lists");
  auto restore =
      RunExecutable(dir.path(), {"restore", copy, folder, "--force", "--lang", "en"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, restore.status) << restore.err;
  EXPECT_EQ(0u, AsRead(restore.out).find("restored " + Shown(folder + "/veltodb.dat") + " from " + copy + "\n"))
      << restore.out;
  EXPECT_NE("0", Db(folder + "/veltodb.dat").Value("select count(*) from lists"));

  // The name comes back whole in an error too.
  auto missing = RunExecutable(dir.path(), {"status", dir.File(u8"没有"), "--lang", "en"}, testing_support::kDoctorExe);
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ("veltodb-doctor: " + dir.File(u8"没有") + ": no such folder\n", AsRead(missing.err));
}

// Makes the folder `path` and those above it; Windows: by their wide
// names with the \\?\ prefix, which takes a path of any length.
void MakeFolders(const std::string& path) {
#if defined(_WIN32)
  std::wstring wide = platform::Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr));
  ASSERT_FALSE(full.empty()) << path;
  for (size_t at = full.find(L'\\', 3); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
    CreateDirectoryW((L"\\\\?\\" + full.substr(0, at)).c_str(), nullptr);
  }
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + full).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << path;
#else
  fs::create_directories(path);
#endif
}

// Removes the files in the folder `path` and the folders from it up to
// `root` (not included), as MakeFolders made them.
void RemoveFolders(const std::string& path, const std::string& root) {
#if defined(_WIN32)
  auto prefixed = [](const std::string& p) {
    std::wstring wide = platform::Widen(p);
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    std::wstring full(32768, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr));
    return L"\\\\?\\" + full;
  };
  const std::wstring folder = prefixed(path), top = prefixed(root);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  for (std::wstring f = folder; f.size() > top.size(); f = f.substr(0, f.find_last_of(L'\\'))) {
    EXPECT_TRUE(RemoveDirectoryW(f.c_str())) << "cannot remove " << platform::Narrow(f);
  }
#else
  (void)root;
  fs::remove_all(path);
#endif
}

// A backup folder whose path is far past MAX_PATH (over 300 characters):
// backup writes the set there, and restore --set finds the set's other file
// in it and restores both.
TEST(DoctorPaths, RestoreSetFindsThePartnerInAFolderOfALongPath) {
  TempDir client, root;
  WriteFile(client.File("NewArbitrage.dat"), "");
  ASSERT_EQ(0, RunInProcess(client, {"0"}).status);
  std::string to = root.path();
  for (char c : {'a', 'b', 'c'}) to += "/" + std::string(100, c);
  ASSERT_GE(to.size(), 300u);
  MakeFolders(to);

  auto backup =
      RunExecutable(root.path(), {"backup", client.path(), "--to", to, "--json"}, testing_support::kDoctorExe);
  ASSERT_EQ(0, backup.status) << backup.err;
  json made = json::parse(backup.out);
  ASSERT_EQ(2u, made["backups"].size()) << backup.out;
  std::string config = made["backups"][0]["path"];
  const std::string lists = Db(client.File("veltodb.dat")).Value("select count(*) from lists");
  const std::string legs = Db(client.File("NewArbitrage.dat")).Value("select count(*) from sqlite_master");
  Db(client.File("veltodb.dat")).Exec("delete from lists");
  Db(client.File("NewArbitrage.dat")).Exec("create table mine(x integer)");

  auto restore = RunExecutable(root.path(), {"restore", config, client.path(), "--set", "--force", "--json"},
                               testing_support::kDoctorExe);
  ASSERT_EQ(0, restore.status) << restore.out << restore.err;
  json r = json::parse(restore.out);
  for (const json& e : r["set"]) EXPECT_FALSE(e["restored"].is_null()) << restore.out;
  EXPECT_EQ(lists, Db(client.File("veltodb.dat")).Value("select count(*) from lists"));
  EXPECT_EQ(legs, Db(client.File("NewArbitrage.dat")).Value("select count(*) from sqlite_master"));
  RemoveFolders(to, root.path());
}

// Writes `bytes` to `path`, a path of any length.
void WriteLong(const std::string& path, const std::string& bytes) {
#if defined(_WIN32)
  std::ofstream out(fs::path(platform::WidePath(path)), std::ios::binary);
#else
  std::ofstream out(path, std::ios::binary);
#endif
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// upgrade in a folder whose path is past MAX_PATH.  Long names have a short
// form (8.3) within the working folder's limit: the run works there and
// nowhere else.  A path of 8.3 names alone has none on Windows: refused
// before anything is written, exit 2.  (Elsewhere both are run.)
TEST(DoctorPaths, UpgradeWorksInAFolderOfALongPathOrIsRefusedBeforeWriting) {
  TempDir root;
  std::string named = root.path(), deep = root.path();
  for (char c : {'a', 'b', 'c'}) named += "/" + std::string(100, c);
  for (int i = 0; i < 40; i++) deep += "/abcdefgh";
#if defined(_WIN32)
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(system, MAX_PATH);
  const std::wstring stray = std::wstring(system, n) + L"\\veltodb.dat";
  const bool stray_before = GetFileAttributesW(stray.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct Case {
    const std::string* folder;
    bool runs;
  };
  for (const Case& c : {Case{&named, true}, Case{&deep, !windows}}) {
    const std::string& folder = *c.folder;
    SCOPED_TRACE(folder);
    ASSERT_GE(folder.size(), 300u);
    MakeFolders(folder);
    WriteLong(folder + "/veltodb.dat", testing_support::FrozenDatabase(30));
    auto r = RunExecutable(root.path(), {"upgrade", folder, "--json", "--lang", "en"}, testing_support::kDoctorExe);
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(platform::ListFolder(folder, &names, &why)) << why;
    Result status = Doctor({"status", folder, "--json"});
    const json config = status.Json()["databases"][0];
    if (c.runs) {
      EXPECT_EQ(0, r.status) << r.out << r.err;
      EXPECT_EQ("current", j["verdict"]["code"]) << r.out;
      EXPECT_EQ(ladder::kSchemaVersion, config["version"]) << status.out;
      // Its backup beside it, where the run was.
      EXPECT_EQ(1, std::count_if(names.begin(), names.end(), [](const std::string& n) {
                  return n.size() > 4 && n.compare(n.size() - 4, 4, ".bak") == 0;
                }));
    } else {
      EXPECT_EQ(doctor::kExitCannotCheck, r.status) << r.out << r.err;
      EXPECT_NE(std::string::npos, r.err.find("no run can work in this folder: its path has")) << r.err;
      EXPECT_EQ("bad-usage", j["verdict"]["code"]) << r.out;
      EXPECT_EQ(30, config["version"]) << status.out;
      EXPECT_EQ(std::vector<std::string>{"veltodb.dat"}, names);
    }
    RemoveFolders(folder, root.path());
  }
#if defined(_WIN32)
  if (!stray_before) {
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(stray.c_str())) << "a run worked in the Windows folder";
    DeleteFileW(stray.c_str());
  }
#endif
}

#if defined(_WIN32)
// A file another program has open without sharing it cannot even be read:
// status calls it held (not unreadable), restore says it is held (not an
// I/O error) and changes nothing, backup waits for it; once it is let go,
// all is well.
TEST(DoctorPaths, AFileHeldWithoutSharingIsHeld) {
  TempDir dir;
  ASSERT_EQ(0, RunInProcess(dir, {"0"}).status);
  Result backup = Doctor({"backup", dir.path(), "--json"});
  ASSERT_EQ(doctor::kExitOk, backup.status) << backup.err;
  std::string copy = json::parse(backup.out)["backups"][0]["path"];

  // Taken first: no one can read the file while it is held.
  testing_support::Snapshot before = testing_support::Take(dir.path());
  testing_support::UnsharedHolder holder(dir.File("veltodb.dat"));
  ASSERT_TRUE(holder.holding());
  Result status = Doctor({"status", dir.path(), "--json"});
  EXPECT_EQ(doctor::kExitCannotCheck, status.status);
  json d = json::parse(status.out)["databases"][0];
  EXPECT_TRUE(d["held"].get<bool>()) << status.out;
  EXPECT_EQ("held", d["verdict"]["code"]) << status.out;
  EXPECT_EQ("veltodb-doctor: " + dir.File("veltodb.dat") + ": held by another program; close it and try again\n",
            status.err);

  Result restore = Doctor({"restore", copy, dir.path(), "--force"});
  EXPECT_EQ(doctor::kExitCannotCheck, restore.status);
  EXPECT_NE(std::string::npos, restore.err.find("held by another program")) << restore.err;
  EXPECT_EQ(std::string::npos, restore.err.find("Input/output error")) << restore.err;

  TempDir elsewhere;
  Result blocked = Doctor({"backup", dir.path(), "--to", elsewhere.path()});
  EXPECT_EQ(doctor::kExitCannotCheck, blocked.status);
  EXPECT_NE(std::string::npos, blocked.err.find("held by another program")) << blocked.err;
  holder.Release();
  testing_support::ExpectSame(before, testing_support::Take(dir.path()));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  Result after = Doctor({"status", dir.path(), "--json"});
  EXPECT_FALSE(json::parse(after.out)["databases"][0]["held"].get<bool>()) << after.out;
}
#endif

}  // namespace
