/*
 * Turns the scaling of each scan into one JSON document and writes or removes scaling.json. The
 * helpers nest as the document does: scan_json calls mode_json and contrast_json, and mode_json
 * calls law_json and point_json. The ordered JSON type keeps keys as they are inserted, so the
 * order of the assignments is the order in the file. A default-constructed value is null, which is
 * how a missing figure is written without dropping its key.
 */
#include "render/scaling_json.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/json_text.h"
#include "base/textfile.h"

namespace {

using ordered = nlohmann::ordered_json;

ordered optional_number(const std::optional<double>& v) { return v ? ordered(*v) : ordered(); }

ordered optional_cpus(const std::optional<effective_cpus_figure>& c) {
  return c ? ordered(c->cpus) : ordered();
}

ordered pair_of(const law_interval& i) { return ordered::array({i.low, i.high}); }

ordered point_json(const point_scaling& p) {
  ordered j;
  j["workers"] = p.workers;
  j["good_runs"] = p.good_runs;
  j["speedup"] = optional_number(p.speedup);
  j["effective_cpus"] = optional_cpus(p.effective_cpus);
  j["effective_cpus_low"] = optional_cpus(p.effective_cpus_low);
  j["effective_cpus_high"] = optional_cpus(p.effective_cpus_high);
  j["effective_cpus_ci"] = p.effective_cpus_ci ? pair_of(*p.effective_cpus_ci) : ordered();
  // These two flags belong to the median effective CPUs figure, so without one they are null and
  // not false, which would read as a finding.
  j["capped"] = p.effective_cpus ? ordered(p.effective_cpus->capped) : ordered();
  j["clamped"] = p.effective_cpus ? ordered(p.effective_cpus->clamped) : ordered();
  j["machine_efficiency"] = optional_number(p.machine_efficiency);
  j["efficiency_high"] = optional_number(p.efficiency_high);
  j["ideal_wall_s"] = optional_number(p.ideal_wall_s);
  return j;
}

ordered law_json(const std::optional<scaling_law_fit>& law) {
  // nullptr converts to a JSON null, so a mode without a fit still has its "usl" key.
  if (!law) return nullptr;
  ordered j;
  j["sigma"] = law->sigma;
  j["kappa"] = law->kappa;
  j["sigma_ci"] = pair_of(law->sigma_interval);
  j["kappa_ci"] = pair_of(law->kappa_interval);
  j["r2"] = law->r_squared;
  j["peak_workers"] = optional_number(law->peak_workers);
  j["kappa_fitted"] = law->kappa_fitted;
  j["runs"] = law->runs;
  return j;
}

ordered mode_json(const mode_scaling& m) {
  ordered j;
  j["scales_to"] = m.scales_to ? ordered(*m.scales_to) : ordered();
  // Both tests are needed: a best point may exist and still have no effective CPUs figure to read.
  if (m.best && m.best->effective_cpus) {
    // A braced list whose items are pairs starting with a string becomes an object, here
    // {"workers": ..., "cpus": ...}, and not an array of arrays.
    j["effective_cpus_max"] = {{"workers", m.best->workers}, {"cpus", m.best->effective_cpus->cpus}};
  } else {
    j["effective_cpus_max"] = nullptr;
  }
  j["usl"] = law_json(m.law);
  j["marginal_pss_kb"] = m.memory ? ordered(m.memory->kb_per_worker) : ordered();
  j["verdict"] = m.verdict;
  // Starting from an explicit array makes a mode without causes give [] and not null; the points
  // below are treated the same way.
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

const char* faster_name(faster_mode f) {
  switch (f) {
    case faster_mode::threads: return "threads";
    case faster_mode::processes: return "processes";
    case faster_mode::neither: return "neither";
    // Leaves the switch for the return below, which also gives a valid string for a value outside
    // the enumerators. With no default case, a compiler can warn when a new enumerator is not
    // handled.
    case faster_mode::too_few_runs: break;
  }
  return "too_few_runs";
}

ordered contrast_json(const workers_contrast& c) {
  ordered j;
  j["workers"] = c.workers;
  // The ratio and its interval come from one optional, so they are both present or both null.
  const auto& i = c.contrast.interval;
  j["ratio"] = i ? ordered(i->ratio) : ordered();
  j["ci"] = i ? ordered::array({i->low, i->high}) : ordered();
  j["faster"] = faster_name(c.contrast.faster);
  j["text"] = c.contrast.text;
  return j;
}

ordered scan_json(const scan_files& s, const scan_scaling& sc) {
  ordered j;
  j["scan_id"] = s.scan_id;
  j["host"] = s.host;
  j["usable_cpus"] = sc.usable_cpus;
  j["seed"] = sc.seed;
  j["resamples"] = sc.resamples;
  ordered modes = ordered::object();
  // The mode name is the key, so names must differ within a scan; a repeated one would replace the
  // earlier entry.
  for (const mode_scaling& m : sc.modes) modes[m.mode] = mode_json(m);
  j["modes"] = std::move(modes);
  ordered contrasts = ordered::array();
  for (const workers_contrast& c : sc.threads_vs_processes) contrasts.push_back(contrast_json(c));
  j["threads_vs_processes"] = std::move(contrasts);
  return j;
}

}  // namespace

std::string scaling_json(const analysed_scan& scan) {
  ordered doc;
  doc["schema_version"] = 1;
  doc["level"] = scaling_level;
  doc["threshold"] = scaling_threshold;
  ordered scans = ordered::object();
  // Stops at the shorter of scans and scaling. Labels are used as keys and must be distinct, or a
  // later scan would overwrite an earlier one.
  for (std::size_t i = 0; i < scan.scans.size() && i < scan.scaling.size(); ++i)
    scans[scan.labels[i]] = scan_json(scan.scans[i], scan.scaling[i]);
  doc["scans"] = std::move(scans);
  return json_dump(doc, 2) + "\n";
}

bool write_scaling_json(const analysed_scan& scan, output_place& place) {
  const std::string path = place.dir + "/scaling.json";
  // The first scan's program decides for the whole report, so there must be at least one scan;
  // front() on an empty vector is undefined.
  if (scan.scans.front().program != "chunkrace") {
    std::error_code ec;
    // The overload with an error code does not throw, and a file that is not there is no error.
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
