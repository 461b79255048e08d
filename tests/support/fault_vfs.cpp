/*
 * Stands in for SQLite's default VFS and passes its calls on to it, except those chosen to fail.
 * Install fills in and registers the wrapper, and Open places the real file behind ours and picks
 * the method table through which SQLite then calls. Counted operations ask Fails first and reach
 * the real file only when it says no. SQLite calls back through plain function pointers, so the
 * settings, counters and file names sit in the one global g; for that reason only one FaultVfs can
 * be installed at a time.
 */
#include "support/fault_vfs.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

constexpr char kName[] = "vu-fault";

struct State {
  sqlite3_vfs* real = nullptr;  // the wrapped VFS
  sqlite3_vfs vfs;              // ours
  bool real_syncs = false;
  long nth = 0;
  FaultVfs::Error error = FaultVfs::Error::kIo;
  bool persistent = false;
  long count = 0;
  long failures = 0;
  std::mutex names_mutex;                            // the two below: a file may be synced on another thread
  std::map<const sqlite3_file*, std::string> names;  // each open file, by the name it was opened with
  std::vector<std::string> synced;                   // since Arm
};
State g;

enum class Kind { kWrite, kTruncate, kDelete, kSync, kLock };

// Counts one operation; true when it is to fail.
bool Fails() {
  g.count++;
  // With nth 3 and five operations, only the third fails; with persistent the third, fourth and
  // fifth do, and failures ends at 3. With nth 0 nothing fails, yet count still grows, so a first
  // run can measure how many operations there are to fail.
  bool fail = g.nth > 0 && (g.count == g.nth || (g.persistent && g.count > g.nth));
  if (fail) g.failures++;
  return fail;
}

// kFull changes the code for writes, truncates and syncs only; deletes and locks report their own
// I/O error under either setting.
int Code(Kind kind) {
  bool full = g.error == FaultVfs::Error::kFull;
  switch (kind) {
    case Kind::kWrite:
      return full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    case Kind::kTruncate:
      return full ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
    case Kind::kDelete:
      return SQLITE_IOERR_DELETE;
    case Kind::kSync:
      return full ? SQLITE_FULL : SQLITE_IOERR_FSYNC;
    case Kind::kLock:
      return SQLITE_IOERR_LOCK;
  }
  return SQLITE_IOERR;
}

// A file of ours: the real file follows it in the same allocation.
struct File {
  // Must stay the first member: SQLite holds a pointer to it, and Real casts that pointer back to
  // File.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int Close(sqlite3_file* f) {
  {
    std::lock_guard<std::mutex> hold(g.names_mutex);
    // The key is the file's address, which SQLite may use again for another file, so the entry
    // goes before the file is closed.
    g.names.erase(f);
  }
  return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}

int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (Fails()) {
    // A full disk leaves a torn write: of 4096 bytes the first 2048 reach the file. The result of
    // this write is ignored because the caller gets the failure in any case. A one-byte write has
    // no half and puts down nothing.
    if (g.error == FaultVfs::Error::kFull && n > 1) Real(f)->pMethods->xWrite(Real(f), buf, n / 2, off);
    return Code(Kind::kWrite);
  }
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Fails()) return Code(Kind::kTruncate);
  return Real(f)->pMethods->xTruncate(Real(f), size);
}

int Sync(sqlite3_file* f, int flags) {
  // Returning here keeps a failed sync out of synced, which lists only the ones let through.
  if (Fails()) return Code(Kind::kSync);
  {
    std::lock_guard<std::mutex> hold(g.names_mutex);
    auto it = g.names.find(f);
    g.synced.push_back(it == g.names.end() ? std::string() : it->second);
  }
  // The name is recorded above even when the real sync is skipped, so tests can check what SQLite
  // asked for without paying for the disk.
  return g.real_syncs ? Real(f)->pMethods->xSync(Real(f), flags) : SQLITE_OK;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }

int Lock(sqlite3_file* f, int level) {
  // Only taking a lock is counted. Unlock goes straight to the real file, so an injected fault
  // can't keep a lock from being released.
  if (Fails()) return Code(Kind::kLock);
  return Real(f)->pMethods->xLock(Real(f), level);
}

int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // Shared-memory calls both take and release locks; just the taking is counted and can fail. The
  // code is the same for kIo and kFull.
  if ((flags & SQLITE_SHM_LOCK) != 0 && Fails()) return SQLITE_IOERR_SHMLOCK;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
  // Memory-mapped reads would bypass nothing we count, but keep them off:
  // every page then comes through Read.
  (void)f, (void)off, (void)amt;
  *pp = nullptr;
  // A null page with SQLITE_OK tells SQLite that no mapping is available, and it falls back to
  // xRead.
  return SQLITE_OK;
}
int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  (void)f, (void)off, (void)p;
  // Fetch never hands out a page, so there is nothing to release.
  return SQLITE_OK;
}

