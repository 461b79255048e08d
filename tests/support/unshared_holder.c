/* Another program that has a file open without sharing it (share mode 0),
 * as some programs open theirs: no one else can open the file at all while
 * it runs.  Usage: unshared_holder FILE.  Writes "1" to standard output once
 * it holds the file ("0" if it cannot open it), then holds it until its
 * standard input ends. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD n = 0;
  char c;
  if (argc == 2) {
    file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  }
  if (!WriteFile(out, file != INVALID_HANDLE_VALUE ? "1" : "0", 1, &n, NULL)) return 1;
  while (ReadFile(in, &c, 1, &n, NULL) && n == 1) {
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}
