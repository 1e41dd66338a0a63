/*
 * Builds the table that sets the scans' machines side by side, and the paragraphs that explain its
 * marks. The rows are data: two arrays pair a row name with functions that turn a JSON record into
 * text, and machine_table runs them on the scans' records. It compares the values across scans and
 * looks up in the runs' CSV rows which limits were reached. What it finds goes back to
 * machine_section through two flags that it only ever sets to true, so the caller has to start
 * them at false.
 */
#include "render/machine_section.h"

#include <set>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/text_join.h"
#include "render/page_cells.h"
#include "render/text_table.h"

namespace {

using json = nlohmann::json;

// The hard limit is shown only where it differs: soft 1024 and hard 4096 give "1024 (hard 4096)",
// while 4096 for both gives "4096".
std::string rlimit_text(const json& r) {
  if (r.is_null()) return "";
  const std::string soft = json_text(json_at(r, {"soft"}));
  const std::string hard = json_text(json_at(r, {"hard"}));
  return soft == hard ? soft : soft + " (hard " + hard + ")";
}

// The unit brings its own leading space, or is empty for a plain count. A limit of 1000, 400 in
// use and version 2 with unit " B" give "1000 B, 400 B in use (cgroup 2)".
std::string cgroup_text(const json& c, const char* unit) {
  if (c.is_null()) return "not found";
  std::string max = json_text(json_at(c, {"max"}));
  std::string cur = json_text(json_at(c, {"current"}));
  // "max" is the cgroup word for no limit, so no unit follows it.
  std::string t = max + (max == "max" || max.empty() ? "" : unit);
  if (!cur.empty()) t += ", " + cur + unit + " in use";
  return t + " (cgroup " + json_text(json_at(c, {"version"})) + ")";
}

// The settings, each from a "before" machine record.
std::string host(const json& m) { return json_text(json_at(m, {"host"})); }
std::string kernel(const json& m) { return json_text(json_at(m, {"kernel", "release"})); }
std::string cpu_model(const json& m) { return json_text(json_at(m, {"cpu_model"})); }
std::string cpus(const json& m) {
  return json_text(json_at(m, {"cpus_online"})) + " / " + json_text(json_at(m, {"usable_cpus"}));
}
// This text is also what is compared, so a scan whose quota was not found differs from one that
// has a quota.
std::string cpu_quota(const json& m) {
  const auto& q = json_at(m, {"limits", "cgroup", "cpu_max", "cpus"});
  return q.is_null() ? std::string("not found") : json_text(q);
}
std::string smt(const json& m) {
  // The optional is empty when the record does not say, which keeps "unknown" apart from a
  // recorded false, shown as "off".
  const auto active = json_get<bool>(m, {"smt", "active"});
  if (!active) return "unknown";
  return *active ? "on" : "off";
}
std::string governors(const json& m) {
  const auto& g = json_at(m, {"cpufreq_governors"});
  std::vector<std::string> v;
  if (g.is_array())
    for (const auto& x : g) v.push_back(json_text(x));
  // Covers both an empty list and a value that is not a list.
  return v.empty() ? std::string("not exposed") : join_texts(v, ", ");
}
std::string memory_total(const json& m) {
  const auto kb = json_get<double>(m, {"memory_total_kb"});
  if (!kb) return "";
  // 1048576 is the number of KiB in a GiB, so 16777216 gives "16.0 GiB". The rounded text is also
  // what is compared, so machines whose memory differs by less than the rounding shows count as
  // equal.
  return format_fixed(*kb / 1048576.0, 1) + " GiB";
}
// "1500-3500 MHz, now 2200-3400 MHz, boost on (acpi-cpufreq)", the parts the
// kernel exposes; "not exposed" when it exposes none.
std::string cpu_clock(const json& m) {
  const auto& c = json_at(m, {"cpu_clock"});
  // A record without a clock entry gives an empty text; "not exposed" below is for an entry that
  // is there but yields no part.
  if (c.is_null()) return "";
  // Turns kHz into whole MHz, 3500000 into "3500"; a missing key gives an empty text, which range
  // understands.
  auto mhz = [&](const char* key) {
    const auto v = json_get<double>(c, {key});
    return v ? format_fixed(*v / 1000.0, 0) : std::string();
  };
  // Joins two ends into "1500-3500", shows equal ends once and a lone end by itself. With both
  // missing the result is empty, and the caller then leaves the part out.
  auto range = [](const std::string& low, const std::string& high) {
    if (low.empty() || high.empty()) return low.empty() ? high : low;
    return low == high ? low : low + "-" + high;
  };
  std::vector<std::string> parts;
  if (auto r = range(mhz("min_khz"), mhz("max_khz")); !r.empty()) parts.push_back(r + " MHz");
  if (auto r = range(mhz("current_low_khz"), mhz("current_high_khz")); !r.empty())
    parts.push_back("now " + r + " MHz");
  const std::string boost = json_text(json_at(c, {"boost"}));
  if (boost == "on" || boost == "off") parts.push_back("boost " + boost);
  std::string text = parts.empty() ? std::string("not exposed") : join_texts(parts, ", ");
  const std::string driver = json_text(json_at(c, {"driver"}));
  // A driver recorded as "not exposed" is left out, so that the text does not say it twice.
  if (!driver.empty() && driver != "not exposed") text += " (" + driver + ")";
  return text;
}
std::string load_average(const json& m) {
  const auto& l = json_at(m, {"load_average"});
  if (l.is_null()) return std::string();
  return json_text(json_at(l, {"1min"})) + " / " + json_text(json_at(l, {"5min"})) + " / " +
         json_text(json_at(l, {"15min"}));
}
std::string pids(const json& m) {
  return cgroup_text(json_at(m, {"limits", "cgroup", "pids"}), "");
}
std::string memory(const json& m) {
  return cgroup_text(json_at(m, {"limits", "cgroup", "memory"}), " B");
}
std::string threads_max(const json& m) {
  return json_text(json_at(m, {"limits", "kernel", "threads_max"}));
}
std::string pid_max(const json& m) {
  return json_text(json_at(m, {"limits", "kernel", "pid_max"}));
}
std::string nproc(const json& m) {
  return rlimit_text(json_at(m, {"limits", "rlimit", "RLIMIT_NPROC"}));
}
std::string as(const json& m) { return rlimit_text(json_at(m, {"limits", "rlimit", "RLIMIT_AS"})); }
std::string stack(const json& m) {
  return rlimit_text(json_at(m, {"limits", "rlimit", "RLIMIT_STACK"}));
}

// What of a setting is compared between scans: the limit of a cgroup, not
// how much of it was in use; nothing of the load.
std::string pids_limit(const json& m) {
  return json_text(json_at(m, {"limits", "cgroup", "pids", "max"}));
}
std::string memory_limit(const json& m) {
  return json_text(json_at(m, {"limits", "cgroup", "memory", "max"}));
}
// The clock's range, boost and driver, not what it ran at that moment.
std::string cpu_clock_range(const json& m) {
  const auto& c = json_at(m, {"cpu_clock"});
  return json_text(json_at(c, {"min_khz"})) + " " + json_text(json_at(c, {"max_khz"})) + " " +
         json_text(json_at(c, {"boost"})) + " " + json_text(json_at(c, {"driver"}));
}

// One row of the table. get and compare take the same JSON value, and the defaults of the last two
// members let a plain setting be listed with three values.
struct machine_item {
  const char* name;
  const char* limit;  // keyword of the limit it is, or nullptr
  std::string (*get)(const json&);
  // What is compared between scans (nullptr: what get shows); compared
  // false: never marked as differing (the host, the load).
  std::string (*compare)(const json&) = nullptr;
  bool compared = true;
};

// The order here is the order of the rows. A limit keyword has to be one that reached_limits looks
// for, or its row could not be highlighted.
const machine_item machine_items[] = {
    {"host", nullptr, host, nullptr, false},
    {"kernel", nullptr, kernel},
    {"CPU model", nullptr, cpu_model},
    {"CPUs online / usable", nullptr, cpus},
    {"CPU quota", nullptr, cpu_quota},
    {"SMT", nullptr, smt},
    {"frequency governor", nullptr, governors},
    {"CPU clock", nullptr, cpu_clock, cpu_clock_range},
    {"memory", nullptr, memory_total},
    {"load average at start", nullptr, load_average, nullptr, false},
    {"cgroup pids.max", "pids.max", pids, pids_limit},
    {"cgroup memory", nullptr, memory, memory_limit},
    {"threads-max", "threads-max", threads_max},
    {"pid_max", "pid_max", pid_max},
    {"RLIMIT_NPROC", "RLIMIT_NPROC", nproc},
    {"RLIMIT_AS", "RLIMIT_AS", as},
    {"RLIMIT_STACK", nullptr, stack},
};

// Settings of the scan itself, each from the whole record.
std::string scalescan_build(const json& r) {
  const auto& p = json_at(r, {"programs", "scalescan"});
  const std::string version = json_text(json_at(p, {"version"}));
  const std::string type = json_text(json_at(p, {"build_type"}));
  return type.empty() ? version : version + " (" + type + ")";
}
std::string command_line(const json& r) {
  const auto& sessions = json_at(r, {"sessions"});
  // back() on an empty array is undefined, so emptiness is tested first. The last session is
  // taken, so for a resumed scan this is the command that resumed it.
  if (!sessions.is_array() || sessions.empty()) return "";
  return json_text(json_at(sessions.back(), {"command_line"}));
}

// These rows are shown but not compared: the loop that prints them reads name and get alone.
const machine_item record_items[] = {
    {"scalescan", nullptr, scalescan_build},
    {"command line", nullptr, command_line},
};

// The limits that runs of a scan reached, as the keywords limit texts start with.
std::set<std::string> reached_limits(const scan_files& s) {
  std::set<std::string> out;
  for (const auto& row : s.runs.rows) {
    const std::string l = csv_value(s.runs, row, "limit");
    for (const char* k : {"pids.max", "RLIMIT_NPROC", "RLIMIT_AS", "threads-max", "pid_max"})
      if (l.rfind(k, 0) == 0) out.insert(k);
  }
  return out;
}

// The paragraph in machine_section that explains the sign spells it out again, so both have to
// change together.
constexpr const char* differs_mark = "\u2260 ";

// The table; *any_reached is set when a scan's runs reached a limit shown,
// *any_differs when the scans differ in a setting.
html_table machine_table(const std::vector<scan_files>& scans,
                         const std::vector<std::string>& labels, bool* any_reached,
                         bool* any_differs) {
  html_table t;
  t.header.push_back("");
  for (const auto& l : labels) t.header.push_back(l);
  // Worked out once per scan ahead of the rows, and indexed like scans.
  std::vector<std::set<std::string>> reached;
  for (const auto& s : scans) reached.push_back(reached_limits(s));
  for (const machine_item& it : machine_items) {
    std::vector<html_cell> row{text_cell(it.name)};
    std::set<std::string> values;
    for (std::size_t i = 0; i < scans.size(); ++i) {
      const json& m = json_at(scans[i].machine, {"before"});
      html_cell c = text_cell(or_dash(m.is_null() ? std::string() : it.get(m)));
      // A setting differs when this set ends with more than one value. A scan without a machine
      // record adds an empty text, so it differs from scans that have a value. A single scan adds
      // one value and is therefore not marked.
      values.insert(m.is_null() ? std::string() : it.compare ? it.compare(m) : it.get(m));
      if (it.limit != nullptr && reached[i].count(it.limit)) {
        c.highlight = true;
        // The mark goes into the cell and not into the set of values, so reaching a limit in one
        // scan does not make the setting differ.
        c.text += " (reached)";
        *any_reached = true;
      }
      row.push_back(c);
    }
    // A setting the scans differ in is marked, in text as well as colour.
    if (it.compared && values.size() > 1) {
      // The first cell is the setting's name; it gets the sign, and the loop below shades it along
      // with the values.
      row.front().text = differs_mark + row.front().text;
      for (html_cell& c : row) c.differs = true;
      *any_differs = true;
    }
    t.rows.push_back(row);
  }
  for (const machine_item& it : record_items) {
    std::vector<html_cell> row{text_cell(it.name)};
    // Here get receives the whole record, not its "before" part, since programs and sessions stand
    // at the top level.
    for (const auto& s : scans) row.push_back(text_cell(or_dash(it.get(s.machine))));
    t.rows.push_back(row);
  }
  return t;
}

}  // namespace

page_section machine_section(const analysed_scan& scan) {
  page_section machine;
  machine.id = "machine";
  machine.heading = "Machine";
  bool any_reached = false;
  bool any_differs = false;
  machine.tables.push_back(machine_table(scan.scans, scan.labels, &any_reached, &any_differs));
  machine.paragraphs.push_back(
      any_reached ? "Highlighted: limits that runs of the scan reached (see the failed runs above)."
                  : "No run reached a limit of the machine.");
  // With one scan there is nothing to compare, so neither sentence would mean anything.
  if (scan.scans.size() > 1)
    machine.paragraphs.push_back(any_differs ? "\u2260 marks the settings in which the scans' "
                                               "machines differ (shaded blue)."
                                             : "The scans' machines agree on every setting "
                                               "compared (all but the host, the load and what "
                                               "was in use).");
  return machine;
}
