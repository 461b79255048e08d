// The built program and its provider, run for real in temp folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fixtures.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RunExecutable;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void Copy(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  chmod(to.c_str(), 0755);
}

TEST(EndToEnd, NewFolderWithoutArgumentCreatesTheFileAndPauses) {
  TempDir dir;
  auto r = RunExecutable(dir.path(), {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(Exists(dir.File("veltodb.dat")));
  EXPECT_FALSE(Exists(dir.File("NewArbitrage.dat")));
  EXPECT_NE(0u, r.out.rfind("dbversion", 0));  // upgraded from 11: no version line
  EXPECT_TRUE(EndsWith(r.out, "Execute Finished!")) << r.out;
  EXPECT_GE(r.seconds, 2.0);  // the closing pause
  // The upgrade ran from 11: VERINFO, which step 11 creates, is there with the stamp.
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ("56|null", db.Value("select dbversion,productver from verinfo"));
}

TEST(EndToEnd, StoredVersionIsShownAndDecidesTheStart) {
  TempDir dir;
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec("CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"
            "insert into verinfo values(0,56,'null');");
  }
  auto r = RunInProcess(dir, {});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("dbversion: 56, product version: nullExecute Finished!", r.out);
  EXPECT_EQ(std::vector<unsigned>{2000}, r.sleeps);  // recorded, not taken
}

TEST(EndToEnd, StampWritesFiftySixOverAHigherVersion) {
  TempDir dir;
  {
    Db db(dir.File("veltodb.dat"));
    db.Exec("CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"
            "insert into verinfo values(0,70,'7.0');");
  }
  auto r = RunInProcess(dir, {});
  EXPECT_EQ("dbversion: 70, product version: 7.0Execute Finished!", r.out);
  Db db(dir.File("veltodb.dat"));
  EXPECT_EQ("56|7.0", db.Value("select dbversion,productver from verinfo"));
}

TEST(EndToEnd, UnopenableDatabaseFailsEveryStatementButTheRunGoesOn) {
  std::string bytes = "not a database, but somebody's file\n" + std::string(3000, 'z');
  for (bool folder : {false, true}) {
    TempDir d;
    std::string path = d.File("veltodb.dat");
    if (folder) mkdir(path.c_str(), 0700);
    else WriteFile(path, bytes);
    auto r = RunInProcess(d, {"0"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(EndsWith(r.out, "Save db version fail.Execute Finished!")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("dbversion"));
    if (!folder) {
      EXPECT_EQ(bytes, ReadFile(path));
    }
    EXPECT_FALSE(Exists(d.File("NewArbitrage.dat")));
  }
}

TEST(EndToEnd, MissingProviderIsAClearErrorAndTouchesNothing) {
  TempDir bin, work;
  std::string exe = bin.File("veltodb-upgrade");
  Copy(VU_UPGRADE_EXE, exe);
  // A provider in the current folder is not picked up: only the program's folder counts.
  Copy(VU_PROVIDER_LIB, work.File("veltodb.dll"));
  auto r = RunExecutable(work.path(), {"0"}, exe);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("cannot load veltodb.dll")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;  // one line
  EXPECT_FALSE(Exists(work.File("veltodb.dat")));

  // A library of that name without the factory.
  Copy(VU_NO_FACTORY_LIB, bin.File("veltodb.dll"));
  r = RunExecutable(work.path(), {"0"}, exe);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("veltodb.dll has no export CreateVeltoDB")) << r.err;
  EXPECT_FALSE(Exists(work.File("veltodb.dat")));
}

}  // namespace
