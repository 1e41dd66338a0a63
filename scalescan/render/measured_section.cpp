/*
 * Judges from the scans' runs.csv rows and machine records how far their timings can be relied on,
 * and builds the report section that says so. outlying_runs looks for wall times far from their
 * grid point's others, disturbed_runs counts the runs that other processes slowed, and
 * busy_machine_text reads what the records say of load before the runs. measured_section joins
 * these with the command lines and a provenance table, while busy_warning_line condenses the same
 * evidence into one line. Nothing is kept between calls: each function works from the scans it is
 * given, and labels run parallel to scans by index.
 */
#include "render/measured_section.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "analyze/figure_text.h"
#include "analyze/point_key.h"
#include "analyze/stats.h"
#include "base/json_value.h"
#include "base/number_text.h"
#include "plan/cpu_list.h"
#include "record/proc_stat.h"
#include "render/page_cells.h"
#include "render/scan_command.h"
#include "render/text_table.h"
#include "run/limits.h"

// Needs two passes over the runs of a scan, because a run can be tested only once the quartiles of
// all good runs at its grid point are known. The run under test is part of those quartiles.
std::vector<outlying_run> outlying_runs(const std::vector<scan_files>& scans) {
  std::vector<outlying_run> out;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    // The good runs' wall times by grid point.
    std::map<std::string, std::vector<double>> walls;
    for (const auto& row : s.runs.rows) {
      if (csv_value(s.runs, row, "status") != "ok") continue;
      if (const auto w = csv_number(s.runs, row, "wall_s"))
        walls[point_key(s.program, s.runs, row)].push_back(*w);
    }
    std::map<std::string, sample_stats> stats;
    for (const auto& [key, values] : walls) stats[key] = describe(values);
    // Grid point by grid point, in the summary's order, then as run.
    std::map<std::string, std::size_t> rank;
    // try_emplace keeps the first rank of a key, and the size it is given is the count of keys so
    // far: summary rows A, A, B rank A as 0 and B as 1.
    for (const auto& row : s.summary.rows)
      rank.try_emplace(point_key(s.program, s.summary, row), rank.size());
    // Pointers avoid copying the rows for the sort; they hold as long as s.runs is not changed.
    std::vector<const compact_record*> order;
    for (const auto& row : s.runs.rows) order.push_back(&row);
    // The sort must be stable, since runs of the same grid point compare equal and have to stay in
    // the order they ran. A point that the summary lacks gets rank.size(), one past the last rank,
    // and so comes at the end.
    std::stable_sort(order.begin(), order.end(),
                     [&](const compact_record* a, const compact_record* b) {
                       const auto ra = rank.find(point_key(s.program, s.runs, *a));
                       const auto rb = rank.find(point_key(s.program, s.runs, *b));
                       return (ra == rank.end() ? rank.size() : ra->second) <
                              (rb == rank.end() ? rank.size() : rb->second);
                     });
    for (const compact_record* r : order) {
      const compact_record& row = *r;
      // The order holds every row, so the filter of the first pass is repeated. With the same
      // filter, the lookup in stats below finds an existing entry and does not create an empty
      // one.
      if (csv_value(s.runs, row, "status") != "ok") continue;
      const auto w = csv_number(s.runs, row, "wall_s");
      if (!w) continue;
      const sample_stats& st = stats[point_key(s.program, s.runs, row)];
      if (!is_outlier(st, *w)) continue;
      outlying_run o;
      o.scan = i;
      o.point = point_label(s.program, s.runs, row);
      o.repeat = csv_value(s.runs, row, "repeat");
      o.wall_s = *w;
      o.median_s = st.median;
      o.above = *w > st.q3;
      // The fence on the side where the run lies. With q1 10, q3 12 and iqr 2 the upper fence is
      // 15, so a run of 18 s is 3 s past it, which is 1.5 IQR. With an iqr of 0 there is no unit
      // to measure in, and beyond_iqr is 0.
      const double fence = o.above ? st.q3 + 1.5 * st.iqr : st.q1 - 1.5 * st.iqr;
      o.beyond_iqr = st.iqr > 0 ? std::abs(*w - fence) / st.iqr : 0;
      // Stays without a value when the row has no such number; outlier_table then leaves the cell
      // blank.
      o.foreign_load = csv_number(s.runs, row, "foreign_load");
      out.push_back(o);
    }
  }
  return out;
}

