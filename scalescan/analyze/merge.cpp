#include "analyze/merge.h"

#include <map>
#include <set>
#include <utility>

#include "analyze/fleet.h"
#include "analyze/grid_difference.h"
#include "analyze/point_key.h"
#include "base/text_join.h"

namespace {

// Every grid point of the scans in the order it is first met, with the row
// each scan has for it (its first, nullptr where it has none).
struct point_rows {
  std::vector<std::string> order;                                 // point keys
  // The pointers lead into the scans' own summary rows, so the scans must outlive this struct and
  // their rows must stay in place.
  std::map<std::string, std::vector<const csv_record*>> rows_of;  // one entry per scan
  std::map<std::string, std::string> label_of;
};

point_rows rows_by_point(const std::vector<scan_files>& scans) {
  point_rows p;
  // Needs at least one scan; merge_summaries returns before the call when there is none.
  const std::string& program = scans.front().program;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    for (const auto& row : s.summary.rows) {
      const std::string key = point_key(program, s.summary, row);
      // An existing entry is left as it is, so order and label are set once per key, from the
      // first row met.
      auto [it, fresh] = p.rows_of.try_emplace(key, scans.size(), nullptr);
      if (fresh) {
        p.order.push_back(key);
        p.label_of[key] = point_label(program, s.summary, row);
      }
      if (it->second[i] == nullptr) it->second[i] = &row;
    }
  }
  return p;
}

}  // namespace

namespace {

// Whether machine.json names the Slurm node the scan ran on.
bool on_slurm_node(const nlohmann::json& machine) {
  if (!machine.is_object()) return false;
  const auto slurm = machine.find("slurm");
  if (slurm == machine.end() || !slurm->is_object()) return false;
  const auto node = slurm->find("node_name");
  return node != slurm->end() && node->is_string() && !node->get<std::string>().empty();
}

}  // namespace

std::string scan_start_text(const nlohmann::json& machine) {
  if (!machine.is_object()) return "";
  const auto sessions = machine.find("sessions");
  if (sessions == machine.end() || !sessions->is_array() || sessions->empty()) return "";
  const nlohmann::json& first = sessions->front();
  if (!first.is_object()) return "";
  const auto started = first.find("started");
  if (started == first.end() || !started->is_string()) return "";
  const std::string t = started->get<std::string>();
  // 2026-01-01T00:00:00Z: its date, hour and minute, in UTC as the Z says.
  const bool iso = t.size() == 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
                   t[16] == ':' && t[19] == 'Z';
  return iso ? t.substr(0, 10) + " " + t.substr(11, 5) + "Z" : "";
}

std::vector<std::string> scan_labels(const std::vector<scan_files>& scans) {
  std::vector<std::string> labels;
  for (const auto& s : scans) {
    std::string l =
        !s.tag.empty() ? s.tag : fleet_node_name(s.machine, !s.host.empty() ? s.host : s.scan_id);
    // A host (not a Slurm node, which names a place in a fleet) goes with
    // the scan's start, so that two scans of one machine read apart.
    if (s.tag.empty() && !on_slurm_node(s.machine))
      if (const std::string start = scan_start_text(s.machine); !start.empty())
        l = (l.empty() ? std::string("scan") : l) + " " + start;
    labels.push_back(l.empty() ? std::string("scan") : l);
  }
  return unique_labels(std::move(labels));
}

std::vector<std::string> unique_labels(std::vector<std::string> labels) {
  std::map<std::string, int> count;
  for (const auto& l : labels) ++count[l];
  // The labels that are already unique keep their text; the others take the
  // first " #n" that no label has.
  std::set<std::string> taken;
  for (const auto& l : labels)
    if (count[l] == 1) taken.insert(l);
  std::map<std::string, int> next;
  for (auto& l : labels) {
    if (count[l] == 1) continue;
    std::string candidate;
    do candidate = l + " #" + std::to_string(++next[l]);
    while (taken.count(candidate) > 0);
    taken.insert(candidate);
    l = std::move(candidate);
  }
  return labels;
}

namespace {

// The grid points of a summary as their point columns' values, keyed.
std::map<std::string, point_values> summary_points(const scan_files& s) {
  std::map<std::string, point_values> out;
  for (const auto& row : s.summary.rows) {
    point_values p;
    for (const auto& c : point_columns(s.program)) p.push_back(csv_value(s.summary, row, c));
    // emplace keeps the first row of a repeated point, as rows_by_point does.
    out.emplace(point_key(s.program, s.summary, row), std::move(p));
  }
  return out;
}

std::vector<point_values> values_of(const std::map<std::string, point_values>& points) {
  std::vector<point_values> out;
  for (const auto& [key, p] : points) out.push_back(p);
  return out;
}

// Why scans that pass the other checks share no grid point: the first scan
// whose points leave none in common with those before it, and the settings
// in which they differ; "" when some point is in every scan.
std::string no_shared_point(const std::vector<scan_files>& scans) {
  // Holds the points found in every scan so far. With {A, B}, {B, C}, {C} it shrinks to {B} after
  // the second scan, so the third is the one reported, although it shares C with the second.
  std::map<std::string, point_values> common = summary_points(scans.front());
  std::vector<std::string> before = {scans.front().dir + "/summary.csv"};
  for (std::size_t i = 1; i < scans.size(); ++i) {
    const std::map<std::string, point_values> mine = summary_points(scans[i]);
    std::map<std::string, point_values> both;
    for (const auto& [key, p] : mine)
      if (common.count(key)) both.emplace(key, p);
    if (both.empty())
      return scans[i].dir + "/summary.csv: no grid point in common with " +
             join_texts(before, ", ") + " (" +
             grid_difference(scans[i].program, values_of(mine), values_of(common)) +
             "), so the scans cannot be merged";
    common = std::move(both);
    before.push_back(scans[i].dir + "/summary.csv");
  }
  return "";
}

}  // namespace

std::string check_mergeable(const std::vector<scan_files>& scans) {
  for (std::size_t i = 1; i < scans.size(); ++i) {
    const scan_files& a = scans.front();
    const scan_files& b = scans[i];
    if (b.program != a.program)
      return b.dir + "/summary.csv: a " + b.program + " scan, but " + a.dir + " holds a " +
             a.program + " scan";
    if (b.summary.header != a.summary.header)
      return b.dir + "/summary.csv: its columns differ from those of " + a.dir + "/summary.csv";
    for (std::size_t j = 0; j < i; ++j) {
      // An empty scan id matches nothing, so scans without one are not taken for duplicates.
      if (!b.scan_id.empty() && scans[j].scan_id == b.scan_id)
        return b.dir + ": the same scan as " + scans[j].dir + " (scan id " + b.scan_id + ")";
    }
  }
  // no_shared_point reads the first scan, hence the test for an empty list.
  return scans.empty() ? "" : no_shared_point(scans);
}

merged_summary merge_summaries(const std::vector<scan_files>& scans) {
  merged_summary m;
  if (scans.empty()) return m;
  m.summary.header = scans.front().summary.header;
  point_rows points = rows_by_point(scans);
  const std::vector<std::string> labels = scan_labels(scans);
  for (const auto& key : points.order) {
    const auto& per_scan = points.rows_of[key];
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < scans.size(); ++i)
      if (per_scan[i] != nullptr) holders.push_back(labels[i]);
    // Every pointer in per_scan is non-null in this branch, which the dereference relies on.
    if (holders.size() == scans.size()) {
      for (const csv_record* row : per_scan) m.summary.rows.push_back(*row);
    } else {
      m.left_out.push_back(points.label_of[key] + ": only in " + join_texts(holders, ", "));
    }
  }
  return m;
}
