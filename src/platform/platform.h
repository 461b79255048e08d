// What the tool needs of the operating system: loading the provider library,
// a console that may be closed under it, pausing, putting one file in place
// of another, the arguments as the user typed them, and what the system
// tells of a file (its locks, whether it can be written).  One source file
// per system implements it.  The platform layer: it includes no other layer
// (cmake/layers.cmake).
#ifndef VELTODB_UPGRADE_PLATFORM_H
#define VELTODB_UPGRADE_PLATFORM_H

#include <ctime>
#include <string>
#include <vector>

namespace platform {

// Loads the library `name` and finds its export `symbol`.  A bare file name
// is loaded only from the program's own folder, by the full path there (no
// search: not the current directory, nor LD_LIBRARY_PATH or PATH, nor the
// system folders); an absolute path is loaded as it is.  Returns the
// symbol's address, or nullptr with a one-line description in `*error`
// that names the full path tried and why it failed.  On success the full
// path the library was loaded from goes to `*path`, when given, for later
// messages about it.  The library stays loaded until the process ends.
void* LoadSymbol(const char* name, const char* symbol, std::string* error, std::string* path = nullptr);

// Makes writing to a closed pipe a failed write instead of the end of the
// process (POSIX: SIGPIPE is ignored; Windows never stops a process for it).
void IgnoreBrokenPipes();

// Suspends the calling thread for `ms` milliseconds.
void SleepMilliseconds(unsigned ms);

// Whether a file can be renamed over while it is open, by this process or
// another: on POSIX it can (whoever has it open keeps the old file); on
// Windows it cannot while any handle to it was opened without
// FILE_SHARE_DELETE, as SQLite opens its files, so it must be closed first.
extern const bool kReplacesOpenFiles;

// Whether a database that is only read may be read through a memory map,
// which saves a system call and a copy for every page: on POSIX it may, as
// SQLite's own lock keeps every other program from truncating it while it
// is read; on Windows a mapped file cannot be truncated by anyone, which
// could make another program's write fail, so it is read the plain way.
extern const bool kMapsReadDatabases;

enum class Replaced { kDone, kBusy, kFailed };

// Puts the file `from` in place of `to` (UTF-8 paths in one folder) in one
// rename that replaces `to` if it exists, so that a whole file stands under
// `to` at every moment.  POSIX: rename(2).  Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (returns once it is on
// disk); kBusy when `to` is open elsewhere or otherwise denied while it is
// not marked read-only (the caller may wait and try again).  Otherwise the
// reason in `*why`.
Replaced RenameOver(const std::string& from, const std::string& to, std::string* why);

// Gives the file `from` the name `to` (UTF-8 paths in one folder) only if
// no file has that name: never replaces one.  False with the reason in
// `*why` (`*taken` true when `to` exists).  POSIX: renameat2 with
// RENAME_NOREPLACE, or link(2) and unlink(2) where the file system has no
// such rename.  Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
bool RenameToNewName(const std::string& from, const std::string& to, bool* taken, std::string* why);

// Makes the names in the folder that holds `path` (UTF-8: a file's path,
// whose folder is the one synced) last through a power cut, once a file
// in it was renamed, made or removed and its new name (or absence) must
// last.  POSIX: the folder opened and fsync'd (a file system that syncs
// no folder, EINVAL, has nothing to do).  Windows: the folder opened and
// FlushFileBuffers (RenameOver's MOVEFILE_WRITE_THROUGH already waits for
// its own rename; this is for the others and for removals).  False with
// the reason in `*why` when the folder cannot be synced.
bool SyncFolderOf(const std::string& path, std::string* why);

// Whether some program has the file `path` (UTF-8) open so that it cannot
// be renamed over.  Windows: a handle opened without FILE_SHARE_DELETE,
// found by opening the file for deletion (shared with everyone, closed at
// once; the caller must hold no handle to it itself).  POSIX: never.
bool OpenElsewhere(const std::string& path);

// When `path` (UTF-8) was last written, at the finest step the system keeps
// (POSIX: nanoseconds; Windows: 100 ns), in a unit that compares only with
// another answer of this function.  False when it cannot be read.
bool LastWriteTime(const std::string& path, long long* time);

// The program's arguments in UTF-8, the program's name first.  POSIX: argv
// as it is.  Windows: the wide command line, split as the C runtime splits
// it, so that a name in any language arrives whole whatever the system's
// code page (argv holds the code page's bytes, where such names are lost).
std::vector<std::string> Arguments(int argc, char** argv);

// Whether another process holds a lock on any of the `n` bytes from `first`
// of the file `path` (UTF-8).  POSIX: tested with F_GETLK, which takes
// nothing.  Windows, which cannot test a lock without taking it: the bytes
// are locked once without waiting and let go at once.  False when the file
// cannot be opened.
bool RangeLocked(const std::string& path, long long first, long long n);

// Whether the file `path` (UTF-8) exists and another program has it open
// without sharing it for reading and writing (for reading only when
// `write` is false, or the file cannot be opened for writing anyway).
// Windows: opening it as SQLite does fails with ERROR_SHARING_VIOLATION (or
// ERROR_LOCK_VIOLATION).  POSIX has no such thing: never.
bool HeldWithoutSharing(const std::string& path, bool write);

// The names (UTF-8) of what the folder `folder` (UTF-8) holds, "." and ".."
// left out, in no particular order.  False with the reason in `*why` when it
// cannot be listed.  Windows: FindFirstFileExW on the folder's WidePath, so
// that a folder whose path is MAX_PATH characters or longer is listed too.
bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* why);

// Whether the file `path` (UTF-8) cannot be written.  Windows: its
// read-only attribute.  POSIX: no write permission for anyone, none for
// this process, or a folder that takes no new file (SQLite writes its
// journal beside the file).
bool ReadOnly(const std::string& path);

// This process's id, and whether the process `id` is running (POSIX:
// kill(id, 0); Windows: OpenProcess).  A process that cannot be asked, or
// a reused id, is taken for running: the answer "not running" is sure.
unsigned long ProcessId();
bool ProcessRunning(unsigned long id);

// `t` as a calendar time in UTC.
std::tm UtcTime(std::time_t t);

}  // namespace platform

#endif  // VELTODB_UPGRADE_PLATFORM_H
