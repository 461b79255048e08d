/*
 * Runs MakePlan on a checked folder and turns its failure into a problem in the outcome.
 */
#include "doctor/commands/plan.h"

namespace doctor {

PlanResult Plan(const PlanRequest& request) {
  PlanResult r;
  r.outcome.command = "plan";
  r.outcome.folder = request.folder;
  if (CheckFolder(request.folder, &r.outcome)) {
    Problem problem;
    if (!MakePlan(request, &r.plan, &problem)) {
      r.outcome.problems.push_back(problem);
      r.outcome.exit = kExitCannotCheck;
    }
  }
  // Runs after a failed plan too, and leaves `exit` as set above.
  if (request.verdict) JudgeAfter(request.folder, &r.outcome);
  return r;
}

}  // namespace doctor
