// Building the step table: the parts a step is made of.
#ifndef VELTODB_UPGRADE_PARTS_H
#define VELTODB_UPGRADE_PARTS_H

#include <cstddef>

#include "ladder/ladder.h"
#include "runner/runner.h"

namespace ladder {

inline void SendStatements(runner::Runner& r, const Part& part) {
  const auto* statements = static_cast<const runner::Statement*>(part.items);
  for (size_t i = 0; i < part.count; i++) r.Run(statements[i]);
}

template <typename Row>
void SendRows(runner::Runner& r, const Part& part) {
  r.RunRows(static_cast<const Row*>(part.items), part.count, part.call, part.failure);
}

inline void SendProgress(runner::Runner& r, const Part&) { r.Progress(); }

// Literal statements, each with its own call and failure format.
template <size_t N>
constexpr Part Literal(const runner::Statement (&statements)[N]) {
  return {SendStatements, statements, N, runner::Call::Sql, nullptr};
}

// Rows of one type, all sent by `call` and reported in `failure` (nullptr:
// unchecked).
template <typename Row, size_t N>
constexpr Part Rows(const Row (&rows)[N], runner::Call call, const char* failure) {
  return {SendRows<Row>, rows, N, call, failure};
}
template <typename Row>
constexpr Part OneRow(const Row& row, runner::Call call, const char* failure) {
  return {SendRows<Row>, &row, 1, call, failure};
}

// The progress line "Execute Finished!".
constexpr Part kProgress = {SendProgress, nullptr, 0, runner::Call::Sql, nullptr};

// A step of literal statements, or a step of parts.
template <size_t N>
constexpr Step MakeStep(int threshold, const char* name, const runner::Statement (&statements)[N]) {
  return {threshold, name, statements, N, nullptr, 0};
}
template <size_t N>
constexpr Step MakeStep(int threshold, const char* name, const Part (&parts)[N]) {
  return {threshold, name, nullptr, 0, parts, N};
}

}  // namespace ladder

#endif  // VELTODB_UPGRADE_PARTS_H
