/*
 * Fixes the build's version and commit macros into constants other files link to.
 */
#include "doctor/model/build_id.h"

#include "vu_commit.h"

namespace doctor {

const char kReleaseVersion[] = VU_RELEASE_VERSION;
const char kCommitText[] = VU_COMMIT_TEXT;

}  // namespace doctor
