// The ladder engine shared by both databases: a step table (each step's
// threshold, what it does, and its statements or parts), which steps run
// from a starting version, and the run of those steps with the rule that a
// failed step may withhold the version stamp.
#ifndef VELTODB_UPGRADE_STEPS_H
#define VELTODB_UPGRADE_STEPS_H

#include <cstddef>
#include <functional>

#include "runner/runner.h"

namespace runner {

// One piece of a step, sent in order with the others: a list of literal
// statements, a list of typed rows rendered by their row format, the
// progress line, or a piece of logic of its own (configuration step 4).
// `send` returns false when a statement it sent failed.
struct Part {
  bool (*send)(Runner& r, const Part& part);
  const void* items;    // the statements or rows `send` takes
  size_t count;         // how many
  Call call;            // rows: how each is sent
  const char* failure;  // rows: failure format, nullptr when unchecked
};

// What a failed statement of a step does to the version stamp.
enum class OnFailure {
  kStampStill,     // reported, and the stamp is still written
  kStampWithheld,  // the stamp is not written: the step is tried again on the next run
};

// A step is either a list of literal statements or a list of parts.
struct Step {
  int threshold;
  const char* name;          // what the step does, for readers and failing tests
  const char* chinese_name;  // the same in Chinese (UTF-8), for the doctor's Chinese reports
  const Statement* statements;
  size_t statement_count;
  const Part* parts;
  size_t part_count;
  OnFailure on_failure;
};

// The one answer to "does this step run from this starting version": step N
// runs when the start is N or lower.  The steps that do not run from `start`
// are the ones a database stamped `start` has had.
constexpr bool Runs(const Step& step, int start) { return start <= step.threshold; }

// Sends the statements of one step; returns false when one of them failed.
bool RunStep(const Step& step, Runner& r);

// Told of each step that runs, just before its first statement, and then
// once with nullptr, just before the ladder's closing statements (the stamp,
// the commit): where one step's statements end and the next one's begin.
using StepHook = std::function<void(const Step* step)>;

// Sends every step of the table (ascending by threshold) that runs from
// `start`, in order.  Returns false when a step whose failure withholds the
// stamp failed; every step is sent either way.
bool RunSteps(const Step* steps, size_t count, Runner& r, int start, const StepHook& hook = nullptr);

// The table's own checks, for static_assert beside it: thresholds ascend,
// and the schema version is one past the last.
constexpr bool Ascending(const Step* steps, size_t count) {
  for (size_t i = 1; i < count; i++) {
    if (steps[i - 1].threshold >= steps[i].threshold) return false;
  }
  return true;
}

// Building a step table.

inline bool SendStatements(Runner& r, const Part& part) {
  const auto* statements = static_cast<const Statement*>(part.items);
  bool ok = true;
  for (size_t i = 0; i < part.count; i++) {
    if (r.Run(statements[i]) != 0) ok = false;
  }
  return ok;
}

template <typename Row>
bool SendRows(Runner& r, const Part& part) {
  return r.RunRows(static_cast<const Row*>(part.items), part.count, part.call, part.failure);
}

inline bool SendProgress(Runner& r, const Part&) {
  r.Progress();
  return true;
}

// Literal statements, each with its own call and failure format.
template <size_t N>
constexpr Part Literal(const Statement (&statements)[N]) {
  return {SendStatements, statements, N, Call::Sql, nullptr};
}

// Rows of one type, all sent by `call` and reported in `failure` (nullptr:
// unchecked).
template <typename Row, size_t N>
constexpr Part Rows(const Row (&rows)[N], Call call, const char* failure) {
  return {SendRows<Row>, rows, N, call, failure};
}
template <typename Row>
constexpr Part OneRow(const Row& row, Call call, const char* failure) {
  return {SendRows<Row>, &row, 1, call, failure};
}

// The progress line "Execute Finished!".
constexpr Part kProgress = {SendProgress, nullptr, 0, Call::Sql, nullptr};

// A step of literal statements, or a step of parts.
template <size_t N>
constexpr Step MakeStep(int threshold, const char* name, const char* chinese_name, const Statement (&statements)[N],
                        OnFailure on_failure = OnFailure::kStampStill) {
  return {threshold, name, chinese_name, statements, N, nullptr, 0, on_failure};
}
template <size_t N>
constexpr Step MakeStep(int threshold, const char* name, const char* chinese_name, const Part (&parts)[N],
                        OnFailure on_failure = OnFailure::kStampStill) {
  return {threshold, name, chinese_name, nullptr, 0, parts, N, on_failure};
}

}  // namespace runner

#endif  // VELTODB_UPGRADE_STEPS_H
