/*
 * Walks a step table in order, sending what runs from the start and folding failures into one
 * result without stopping early.
 */
#include "runner/steps.h"

namespace runner {

bool RunStep(const Step& step, Runner& r) {
  bool ok = true;
  for (size_t i = 0; i < step.statement_count; i++) {
    if (r.Run(step.statements[i]) != 0) ok = false;
  }
  for (size_t i = 0; i < step.part_count; i++) {
    if (!step.parts[i].send(r, step.parts[i])) ok = false;
  }
  return ok;
}

bool RunSteps(const Step* steps, size_t count, Runner& r, int start, const StepHook& hook) {
  bool stamp = true;
  for (size_t i = 0; i < count; i++) {
    if (!Runs(steps[i], start)) continue;
    if (hook) hook(&steps[i]);
    // RunStep stands first in the condition so that the step is sent whatever its on_failure says.
    if (!RunStep(steps[i], r) && steps[i].on_failure == OnFailure::kStampWithheld) stamp = false;
  }
  if (hook) hook(nullptr);
  return stamp;
}

}  // namespace runner
