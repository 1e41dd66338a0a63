/*
 * Gathers frequency, boost and driver settings from small sysfs files, merges them over the given
 * CPUs and renders the result as JSON. A file that yields no value leaves its field empty, and
 * only the JSON step turns that into text, so code using the struct can still tell absent from
 * zero.
 */
#include "record/cpu_clock.h"

#include <fstream>

#include "base/utf8.h"
#include "record/machine.h"

namespace {

// A file that cannot be opened leaves the word empty, which callers take as not exposed.
std::string first_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// Keeps the lowest (or highest) of the values seen in `into`.
void keep(std::optional<std::int64_t>& into, std::optional<std::int64_t> v, bool lowest) {
  // A CPU without a value must not erase what earlier CPUs gave.
  if (!v) return;
  if (!into || (lowest ? *v < *into : *v > *into)) into = v;
}

std::optional<bool> flag_file(const std::string& path) {
  auto v = read_number_file(path);
  if (!v) return std::nullopt;
  return *v != 0;
}

nlohmann::json or_not_exposed(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json("not exposed");
}

}  // namespace

cpu_clock read_cpu_clock(const std::string& root, const std::vector<int>& cpus) {
  cpu_clock c;
  const std::string base = root + "/sys/devices/system/cpu";
  for (int cpu : cpus) {
    const std::string dir = base + "/cpu" + std::to_string(cpu) + "/cpufreq/";
    keep(c.min_khz, read_number_file(dir + "cpuinfo_min_freq"), true);
    keep(c.max_khz, read_number_file(dir + "cpuinfo_max_freq"), false);
    // Read once and used for both ends, since a second read could return another frequency. CPUs
    // at 800000 and 3500000 give exactly that range.
    const auto now = read_number_file(dir + "scaling_cur_freq");
    keep(c.current_low_khz, now, true);
    keep(c.current_high_khz, now, false);
    // Asks the next CPU only while no driver has been found.
    if (c.driver.empty()) c.driver = first_word(dir + "scaling_driver");
  }
  c.boost = flag_file(base + "/cpufreq/boost");
  if (!c.boost) {
    // This flag has the opposite sense: no_turbo 1 means boost off. An unreadable file leaves
    // boost empty for the next fallback.
    if (auto no_turbo = flag_file(base + "/intel_pstate/no_turbo")) c.boost = !*no_turbo;
  }
  if (!c.boost && !cpus.empty())
    c.boost = flag_file(base + "/cpu" + std::to_string(cpus.front()) + "/cpufreq/boost");
  return c;
}

nlohmann::json cpu_clock_json(const cpu_clock& c) {
  // Every key is written even when its value is unknown. The driver is escaped because
  // nlohmann::json by default throws when it dumps invalid UTF-8.
  return {{"min_khz", or_not_exposed(c.min_khz)},
          {"max_khz", or_not_exposed(c.max_khz)},
          {"current_low_khz", or_not_exposed(c.current_low_khz)},
          {"current_high_khz", or_not_exposed(c.current_high_khz)},
          {"boost", c.boost ? nlohmann::json(*c.boost ? "on" : "off")
                            : nlohmann::json("not exposed")},
          {"driver", c.driver.empty() ? nlohmann::json("not exposed")
                                      : nlohmann::json(escape_invalid_utf8(c.driver))}};
}
