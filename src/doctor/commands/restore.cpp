#include "doctor/commands/restore.h"

#include <algorithm>
#include <string>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"

namespace doctor {

const RestoredFile* RestoreReport::Own() const {
  const RestoredFile* own = nullptr;
  for (const RestoredFile& f : done.files) {
    if (f.backup == backup) own = &f;
  }
  return own;
}

bool RestoreReport::Restored() const {
  return std::any_of(done.files.begin(), done.files.end(), [](const RestoredFile& f) { return f.restored; });
}

namespace {

// What stopped the restore, or, when it restored, in part or whole, what
// went wrong besides.
void Conclude(RestoreReport* r) {
  Outcome& outcome = r->outcome;
  if (!r->Restored()) {
    outcome.problems.push_back(r->done.detail);
    outcome.exit = kExitCannotCheck;
    return;
  }
  for (const RestoredFile& f : r->done.files) {
    if (f.restored && !f.slipped.empty()) outcome.problems.push_back(SlippedProblem(f));
  }
  if (r->done.problem == RestoreProblem::kHalfSet) outcome.problems.push_back(r->done.detail);
  outcome.exit = outcome.problems.empty() ? kExitOk : kExitIncomplete;
}

}  // namespace

RestoreReport Restore(const Options& options) {
  RestoreReport r;
  r.outcome.command = "restore";
  r.outcome.folder = options.folder;
  r.backup = options.backup;
  r.set = options.set;
  if (CheckFolder(options.folder, &r.outcome)) {
    RestoreRequest request;
    request.folder = options.folder;
    request.backup = options.backup;
    request.force = options.force;
    r.done = options.set ? RestoreSet(request) : RestoreFile(request);
    Conclude(&r);
  }
  // The verdict after is the JSON report's alone: judging reads every
  // page again.
  if (options.json) JudgeAfter(options.folder, &r.outcome);
  return r;
}

}  // namespace doctor