namespace {

// Whether a machine record (a "before" or a session's "machine") says the
// machine was busy by its load average, with the load and usable CPUs.
struct load_reading {
  bool busy = false;
  double load = 0;
  double usable = 0;
};

// The closing words are true of a busy reading alone, so both callers test busy first.
std::string load_text(const load_reading& l) {
  return "load average " + three_significant(l.load) + " over one minute with " +
         counted(l.usable, "usable CPU", "usable CPUs") + ", above a quarter of them";
}

// Fills just the two fields known here into a machine_record, so that machine_busy decides and the
// rule is not repeated in this place. Without either number there is no reading, which callers
// treat as not busy.
std::optional<load_reading> read_load(const nlohmann::json& m) {
  const auto one = json_get<double>(m, {"load_average", "1min"});
  const auto usable = json_get<double>(m, {"usable_cpus"});
  if (!one || !usable) return std::nullopt;
  machine_record r;
  r.usable_cpus = *usable;
  r.load = load_average{*one, 0, 0, 0};
  return load_reading{machine_busy(r), *one, *usable};
}

// What a session says of a busy machine before its first run: what other
// processes kept busy of the scan's CPUs, as measured then, else (when the
// session has no such measure) its load average; "" when it was not busy.
std::string session_busy(const nlohmann::json& session, const nlohmann::json& machine) {
  // The measurement outranks the load average: when it finds the CPUs free the answer is "",
  // however high the load average, which still counts work that ended within the last minute or
  // so. A list of CPUs that does not parse or is empty makes the measurement unusable, and the
  // load average decides.
  const auto busy = json_get<double>(session, {"busy_before_runs", "busy_cpus"});
  const auto list = json_get<std::string>(session, {"busy_before_runs", "cpus"});
  if (busy && list) {
    const cpu_list_result cpus = parse_cpu_list_text(*list);
    if (cpus.error.empty() && !cpus.cpus.empty()) {
      if (!cpus_busy(*busy, cpus.cpus.size())) return "";
      std::string text = busy_cpus_message(*busy, cpus.cpus.size());
      if (const auto s = json_get<double>(session, {"busy_before_runs", "interval_s"}))
        text += " over " + three_significant(*s) + " s before the runs";
      return text + ", more than a quarter of them";
    }
  }
  const auto l = read_load(machine);
  if (!l || !l->busy) return "";
  return load_text(*l);
}

}  // namespace

// Returns a clause with neither capital nor full stop, because callers put it after a label,
// inside brackets or at the start of a sentence.
std::string busy_machine_text(const nlohmann::json& machine) {
  std::vector<std::string> when;
  const auto& sessions = json_at(machine, {"sessions"});
  const std::size_t n = sessions.is_array() ? sessions.size() : 0;
  // The first session's machine is the record's "before".
  if (n == 0) {
    if (auto l = read_load(json_at(machine, {"before"})); l && l->busy)
      when.push_back("when the scan started: " + load_text(*l));
  }
  // Session numbers in the text count from 1: index 1, the first resumption, reads "session 2".
  // Sessions that were not busy are passed over, so the numbers may have gaps.
  for (std::size_t i = 0; i < n; ++i) {
    const nlohmann::json& m =
        i == 0 ? json_at(machine, {"before"}) : json_at(sessions[i], {"machine"});
    const std::string busy = session_busy(sessions[i], m);
    if (busy.empty()) continue;
    when.push_back((i == 0 ? std::string("when the scan started: ")
                           : "when it was resumed (session " + std::to_string(i + 1) + "): ") +
                   busy);
  }
  if (when.empty()) return "";
  std::string text = "the machine was busy ";
  for (std::size_t i = 0; i < when.size(); ++i) text += (i > 0 ? "; and " : "") + when[i];
  return text;
}

// Sorts good runs by two columns. A value in "disturbed" means the run was judged; an empty one
// beside a foreign_load means it was too short; with both empty the run is counted nowhere. Values
// 1, 0 and empty with a load give judged 2, disturbed 1, too_short 1.
disturbance disturbed_runs(const std::vector<scan_files>& scans) {
  disturbance d;
  for (const auto& s : scans) {
    for (const auto& row : s.runs.rows) {
      if (csv_value(s.runs, row, "status") != "ok") continue;
      const std::string v = csv_value(s.runs, row, "disturbed");
      if (v.empty()) {
        if (!csv_value(s.runs, row, "foreign_load").empty()) ++d.too_short;
        continue;
      }
      ++d.judged;
      if (v == "1") ++d.disturbed;
    }
  }
  return d;
}

