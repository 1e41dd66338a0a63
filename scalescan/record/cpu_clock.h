#pragma once

// The CPU clock as the kernel's cpufreq reports it: the lowest and highest
// frequency the CPUs may run at, the range they run at now, the boost state
// and the driver. The root is a parameter (as for record/machine.h) so that
// tests hand in fixture trees of the same shape.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Each field is nothing (or "") when the kernel does not expose it.
struct cpu_clock {
  std::optional<std::int64_t> min_khz;  // the lowest cpufreq/cpuinfo_min_freq of the CPUs
  std::optional<std::int64_t> max_khz;  // the highest cpufreq/cpuinfo_max_freq
  // The lowest and highest cpufreq/scaling_cur_freq: the range they ran at
  // when read.
  std::optional<std::int64_t> current_low_khz, current_high_khz;
  // cpu/cpufreq/boost, else the inverse of cpu/intel_pstate/no_turbo, else
  // the first CPU's cpufreq/boost (one policy's, on newer kernels).
  std::optional<bool> boost;
  std::string driver;  // cpufreq/scaling_driver of the first CPU that has one
};

// Reads the clock of the given CPUs under root/sys/devices/system/cpu.
// Never fails.
[[nodiscard]] cpu_clock read_cpu_clock(const std::string& root, const std::vector<int>& cpus);

// As machine.json records it: "min_khz", "max_khz", "current_low_khz",
// "current_high_khz" (numbers), "boost" ("on" or "off") and "driver", each
// the text "not exposed" when the kernel does not say.
[[nodiscard]] nlohmann::json cpu_clock_json(const cpu_clock& c);
