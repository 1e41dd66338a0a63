/*
 * Builds the scaling document as a tree of ordered JSON values and writes it into the output
 * directory, or removes the one there when the program has no scaling to report. Small helpers
 * turn optional figures into a value or null; the point, law, mode, contrast and split builders
 * use them, and scan_json puts their results together for one scan. Keys come out in the order
 * they are assigned, so moving an assignment changes the file. write_scaling_json is the part that
 * touches the disk and reports failure.
 */
#include "render/scaling_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "base/json_text.h"
#include "base/textfile.h"
#include "workload/workload.h"

namespace {

using ordered = nlohmann::ordered_json;

// A default-constructed value is JSON null, which is how a missing figure is told from a measured
// 0.
ordered optional_number(const std::optional<double>& v) { return v ? ordered(*v) : ordered(); }

// An interval is a two-element array, low end first: 0.0101 to 0.0152 becomes [0.0101, 0.0152].
ordered pair_of(const law_interval& i) { return ordered::array({i.low, i.high}); }

ordered optional_pair(const std::optional<law_interval>& i) { return i ? pair_of(*i) : ordered(); }

ordered point_json(const point_scaling& p) {
  ordered j;
  j["workers"] = p.workers;
  j["good_runs"] = p.good_runs;
  // Here a figure of 0 or less means there is none, and null keeps a reader from computing with
  // it.
  j["usable_cpus"] = p.usable_cpus > 0 ? ordered(p.usable_cpus) : ordered();
  j["could_use"] = p.could_use > 0 ? ordered(p.could_use) : ordered();
  j["speedup"] = optional_number(p.speedup);
  j["effective_cpus"] = optional_number(p.effective_cpus);
  j["effective_cpus_low"] = optional_number(p.effective_cpus_low);
  j["effective_cpus_high"] = optional_number(p.effective_cpus_high);
  j["effective_cpus_ci"] = optional_pair(p.effective_cpus_ci);
  j["machine_efficiency"] = optional_number(p.machine_efficiency);
  j["machine_efficiency_ci"] = optional_pair(p.machine_efficiency_ci);
  // Without a machine efficiency there is nothing to judge, and a plain false would read as a
  // result.
  j["beats_fair_sharing"] = p.machine_efficiency ? ordered(beats_fair_sharing(p)) : ordered();
  j["cpu_speed"] = optional_number(p.cpu_speed);
  j["cpu_speed_ci"] = optional_pair(p.cpu_speed_ci);
  j["cpu_share"] = optional_number(p.cpu_share);
  j["cpu_share_ci"] = optional_pair(p.cpu_share_ci);
  j["cpu_missing_reason"] =
      p.cpu_missing_reason.empty() ? ordered() : ordered(p.cpu_missing_reason);
  j["busy_cpus"] = optional_number(p.busy_cpus);
  j["ideal_wall_s"] = optional_number(p.ideal_wall_s);
  return j;
}

// Takes the reading apart from the fit because the reading is written even when no law was fitted:
// it tells how many worker counts there were and up to which CPUs.
ordered law_json(const std::optional<scaling_law_fit>& law, const law_reading& read) {
  ordered j;
  j["fitted"] = law.has_value();
  j["worker_counts"] = read.counts;
  j["up_to_cpus"] = read.up_to_cpus;
  // The peak of the reading; the fit's own peak is written further down as fitted_peak_workers,
  // and the two may differ.
  j["peak_workers"] = optional_number(read.peak);
  // Without a law the object ends here: the keys from sigma to runs are absent, not null, so a
  // reader should look at "fitted" first.
  if (!law) return j;
  j["sigma"] = law->sigma;
  j["kappa"] = law->kappa;
  j["sigma_ci"] = pair_of(law->sigma_interval);
  j["kappa_ci"] = pair_of(law->kappa_interval);
  j["r2"] = law->r_squared;
  j["fitted_peak_workers"] = optional_number(law->peak_workers);
  j["kappa_fitted"] = law->kappa_fitted;
  j["runs"] = law->runs;
  return j;
}

ordered mode_json(const mode_scaling& m) {
  ordered j;
  // scales_to is null when the analysis names no worker count, which is not the same as scaling to
  // 1.
  j["scales_to"] = m.scales_to ? ordered(*m.scales_to) : ordered();
  j["uncertain_at"] = m.uncertain_at;
  j["provisional"] = m.provisional.empty() ? ordered() : ordered(m.provisional);
  j["base_wall_s"] = optional_number(m.base_wall_s);
  j["base_wall_ci"] = optional_pair(m.base_wall_ci);
  j["noisy_base"] = m.noisy_base;
  // Both tests are needed, as the best point and its figure are each optional and both are
  // dereferenced below. The nested braces make an object, because each inner pair starts with a
  // string.
  if (m.best && m.best->effective_cpus) {
    j["effective_cpus_max"] = {{"workers", m.best->workers}, {"cpus", *m.best->effective_cpus}};
  } else {
    j["effective_cpus_max"] = nullptr;
  }
  j["usl"] = law_json(m.law, m.law_read);
  j["marginal_pss_kb"] = m.memory ? ordered(m.memory->kb_per_worker) : ordered();
  j["verdict"] = m.verdict;
  // Started as an array so that a mode without causes gives [] and not null; the points below are
  // treated alike.
  ordered causes = ordered::array();
  for (const scaling_cause& c : m.causes)
    causes.push_back({{"cause", c.name}, {"workers", c.workers}, {"text", c.text}});
  j["causes"] = std::move(causes);
  j["why"] = m.why.empty() ? ordered() : ordered(m.why);
  j["missing_reason"] = m.missing_reason.empty() ? ordered() : ordered(m.missing_reason);
  ordered points = ordered::array();
  for (const point_scaling& p : m.points) points.push_back(point_json(p));
  j["points"] = std::move(points);
  return j;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// too_few_runs leaves the switch for the return at the end.
const char* faster_name(faster_mode f) {
  switch (f) {
    case faster_mode::threads: return "threads";
    case faster_mode::processes: return "processes";
    case faster_mode::neither: return "neither";
    case faster_mode::too_few_runs: break;
  }
  return "too_few_runs";
}

ordered contrast_json(const workers_contrast& c) {
  ordered j;
  j["workers"] = c.workers;
  // Ratio and interval are null together when there is no interval; the verdict and its text are
  // written regardless.
  const auto& i = c.contrast.interval;
  j["ratio"] = i ? ordered(i->ratio) : ordered();
  j["ci"] = i ? ordered::array({i->low, i->high}) : ordered();
  j["faster"] = faster_name(c.contrast.faster);
  j["text"] = c.contrast.text;
  return j;
}

// The other split against the best split's candidate: "candidate" where the
// candidate took less time across the whole interval, "other" where this
// one did, "neither" or "too_few_runs".
const char* split_faster_name(faster_mode f) {
  // The contrast type knows only threads and processes, so in a split contrast the candidate
  // stands in the place of processes and the other split in that of threads.
  switch (f) {
    case faster_mode::processes: return "candidate";
    case faster_mode::threads: return "other";
    case faster_mode::neither: return "neither";
    case faster_mode::too_few_runs: break;
  }
  return "too_few_runs";
}

ordered split_json(const best_split& b) {
  ordered j;
  j["workers"] = b.workers;
  j["splits"] = b.modes;
  j["candidate"] = b.candidate;
  j["worker_arg"] = b.worker_arg;
  j["thread_arg"] = b.thread_arg;
  // An empty name means that no split was found fastest, while "candidate" above is written as it
  // is.
  j["fastest"] = b.fastest.empty() ? ordered() : ordered(b.fastest);
  ordered against = ordered::array();
  for (const split_contrast& c : b.against) {
    const auto& i = c.contrast.interval;
    against.push_back({{"mode", c.mode},
                       {"worker_arg", c.worker_arg},
                       {"thread_arg", c.thread_arg},
                       {"ratio", i ? ordered(i->ratio) : ordered()},
                       {"ci", i ? ordered::array({i->low, i->high}) : ordered()},
                       {"faster", split_faster_name(c.contrast.faster)}});
  }
  j["against"] = std::move(against);
  j["text"] = b.text;
  return j;
}

ordered scan_json(const scan_files& s, const std::string& label, const scan_scaling& sc) {
  ordered j;
  j["scan_id"] = s.scan_id;
  j["label"] = label;
  j["host"] = s.host;
  j["usable_cpus"] = sc.usable_cpus;
  j["seed"] = sc.seed;
  j["resamples"] = sc.resamples;
  ordered modes = ordered::object();
  // Keyed by mode name, so a name that came twice would keep only its last entry.
  for (const mode_scaling& m : sc.modes) modes[m.mode] = mode_json(m);
  j["modes"] = std::move(modes);
  ordered contrasts = ordered::array();
  for (const workers_contrast& c : sc.threads_vs_processes) contrasts.push_back(contrast_json(c));
  j["threads_vs_processes"] = std::move(contrasts);
  ordered splits = ordered::array();
  for (const best_split& b : sc.best_splits) splits.push_back(split_json(b));
  j["best_splits"] = std::move(splits);
  ordered axes = ordered::object();
  // The thread axes are mode_scaling values too and go through the same builder, which gives them
  // the same keys as the modes.
  for (const mode_scaling& m : sc.thread_axes) axes[m.mode] = mode_json(m);
  j["thread_axes"] = std::move(axes);
  return j;
}

}  // namespace

std::string scaling_json(const analysed_scan& scan) {
  ordered doc;
  doc["schema_version"] = 2;
  doc["level"] = scaling_level;
  doc["interval"] = "within-scan";
  doc["threshold"] = scaling_threshold;
  // The document has one mode threshold, taken from the first scan's scaling, or the default when
  // there is none.
  doc["mode_threshold"] =
      scan.scaling.empty() ? default_mode_threshold : scan.scaling.front().mode_threshold;
  ordered scans = ordered::object();
  // Stops at the shorter of the two lists, so a scan without scaling gets no entry. labels needs
  // an entry for each scan written.
  for (std::size_t i = 0; i < scan.scans.size() && i < scan.scaling.size(); ++i)
    scans[scan.scans[i].scan_id] = scan_json(scan.scans[i], scan.labels[i], scan.scaling[i]);
  doc["scans"] = std::move(scans);
  return json_dump(doc, 2) + "\n";
}

bool write_scaling_json(const analysed_scan& scan, output_place& place) {
  const std::string path = place.dir + "/scaling.json";
  // Written wherever a scan has a scaling analysis: chunkrace's chunk plans
  // and a command's points read as plans of equal chunks (treefan has none).
  const std::string& program = scan.scans.front().program;
  const bool analysed = std::any_of(scan.scaling.begin(), scan.scaling.end(),
                                    [](const scan_scaling& sc) { return !sc.modes.empty(); });
  // The name is tested first, so workload_named is asked only about a known program. A program
  // without a work model still gets the file when some scan has modes.
  if (!is_workload_name(program) || (!workload_named(program).has_work_model() && !analysed)) {
    // A file from an earlier write would otherwise pass for this scan's. The error code keeps
    // remove from throwing, and its outcome doesn't affect the result, so a file that was never
    // there is no failure.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return true;
  }
  std::string why;
  if (!replace_text_file(path, scaling_json(scan), &why)) {
    place.err << "scalescan: cannot write " << place.named << "/scaling.json: " << why << "\n";
    return false;
  }
  return true;
}
