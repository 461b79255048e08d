// What the fuzz targets run: one entry point per target, taking arbitrary
// bytes.  libFuzzer calls them (fuzz_main.cpp) and the normal test build
// replays the kept inputs under tests/fuzz/<target>/ through them
// (tests/fuzz_corpus_test.cpp).  An entry returns when the input was
// handled soundly; a broken expectation goes to Fail.
#ifndef VU_TESTS_FUZZ_ENTRIES_H
#define VU_TESTS_FUZZ_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the folder of its inputs under tests/fuzz/
  Entry run;
};

// Every target, in the order scripts/fuzz.sh runs them.
const std::vector<Target>& Targets();

// The SQLite file, its journal, log, -shm and the upgrade's marker: the
// input's parts (Split) are written as those files, then looked at and
// opened for reading; nothing in the folder may change.
void SqliteFiles(const std::uint8_t* data, std::size_t size);
// A backup set's file name, for each of the two databases.
void BackupNames(const std::uint8_t* data, std::size_t size);
// The doctor's command line: the input's NUL-separated arguments, run in an
// empty scratch folder.
void DoctorCli(const std::uint8_t* data, std::size_t size);
// status, verify --rows or repair --dry-run, as text or JSON, on the
// input's first part written as veltodb.dat and its second, unless empty,
// as NewArbitrage.dat; none may change the folder.  The first byte of a
// third part picks the command (0-5: status, status --json, verify,
// verify --json, repair, repair --json; modulo 6), else a hash of the input.
void DoctorDatabase(const std::uint8_t* data, std::size_t size);

// The text between an input's parts.
constexpr char kPartSeparator[] = "<VU-PART>";
// An input cut at each kPartSeparator.
std::vector<std::string> Split(const std::uint8_t* data, std::size_t size);

// What happens to a broken expectation: by default it is printed and the
// process aborts (libFuzzer keeps the input); the replay throws instead.
using FailureHandler = void (*)(const std::string& what);
void SetFailureHandler(FailureHandler handler);
[[noreturn]] void Fail(const std::string& what);

}  // namespace fuzz

#endif  // VU_TESTS_FUZZ_ENTRIES_H