// Asks for a strict majority: 23 disturbed of 46 judged is not enough, 24 is. With no judged run
// the first test is 0 > 0, so the machine records alone decide.
bool measured_busy(const std::vector<scan_files>& scans) {
  const disturbance d = disturbed_runs(scans);
  return 2 * d.disturbed > d.judged ||
         std::any_of(scans.begin(), scans.end(),
                     [](const scan_files& s) { return !busy_machine_text(s.machine).empty(); });
}

namespace {

// "46 of the 46 good runs long enough to judge were disturbed; 94 were too
// short".
std::string disturbed_count(const disturbance& d) {
  // The noun agrees with the judged runs and the verb with the disturbed ones: "1 of the 46 good
  // runs long enough to judge was disturbed".
  std::string t = std::to_string(d.disturbed) + " of the " +
                  counted(static_cast<double>(d.judged), "good run", "good runs") +
                  " long enough to judge " + (d.disturbed == 1 ? "was" : "were") + " disturbed";
  if (d.too_short > 0)
    t += "; " + std::to_string(d.too_short) + (d.too_short == 1 ? " was" : " were") + " too short";
  return t;
}

}  // namespace

std::string busy_warning_line(const std::vector<scan_files>& scans,
                              const std::vector<std::string>& labels) {
  if (!measured_busy(scans)) return "";
  std::string why;
  // Stops at the first scan whose record gives a reason, which keeps the warning to one line; its
  // label goes in front when there are several scans.
  for (std::size_t i = 0; i < scans.size() && why.empty(); ++i) {
    why = busy_machine_text(scans[i].machine);
    if (!why.empty() && scans.size() > 1 && i < labels.size()) why = labels[i] + ": " + why;
  }
  // No record named a busy machine, so measured_busy can have been true only through the majority
  // of disturbed runs, and that count is the reason to give.
  if (why.empty()) why = disturbed_count(disturbed_runs(scans));
  return "measured while other processes kept the machine busy (" + why +
         "): the figures may fall short of what it gives alone";
}

