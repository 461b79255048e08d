// The database provider interface of veltodb-upgrade.
//
// The tool reaches its database files only through these two interfaces and
// the factory exported by the provider library "veltodb.dll".  The virtual
// operations are declared in interface order; do not reorder them, the
// layout of the virtual table is the binary contract between the tool and
// the library.
//
// Every operation reports success as 0 and failure as any other value.
#ifndef VELTODB_H
#define VELTODB_H

#if defined(_WIN32)
#define VELTODB_CALL __cdecl
#else
#define VELTODB_CALL
#endif

// The factory's linkage: exported by the provider (which defines
// VELTODB_BUILDING_PROVIDER), imported by whoever links the provider
// directly.  The tool itself loads the library and looks the factory up by
// VELTODB_FACTORY_NAME instead.
#if defined(_WIN32) && defined(VELTODB_BUILDING_PROVIDER)
#define VELTODB_EXPORT extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define VELTODB_EXPORT extern "C" __declspec(dllimport)
#else
#define VELTODB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

class DbResultSet {
 public:
  // True when the result set has no current row.
  virtual bool IsEof() = 0;
  // Integer value of column `col` (from 0) in the current row.
  virtual int GetInt(int col) = 0;
  // Text of column `col` in the current row; never a null pointer, valid
  // while the result set is open.
  virtual const char* GetString(int col) = 0;
  // Ends the result set; it is not used again.
  virtual void Release() = 0;

 protected:
  ~DbResultSet() = default;
};

class DbConnection {
 public:
  // Opens `path`.  `mode` is always 1.  `flags` 2 opens an existing file
  // read-write, 6 also creates it when missing.
  virtual int Open(const char* path, int mode, int flags) = 0;
  virtual int ExecuteDdl(const char* sql) = 0;
  virtual int ExecuteSql(const char* sql) = 0;
  // On success `*result` holds a result set on its first row (or at its
  // end).  On failure `*result` is left as the caller set it or holds a
  // result set that the caller may release.
  virtual int Query(const char* sql, DbResultSet** result) = 0;
  // Code of the statement that has just failed.
  virtual int GetLastErrorCode() = 0;
  // Ends the connection and frees it, with every result set it still owns.
  virtual void Close() = 0;

 protected:
  ~DbConnection() = default;
};

typedef DbConnection*(VELTODB_CALL* CreateVeltoDBFn)();

// The provider's factory: a new connection, not open yet; a null pointer
// when there is no memory for one.
VELTODB_EXPORT DbConnection* VELTODB_CALL CreateVeltoDB();

#define VELTODB_FACTORY_NAME "CreateVeltoDB"
#define VELTODB_LIBRARY_NAME "veltodb.dll"

#endif  // VELTODB_H
