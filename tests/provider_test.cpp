/*
 * Drives the provider through its connection interface on real files in temporary folders, then
 * judges the result by return codes, copied rows and what is left on disk. A call that works
 * returns 0, so the tests compare with 0 and not with particular failure codes, except where the
 * code itself is the subject. Where the stored data matters, a separate plain SQLite connection or
 * the raw bytes are read afterwards, once the provider's connection is closed, so the provider
 * does not vouch for itself.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "veltodb.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using Conn = testing_support::ProviderConnection;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(Provider, OpenFlagsTwoNeverCreatesSixDoes) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  {
    Conn a;
    EXPECT_NE(0, a->Open(path.c_str(), 1, 2));
    EXPECT_FALSE(Exists(path));
    // The same object is opened twice: a failed Open must leave the connection fit for another
    // try. With 2 the missing file is an error and stays missing; with 6 it is created.
    EXPECT_EQ(0, a->Open(path.c_str(), 1, 6));  // the second open of a failed connection
    EXPECT_EQ(0, a->ExecuteDdl("CREATE TABLE T(ID INTEGER PRIMARY KEY, V TEXT);"));
    EXPECT_TRUE(Exists(path));
  }
  Conn b;
  EXPECT_EQ(0, b->Open(path.c_str(), 1, 2));
}

TEST(Provider, WhatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
  TempDir dir;
  std::string text = dir.File("text.dat");
  std::string bytes = "this is a settings file, not a database\n";
  // Makes the file 640 bytes, longer than SQLite's 100-byte header, so it is not turned down
  // merely for being short.
  bytes += std::string(600, 'x');
  WriteFile(text, bytes);
  std::string folder = dir.File("folder.dat");
  std::filesystem::create_directory(folder);
  for (const std::string& path : {text, folder}) {
    // Both values matter: permission to create a file must not turn into permission to overwrite
    // one that exists.
    for (int flags : {2, 6}) {
      Conn c;
      EXPECT_NE(0, c->Open(path.c_str(), 1, flags)) << path;
      // Every operation then fails plainly.
      EXPECT_NE(0, c->ExecuteSql("CREATE TABLE T(ID INTEGER);"));
      EXPECT_NE(0, c->ExecuteDdl("CREATE TABLE T(ID INTEGER);"));
      DbResultSet* rs = nullptr;
      EXPECT_NE(0, c->Query("select 1;", &rs));
      EXPECT_EQ(nullptr, rs);
      EXPECT_NE(0, c->GetLastErrorCode());
    }
  }
  EXPECT_EQ(bytes, ReadFile(text));
}

TEST(Provider, QueryCopiesTheFirstRowAndNeverHoldsTheDatabase) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  Conn c;
  ASSERT_EQ(0, c->Open(path.c_str(), 1, 6));
  ASSERT_EQ(0,
            c->ExecuteSql("CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"));
  // The two rows differ in both columns, so reading 30 and an empty text below shows that the
  // first row was copied and not the last.
  ASSERT_EQ(0, c->ExecuteSql("insert into verinfo values(0,30,NULL);"));
  ASSERT_EQ(0, c->ExecuteSql("insert into verinfo values(1,31,'b');"));
  DbResultSet* rs = nullptr;
  ASSERT_EQ(0, c->Query("select dbversion,productver from verinfo;", &rs));
  ASSERT_NE(nullptr, rs);
  EXPECT_FALSE(rs->IsEof());
  EXPECT_EQ(30, rs->GetInt(0));
  EXPECT_STREQ("", rs->GetString(1));  // NULL reads as empty text
  // Only columns 0 and 1 were selected; an index past the end also reads as empty text.
  EXPECT_STREQ("", rs->GetString(7));
  // The result set is left open; later statements still commit.
  ASSERT_EQ(0, c->ExecuteSql("update verinfo set dbversion=56;"));
  ASSERT_EQ(0, c->ExecuteDdl("CREATE TABLE OTHER(ID INTEGER);"));
  EXPECT_EQ(30, rs->GetInt(0));  // the copied row does not change
  DbResultSet* now = nullptr;
  ASSERT_EQ(0, c->Query("select dbversion from verinfo where idx=0;", &now));
  EXPECT_EQ(56, now->GetInt(0));

  DbResultSet* empty = nullptr;
  // No rows is still a success: the caller gets a result set already at its end. A query that
  // fails, as on MISSING below, returns an error and leaves the pointer null.
  ASSERT_EQ(0, c->Query("select * from verinfo where idx=9;", &empty));
  ASSERT_NE(nullptr, empty);
  EXPECT_TRUE(empty->IsEof());
  empty->Release();

  DbResultSet* none = nullptr;
  EXPECT_NE(0, c->Query("select * from MISSING;", &none));
  EXPECT_EQ(nullptr, none);

  // While open, the connection holds the file alone; others see it all after Close.
  c->Close();
  // The connection was closed through its own pointer, so the wrapper must not keep pointing at
  // it.
  c.c = nullptr;
  Db other(path);
  EXPECT_EQ("56", other.Value("select dbversion from verinfo where idx=0"));
  EXPECT_TRUE(other.HasTable("OTHER"));
}

TEST(Provider, ErrorCodesAreSqlitesExtendedCodes) {
  TempDir dir;
  Conn c;
  ASSERT_EQ(0, c->Open(dir.File("a.dat").c_str(), 1, 6));
  ASSERT_EQ(0, c->ExecuteSql("CREATE TABLE T(ID INTEGER PRIMARY KEY);"));
  ASSERT_EQ(0, c->ExecuteSql("INSERT INTO T VALUES(1);"));
  EXPECT_NE(0, c->ExecuteSql("INSERT INTO T VALUES(1);"));
  // The extended code carries the detail above the low byte: 1555 is 19 (the plain constraint
  // code) plus 6 times 256.
  EXPECT_EQ(SQLITE_CONSTRAINT_PRIMARYKEY, c->GetLastErrorCode());
  EXPECT_NE(0, c->ExecuteSql("CREATE TABLE T(ID INTEGER);"));
  EXPECT_EQ(SQLITE_ERROR, c->GetLastErrorCode());
}

TEST(Provider, GbkBytesAndStatementTextPassUnchanged) {
  TempDir dir;
  std::string path = dir.File("a.dat");
  const std::string gbk = "\xBA\xCF\xD4\xBC";  // two GBK characters, not valid UTF-8
  {
    Conn c;
    ASSERT_EQ(0, c->Open(path.c_str(), 1, 6));
    ASSERT_EQ(0, c->ExecuteSql("CREATE TABLE [Q] ([ID] INTEGER  PRIMARY KEY,\tNAME NVARHCAR(50))"));
    ASSERT_EQ(0, c->ExecuteSql(("INSERT INTO Q VALUES(NULL,'" + gbk + "')").c_str()));
    DbResultSet* rs = nullptr;
    ASSERT_EQ(0, c->Query("select name from q", &rs));
    EXPECT_EQ(gbk, rs->GetString(0));
  }
  Db db(path);
  // Read through plain SQLite as well, because a conversion on the way in and its reverse on the
  // way out would cancel each other in the provider's own answer.
  EXPECT_EQ(gbk, db.Value("select NAME from Q where ID=1"));
  EXPECT_EQ("CREATE TABLE [Q] ([ID] INTEGER  PRIMARY KEY,\tNAME NVARHCAR(50))",
            db.Value("select sql from sqlite_master where name='Q'"));
}

}  // namespace
