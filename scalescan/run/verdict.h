#pragma once

// The judgement of one run as its checks go: the first fault found is the
// reason the run failed.

#include <string>
#include <utility>

struct run_verdict {
  std::string reason;  // "" while the run is good

  // Records a fault, unless an earlier one is the reason already.
  void fault(std::string why) {
    if (reason.empty()) reason = std::move(why);
  }
  // Whether no fault has been found yet.
  [[nodiscard]] bool good() const { return reason.empty(); }
};
