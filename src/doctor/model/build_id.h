// What this build of the programs is: its version, marked "-modified" when
// its sources differed from their commit, and the commit.  Compiled in one
// small file (build_id.cpp), the only one that changes with every commit.
#ifndef VELTODB_DOCTOR_BUILD_ID_H
#define VELTODB_DOCTOR_BUILD_ID_H

namespace doctor {

extern const char kReleaseVersion[];  // "1.0.0", "1.0.0-modified"
extern const char kCommitText[];      // "commit 0123456789ab", "commit unknown"

}  // namespace doctor

#endif  // VELTODB_DOCTOR_BUILD_ID_H
