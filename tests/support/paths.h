// Where this build's programs, its provider and the tests' data are.  Only
// paths.cpp is compiled knowing them, so that every other test file
// compiles alike wherever the tree and the build stand (a copy of the tree
// takes their objects from the compiler cache).
#ifndef VU_TESTS_PATHS_H
#define VU_TESTS_PATHS_H

namespace testing_support {

extern const char kUpgradeExe[];   // veltodb-upgrade
extern const char kDoctorExe[];    // veltodb-doctor
extern const char kProviderLib[];  // veltodb.dll (the provider)
extern const char kTestData[];     // tests/data
extern const char kFuzzCorpus[];   // tests/fuzz
// Libraries named like the provider: one without the factory, one whose
// factory gives no connection (data/no_factory.c, data/null_factory.c).
extern const char kNoFactoryLib[];
extern const char kNullFactoryLib[];
#if !defined(_WIN32)
extern const char kKillShim[];          // support/kill_shim.c, to preload
extern const char kPlantedSqliteLib[];  // data/planted_libsqlite3.c
extern const char kNeedsSqliteExe[];    // data/needs_libsqlite3.c
#endif
#if defined(_WIN32)
extern const char kUnsharedHolderExe[];  // support/unshared_holder.c
#endif

}  // namespace testing_support

#endif  // VU_TESTS_PATHS_H
