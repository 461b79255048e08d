/* Built as libsqlite3.so.0, SQLite with this added, and planted in a
 * client's folder: whenever a program loads it, its constructor leaves the
 * file planted-libsqlite3-ran in the current folder. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_library_runs(void) {
  int fd = open("planted-libsqlite3-ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}
