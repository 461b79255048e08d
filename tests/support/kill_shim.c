/* A library preloaded into the real programs by the interruption tests
 * (LD_PRELOAD): it counts the syncs and the writes to regular files that
 * the process makes and kills the process (SIGKILL) at the one the test
 * names, just before it happens.  It also makes every sleep return at once,
 * so that runs killed after the closing pause do not take its seconds.
 *
 *   VU_KILL_AT_SYNC=N    killed at the Nth fsync/fdatasync
 *   VU_KILL_AT_WRITE=N   killed at the Nth write to a regular file
 *   VU_KILL_AT_RENAME=N  killed at the Nth rename
 *   VU_STOP_AT_SYNC=N    stopped (SIGSTOP) at the Nth fsync/fdatasync: a run
 *                        that hangs, until someone ends it
 *   VU_HANG_AT_SYNC=N    waits for ever (pause) at the Nth fsync/fdatasync,
 *                        running, not stopped; first it makes the file that
 *                        VU_HANG_NOTE names, if given
 *   VU_PAUSE_AT_FORK=p   at its first fork (the doctor starting the run),
 *                        makes the file "p.paused" and waits until a file
 *                        "p.go" is there, then forks: the moment between
 *                        the doctor's look and its run, held open for a test
 *   VU_KILL_COUNTS=path  at exit, "<syncs> <writes> <renames>\n" is written there
 *   VU_KILL_ONLY=name    only in the program of that name (its file name):
 *                        in any other (the doctor that starts the upgrade,
 *                        say) the library counts nothing, kills nothing and
 *                        sleeps as asked
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long syncs, writes, renames;

/* Whether this process is the one to count in (VU_KILL_ONLY). */
static int Active(void) {
  static int active = -1;
  if (active < 0) {
    const char* only = getenv("VU_KILL_ONLY");
    active = only == NULL || strcmp(only, program_invocation_short_name) == 0;
  }
  return active;
}

static long Limit(const char* name) {
  const char* v = getenv(name);
  return v != NULL ? atol(v) : 0;
}

static void CountSync(void) {
  if (!Active()) return;
  long at = Limit("VU_KILL_AT_SYNC");
  if (++syncs == at) raise(SIGKILL);
  if (syncs == Limit("VU_STOP_AT_SYNC")) raise(SIGSTOP);
  if (syncs == Limit("VU_HANG_AT_SYNC")) {
    const char* note = getenv("VU_HANG_NOTE");
    if (note != NULL) close(open(note, O_WRONLY | O_CREAT, 0600));
    for (;;) pause();
  }
}

static void CountWrite(int fd) {
  struct stat st;
  if (!Active() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  long at = Limit("VU_KILL_AT_WRITE");
  if (++writes == at) raise(SIGKILL);
}

static void CountRename(void) {
  if (!Active()) return;
  long at = Limit("VU_KILL_AT_RENAME");
  if (++renames == at) raise(SIGKILL);
}

#define NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

int rename(const char* from, const char* to) {
  CountRename();
  return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  CountRename();
  return NEXT(int (*)(int, const char*, int, const char*), "renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  CountRename();
  return NEXT(int (*)(int, const char*, int, const char*, unsigned), "renameat2")(from_dir, from, to_dir, to, flags);
}

pid_t fork(void) {
  static int forked;
  const char* pause_at = getenv("VU_PAUSE_AT_FORK");
  if (Active() && pause_at != NULL && !forked++) {
    char paused[4096], go[4096];
    snprintf(paused, sizeof paused, "%s.paused", pause_at);
    snprintf(go, sizeof go, "%s.go", pause_at);
    close(open(paused, O_WRONLY | O_CREAT, 0600));
    const struct timespec tick = {0, 2000000};
    typedef int (*Sleep)(const struct timespec*, struct timespec*);
    while (access(go, F_OK) != 0) NEXT(Sleep, "nanosleep")(&tick, NULL);
  }
  return NEXT(pid_t(*)(void), "fork")();
}

int fsync(int fd) {
  CountSync();
  return NEXT(int (*)(int), "fsync")(fd);
}

int fdatasync(int fd) {
  CountSync();
  return NEXT(int (*)(int), "fdatasync")(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  CountWrite(fd);
  return NEXT(ssize_t(*)(int, const void*, size_t), "write")(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  CountWrite(fd);
  return NEXT(ssize_t(*)(int, const void*, size_t, off_t), "pwrite")(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  CountWrite(fd);
  return NEXT(ssize_t(*)(int, const void*, size_t, off_t), "pwrite64")(fd, buf, n, at);
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!Active()) return NEXT(int (*)(const struct timespec*, struct timespec*), "nanosleep")(req, rem);
  if (rem != NULL) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
  typedef int (*ClockSleep)(clockid_t, int, const struct timespec*, struct timespec*);
  if (!Active()) return NEXT(ClockSleep, "clock_nanosleep")(clock, flags, req, rem);
  if (rem != NULL) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int usleep(useconds_t us) {
  if (!Active()) return NEXT(int (*)(useconds_t), "usleep")(us);
  return 0;
}

__attribute__((destructor)) static void WriteCounts(void) {
  const char* path = getenv("VU_KILL_COUNTS");
  if (path == NULL || !Active()) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld %ld %ld\n", syncs, writes, renames);
  fclose(f);
}