// A command line that several sessions share is listed once, at its first place, so there may be
// fewer lines than sessions. An empty result makes measured_section fall back on repeat_command.
std::vector<std::string> recorded_commands(const nlohmann::json& machine) {
  std::vector<std::string> out;
  const auto& sessions = json_at(machine, {"sessions"});
  if (!sessions.is_array()) return out;
  for (const auto& session : sessions) {
    const auto c = json_get<std::string>(session, {"command_line"});
    if (c && !c->empty() && std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
  }
  return out;
}

namespace {

// Gives the version, the first 12 characters of the checksum, or both joined by a comma; "" when
// the record does not name the program.
std::string program_version(const nlohmann::json& machine, const char* program) {
  const auto& p = json_at(machine, {"programs", program});
  if (p.is_null()) return "";
  std::string t = json_text(json_at(p, {"version"}));
  const std::string sha = json_text(json_at(p, {"sha256"}));
  if (!sha.empty())
    t += (t.empty() ? "" : ", ") + std::string("SHA-256 ") + sha.substr(0, 12) + "\u2026";
  return t;
}

// Spans from the start of the first session to the end of the last, with the pauses between them
// included. Three sessions read "resumed 2 times", as the first is no resumption.
std::string sessions_text(const nlohmann::json& machine) {
  const auto& sessions = json_at(machine, {"sessions"});
  if (!sessions.is_array() || sessions.empty()) return "";
  const std::string first = json_text(json_at(sessions[0], {"started"}));
  const std::string last = json_text(json_at(sessions[sessions.size() - 1], {"finished"}));
  std::string t = first + " to " + (last.empty() ? std::string("(not finished)") : last);
  if (sessions.size() > 1)
    t += ", resumed " + counted(static_cast<double>(sessions.size() - 1), "time", "times");
  return t;
}

// How many good runs others disturbed (disturbed = 1 in runs.csv) and the
// threshold the records name; "" when no run says.
std::string disturbed_text(const std::vector<scan_files>& scans) {
  // The first record that names a threshold supplies the figure for the whole paragraph, so 0.05
  // reads as 5%; with none, the text names the option instead.
  const disturbance d = disturbed_runs(scans);
  std::optional<double> threshold;
  for (const auto& s : scans)
    if (!threshold) threshold = json_get<double>(s.machine, {"grid_detail", "max_foreign_load"});
  const std::string share =
      threshold ? three_significant(*threshold * 100) + "% of the time of the CPUs they ran on"
                : "more of their CPUs' time than --max-foreign-load allows";
  // With nothing judged, there is a sentence if runs were too short to judge, and none if the rows
  // say nothing of foreign load.
  if (d.judged == 0) {
    if (d.too_short == 0) return "";
    return "No good run was long enough to judge whether other processes took more than " +
           share + " (" + counted(static_cast<double>(d.too_short), "good run", "good runs") +
           " too short: 2 clock ticks per CPU are more than the margin).";
  }
  const std::string short_runs =
      d.too_short == 0 ? std::string()
                       : "; " + std::to_string(d.too_short) +
                             (d.too_short == 1 ? " was" : " were") + " too short to judge";
  if (d.disturbed == 0)
    return "None of the " + counted(static_cast<double>(d.judged), "good run", "good runs") +
           " long enough to judge " + (d.judged == 1 ? "was" : "were") +
           " disturbed: other processes took at most " + share + short_runs + ".";
  // The copy drops the too-short count because short_runs adds it at the end of the sentence;
  // otherwise it would be said twice.
  disturbance judged_only = d;
  judged_only.too_short = 0;
  return disturbed_count(judged_only) + ": other processes took more than " + share +
         " while they ran, so their wall times hold others' work too" + short_runs + ".";
}

// Laid out sideways: one row per item and one column per scan. It needs at least one scan, since
// the program's name comes from the first, and that name is looked up in each scan's record.
html_table provenance_table(const analysed_scan& scan) {
  html_table t;
  t.header.emplace_back("");
  for (const auto& l : scan.labels) t.header.push_back(l);
  const std::string program = scan.scans.front().program;
  const std::vector<std::string> names = {"seed of the run order", "scalescan", program,
                                          "sessions (UTC)"};
  // The cases below go by position in names, so an item added or moved there needs its case
  // changed too; the sessions row is the default.
  for (std::size_t item = 0; item < names.size(); ++item) {
    std::vector<html_cell> row{text_cell(names[item])};
    for (const auto& s : scan.scans) {
      std::string v;
      switch (item) {
        case 0:
          v = json_text(json_at(s.machine, {"grid", "seed"}));
          break;
        case 1:
          v = program_version(s.machine, "scalescan");
          break;
        case 2:
          v = program_version(s.machine, program.c_str());
          break;
        default:
          v = sessions_text(s.machine);
          break;
      }
      row.push_back(text_cell(or_dash(v)));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The scan and foreign load columns are optional. The header and the rows test the same two flags
// at the same positions, which keeps the cells under their headings.
html_table outlier_table(const analysed_scan& scan, const std::vector<outlying_run>& runs) {
  html_table t;
  t.caption = "Good runs outside the 1.5 IQR fences of their grid point's wall times";
  const bool several = scan.scans.size() > 1;
  const bool foreign = std::any_of(
      runs.begin(), runs.end(), [](const outlying_run& o) { return o.foreign_load.has_value(); });
  if (foreign)
    t.caption += "; foreign load: the share of the run's CPUs' time other processes took";
  if (several) t.header.emplace_back("scan");
  for (const char* h :
       {"grid point", "repeat", "wall s", "point's median s", "from the median", "past the fence"})
    t.header.emplace_back(h);
  if (foreign) t.header.emplace_back("foreign load");
  for (const outlying_run& o : runs) {
    std::vector<html_cell> row;
    if (several) row.push_back(name_cell(scan.labels[o.scan]));
    row.push_back(text_cell(o.point));
    row.push_back(num_cell(o.repeat));
    row.push_back(num_cell(format_general(o.wall_s, 6)));
    row.push_back(num_cell(format_general(o.median_s, 6)));
    // The signed distance from the median in percent: 18 s against a median of 12 s is +50%. The
    // plus is added by hand, while a negative number brings its own sign; a median of 0 gives 0
    // and avoids the division.
    const double share = o.median_s > 0 ? (o.wall_s - o.median_s) / o.median_s * 100 : 0;
    std::string from = share >= 0 ? std::string("+") : std::string();
    from += three_significant(share) + "%";
    row.push_back(num_cell(from));
    row.push_back(
        num_cell(three_significant(o.beyond_iqr) + " IQR " + (o.above ? "above" : "below")));
    if (foreign) row.push_back(num_cell(o.foreign_load ? three_significant(*o.foreign_load) : ""));
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace

// Fills the parts of the section independently of each other; the command paragraph and the
// provenance table are present in every case, the rest when there is something to say.
page_section measured_section(const analysed_scan& scan) {
  page_section sec;
  sec.id = "measured";
  sec.heading = "How it was measured";
  const bool several = scan.scans.size() > 1;
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const std::string busy = busy_machine_text(scan.scans[i].machine);
    if (busy.empty()) continue;
    std::string text = (several ? scan.labels[i] + ": " : std::string()) + busy +
                       "; other work may have slowed some runs.";
    // Without a label the text starts with "the machine was busy", so its first letter is made a
    // capital. With several scans the first character belongs to the label and is left alone.
    if (!several) text[0] = 'T';
    sec.warnings.push_back(text);
  }
  std::size_t good = 0;
  for (const auto& s : scan.scans)
    for (const auto& row : s.runs.rows)
      if (csv_value(s.runs, row, "status") == "ok") ++good;
  // Found once and used twice: for the sentence here and for the table near the end.
  const std::vector<outlying_run> far = outlying_runs(scan.scans);
  if (far.empty()) {
    sec.paragraphs.push_back(
        "No good run's wall time lies outside the 1.5 IQR fences of its "
        "grid point (" +
        std::to_string(good) + " good runs).");
  } else {
    sec.paragraphs.push_back(counted(static_cast<double>(far.size()), "good run", "good runs") +
                             " of " + std::to_string(good) +
                             (far.size() == 1 ? " has a wall time" : " have wall times") +
                             " outside the 1.5 IQR fences of their grid point; the medians, "
                             "which the figures above are made of, move little for them.");
  }
  const std::string disturbed = disturbed_text(scan.scans);
  if (!disturbed.empty()) sec.paragraphs.push_back(disturbed);
  // The command lines as recorded; for a record without them, the command
  // that repeats its grid.
  std::size_t recorded = 0, made = 0;  // command lines of each kind
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    std::vector<std::string> cmds = recorded_commands(scan.scans[i].machine);
    recorded += cmds.size();
    if (cmds.empty()) {
      // The rebuilt command is tried just for a scan without recorded lines, so the two kinds
      // never mix within one scan.
      if (std::string cmd = repeat_command(scan.scans[i].machine); !cmd.empty()) {
        ++made;
        cmds.push_back(cmd);
      }
    }
    if (cmds.empty()) continue;
    // The label is written as a shell comment, so the box can still be pasted into a shell. A scan
    // with no command at all was skipped above and gets no label.
    if (several) sec.code.push_back("# " + scan.labels[i]);
    for (auto& c : cmds) sec.code.push_back(std::move(c));
  }
  // Chooses the paragraph by where the lines came from: all recorded, some or all rebuilt, or
  // none. Two scans with one line of each kind have recorded 1 and made 1 and take the second
  // branch, in its mixed wording.
  if (recorded > 0 && made == 0) {
    sec.paragraphs.push_back(recorded > 1 ? "The command lines, as machine.json records them (each "
                                            "session's, when a scan was resumed):"
                                          : "The command line, as machine.json records it:");
  } else if (made > 0) {
    sec.paragraphs.push_back(
        std::string(recorded > 0 ? "The command lines as machine.json records them; where a "
                                   "record has none (an earlier scalescan made it), "
                                 : "The command line is not recorded in machine.json (an "
                                   "earlier scalescan made it); ") +
        "the command shown repeats the grid, seed and settings it records (add --out DIR):");
  } else {
    sec.paragraphs.push_back(
        "The command line is not recorded, and no machine.json records "
        "the grid.");
  }
  if (!far.empty()) sec.tables.push_back(outlier_table(scan, far));
  sec.tables.push_back(provenance_table(scan));
  return sec;
}
