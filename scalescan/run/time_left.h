#pragma once

// The time a scan has left, for its progress line: the runs still to make
// weighted by their work (plan/run_cost.h), at the seconds per unit of work
// that the runs made so far took. With a work model that holds, a run of a
// point with 100 times the work counts 100 times as much, so the estimate
// does not jump when the first large run comes, as an estimate by the
// count of runs left does.

#include <cstddef>
#include <optional>
#include <vector>

#include "plan/run_cost.h"

struct time_left {
  // The costs of the runs in their order; a cost without work (0, or not a
  // finite positive number) anywhere makes every run weigh the same.
  explicit time_left(const std::vector<run_cost>& costs);

  // Counts run `run` (an index into the costs) as having taken `seconds`;
  // what it took beyond its fixed seconds goes into the rate.
  void record(std::size_t run, double seconds);

  // Leaves run `run` out of the time left (it will not be made); once is
  // enough, again changes nothing.
  void drop(std::size_t run);

  // Seconds the runs from `next` to the last are expected to take: their
  // fixed seconds plus their work at the rate of the recorded runs (the sum
  // of their seconds beyond the fixed ones over the sum of their work).
  // Nothing before a run with work is recorded; 0 from the end on.
  [[nodiscard]] std::optional<double> seconds_left(std::size_t next) const;

 private:
  std::vector<double> work_;        // per run, as weighed
  std::vector<double> fixed_;       // per run
  std::vector<double> work_after_;  // work of the runs from i to the end; one more entry
  std::vector<double> fixed_after_;
  std::vector<bool> dropped_;
  double seen_seconds_ = 0;  // beyond the fixed ones
  double seen_work_ = 0;
};