// For real files without shared memory. SQLite goes by the version number and doesn't look past
// xDeviceCharacteristics in a version 1 table, so the null entries are never called.
const sqlite3_io_methods kMethodsV1 = {1,
                                       Close,
                                       Read,
                                       Write,
                                       Truncate,
                                       Sync,
                                       FileSize,
                                       Lock,
                                       Unlock,
                                       CheckReservedLock,
                                       FileControl,
                                       SectorSize,
                                       DeviceCharacteristics,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
// For real files that have the shared-memory methods, which WAL mode uses between connections.
const sqlite3_io_methods kMethodsV3 = {3,
                                       Close,
                                       Read,
                                       Write,
                                       Truncate,
                                       Sync,
                                       FileSize,
                                       Lock,
                                       Unlock,
                                       CheckReservedLock,
                                       FileControl,
                                       SectorSize,
                                       DeviceCharacteristics,
                                       ShmMap,
                                       ShmLock,
                                       ShmBarrier,
                                       ShmUnmap,
                                       Fetch,
                                       Unfetch};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  // The real file begins straight after our File in the block SQLite allocated; Install asks for
  // room for both through szOsFile.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  int rc = g.real->xOpen(g.real, name, file->real, flags, out_flags);
  const sqlite3_io_methods* m = file->real->pMethods;
  // A null pMethods means there is nothing to close. SQLite calls xClose whenever pMethods is set,
  // even after a failed open, so our file must mirror the real one's state rather than go by rc.
  if (m == nullptr) {
    f->pMethods = nullptr;
  } else {
    f->pMethods = m->iVersion >= 3 && m->xShmMap != nullptr ? &kMethodsV3 : &kMethodsV1;
    std::lock_guard<std::mutex> hold(g.names_mutex);
    // SQLite passes a null name for a temporary file, which is kept as "".
    g.names[f] = name != nullptr ? name : "";
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  // The fault comes before the real call, so a failed delete leaves the file in place.
  if (Fails()) return Code(Kind::kDelete);
  return g.real->xDelete(g.real, name, g.real_syncs ? sync_dir : 0);
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g.real->xAccess(g.real, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g.real->xFullPathname(g.real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g.real->xDlOpen(g.real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g.real->xDlError(g.real, n, out); }
void (*DlSym(sqlite3_vfs*, void* lib, const char* sym))(void) { return g.real->xDlSym(g.real, lib, sym); }
void DlClose(sqlite3_vfs*, void* lib) { g.real->xDlClose(g.real, lib); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g.real->xRandomness(g.real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g.real->xSleep(g.real, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g.real->xCurrentTime(g.real, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g.real->xGetLastError(g.real, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g.real->xCurrentTimeInt64(g.real, out); }

// Separate from the constructor because the ASSERT macros return from the function they stand in,
// which needs a void function. A failed check leaves the wrapper unregistered.
void Install(bool real_syncs) {
  g.real = sqlite3_vfs_find(nullptr);
  ASSERT_NE(nullptr, g.real);
  // If the default is already ours, wrapping it would make g.real point at g.vfs and each call
  // would recurse without end.
  ASSERT_NE(0, std::strcmp(g.real->zName, kName)) << "a FaultVfs is already installed";
  // xCurrentTimeInt64, which the wrapper passes on, exists only from version 2 of the VFS
  // structure.
  ASSERT_GE(g.real->iVersion, 2);
  std::memset(&g.vfs, 0, sizeof g.vfs);
  g.vfs.iVersion = 2;
  // SQLite allocates this many bytes for each open file: our File first, then the room the real
  // VFS needs for its own.
  g.vfs.szOsFile = static_cast<int>(sizeof(File)) + g.real->szOsFile;
  g.vfs.mxPathname = g.real->mxPathname;
  g.vfs.zName = kName;
  g.vfs.xOpen = Open;
  g.vfs.xDelete = Delete;
  g.vfs.xAccess = Access;
  g.vfs.xFullPathname = FullPathname;
  g.vfs.xDlOpen = DlOpen;
  g.vfs.xDlError = DlError;
  g.vfs.xDlSym = DlSym;
  g.vfs.xDlClose = DlClose;
  g.vfs.xRandomness = Randomness;
  g.vfs.xSleep = Sleep;
  g.vfs.xCurrentTime = CurrentTime;
  g.vfs.xGetLastError = GetLastError;
  g.vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  g.real_syncs = real_syncs;
  // Comes last, since SQLite may use the structure as soon as it is registered. The 1 makes it the
  // default for connections that name no VFS.
  ASSERT_EQ(SQLITE_OK, sqlite3_vfs_register(&g.vfs, 1));
}

}  // namespace

FaultVfs::FaultVfs(bool real_syncs) {
  // g outlives each FaultVfs, so the settings and counts of an earlier one are cleared before the
  // new one goes in.
  Arm(0, Error::kIo, false);
  Install(real_syncs);
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&g.vfs);
  // Registering again a VFS that SQLite already knows just makes it the default. Without this, the
  // choice of default after the unregistering would be left to SQLite.
  sqlite3_vfs_register(g.real, 1);
}

void FaultVfs::Arm(long nth, Error error, bool persistent) {
  g.nth = nth;
  g.error = error;
  g.persistent = persistent;
  g.count = 0;
  g.failures = 0;
  // The lock is for synced alone, which Sync may be filling from another thread.
  std::lock_guard<std::mutex> hold(g.names_mutex);
  g.synced.clear();
}

void FaultVfs::Disarm() {
  // Fails goes on adding to count with nth 0, so operations after Disarm still show up there;
  // failures stays put.
  g.nth = 0;
  g.persistent = false;
}

long FaultVfs::count() const { return g.count; }
long FaultVfs::failures() const { return g.failures; }

std::vector<std::string> FaultVfs::synced() const {
  // The copy is made under the lock, so the caller's list doesn't change while later syncs are
  // recorded.
  std::lock_guard<std::mutex> hold(g.names_mutex);
  return g.synced;
}

}  // namespace testing_support
