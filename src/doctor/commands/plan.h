// plan: the statements a run of veltodb-upgrade would send to the
// databases of a folder, in order and byte for byte.  Reads only.
#ifndef VELTODB_DOCTOR_COMMANDS_PLAN_H
#define VELTODB_DOCTOR_COMMANDS_PLAN_H

#include "doctor/commands/commands.h"
#include "doctor/reference/plan.h"

namespace doctor {

// What plan found: what a run would send to each database.  The outcome's
// problem is the folder's, or that of a database that could not be read
// (then the plan is not whole); its verdict is the folder's when the
// request asked for it.
struct PlanResult {
  FolderPlan plan;
  Outcome outcome;
};

PlanResult Plan(const PlanRequest& request);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_PLAN_H
