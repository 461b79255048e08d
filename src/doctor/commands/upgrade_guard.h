// The guard's decisions after upgrade's run, from what it read: no I/O.
#ifndef VELTODB_DOCTOR_UPGRADE_GUARD_H
#define VELTODB_DOCTOR_UPGRADE_GUARD_H

#include <vector>

#include "doctor/model/model.h"

namespace doctor {

// What the run left of one database, as read by its content after it.
struct LeftByRun {
  RunState state = RunState::kBefore;
  bool damaged = false;  // any damage read after the run, old or new
};

// Whether a folder the judge found held after the run (another program
// reads it still) is current all the same: every database, read by its
// content, is as a complete run leaves it (or absent), and undamaged.
bool CompleteThoughHeld(const std::vector<LeftByRun>& left);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_UPGRADE_GUARD_H
