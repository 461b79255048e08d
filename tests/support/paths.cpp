/*
 * Turns path macros supplied by the build into linkable constants; paths.h must be included first,
 * because its extern declarations give these const arrays external linkage, which C++ would
 * otherwise deny them.
 */
#include "support/paths.h"

namespace testing_support {

const char kUpgradeExe[] = VU_UPGRADE_EXE;
const char kDoctorExe[] = VU_DOCTOR_EXE;
const char kProviderLib[] = VU_PROVIDER_LIB;
const char kTestData[] = VU_TEST_DATA;
const char kFuzzCorpus[] = VU_FUZZ_CORPUS;
const char kNoFactoryLib[] = VU_NO_FACTORY_LIB;
const char kNullFactoryLib[] = VU_NULL_FACTORY_LIB;
#if !defined(_WIN32)
const char kKillShim[] = VU_KILL_SHIM;
const char kPlantedSqliteLib[] = VU_PLANTED_SQLITE_LIB;
const char kNeedsSqliteExe[] = VU_NEEDS_SQLITE_EXE;
#endif
#if defined(_WIN32)
const char kUnsharedHolderExe[] = VU_UNSHARED_HOLDER_EXE;
#endif

}  // namespace testing_support
