// Loading the provider and pausing, on the system the tests run on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "veltodb.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

TEST(Platform, FindsTheFactoryOfTheProviderBesideTheProgram) {
  std::string error, path;
  void* symbol = platform::LoadSymbol(VELTODB_LIBRARY_NAME, VELTODB_FACTORY_NAME, &error, &path);
  ASSERT_NE(nullptr, symbol) << error;
  // The full path it was loaded from, for messages about it.
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_TRUE(fs::equivalent(path, testing_support::kProviderLib)) << path;
  DbConnection* db = reinterpret_cast<CreateVeltoDBFn>(symbol)();
  ASSERT_NE(nullptr, db);
  TempDir dir;
  EXPECT_EQ(0, db->Open(dir.File("any.dat").c_str(), 1, 6));
  EXPECT_EQ(0, db->ExecuteSql("create table t(a integer);"));
  db->Close();
}

TEST(Platform, MissingLibraryOrExportIsAOneLineError) {
  struct Case {
    const char* library;
    const char* symbol;
    const char* says;
  } cases[] = {
      {"vu-no-such-library.dll", VELTODB_FACTORY_NAME, "cannot load vu-no-such-library.dll"},
      {VELTODB_LIBRARY_NAME, "NoSuchExport", "veltodb.dll has no export NoSuchExport"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(nullptr, platform::LoadSymbol(c.library, c.symbol, &error)) << c.library;
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
  }
}

// A provider planted in the current folder is not loaded by its bare name,
// although the same file loads by its full path.
TEST(Platform, CurrentFolderIsNotSearched) {
  TempDir dir;
  std::string planted = dir.File("vu-planted.dll");
  fs::copy_file(testing_support::kProviderLib, planted);
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  std::string error;
  void* by_name = platform::LoadSymbol("vu-planted.dll", VELTODB_FACTORY_NAME, &error);
  fs::current_path(before);
  EXPECT_EQ(nullptr, by_name);
  EXPECT_NE(std::string::npos, error.find("cannot load vu-planted.dll")) << error;

  // Only after the bare name: a loaded module would answer to it.
  error.clear();
  EXPECT_NE(nullptr, platform::LoadSymbol(planted.c_str(), VELTODB_FACTORY_NAME, &error)) << error;
}

TEST(Platform, SleepWaitsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  platform::SleepMilliseconds(120);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 100);
}

}  // namespace
