/*
 * Turns a finished comparison into one indented JSON text. comparison_json lays out the settings
 * and totals itself and hands each scan to scan_json and each point to point_json, which leans on
 * optional_json for the medians. Figures that could not be computed stay in the object as null, so
 * a reader finds the same keys in every point object.
 */
#include "render/compare_json.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace {

using nlohmann::json;

json scan_json(const compare_scan& x) {
  // The path as given (it need not be UTF-8); the rest is read from the
  // scan's files, valid already.
  return json{{"path", escape_invalid_utf8(x.path)},
              {"scan_id", x.scan_id},
              {"tag", x.tag},
              {"host", x.host}};
}

json optional_json(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json point_json(const point_comparison& p, const std::vector<std::string>& columns) {
  json q;
  json point;
  // Columns and values are paired by position; the shorter list sets how many are written, so
  // neither is read past its end.
  for (std::size_t i = 0; i < columns.size() && i < p.point.size(); ++i)
    point[columns[i]] = p.point[i];
  q["point"] = point;
  q["label"] = p.label;
  q["base_runs"] = p.base_runs;
  q["new_runs"] = p.new_runs;
  q["base_failed"] = p.base_failed;
  q["new_failed"] = p.new_failed;
  q["base_unusable"] = p.base_unusable;
  q["new_unusable"] = p.new_unusable;
  q["base_median"] = optional_json(p.base_median);
  q["new_median"] = optional_json(p.new_median);
  // One interval supplies all three values, so ratio, ci_low and ci_high are numbers together or
  // null together.
  q["ratio"] = p.interval ? json(p.interval->ratio) : json(nullptr);
  q["ci_low"] = p.interval ? json(p.interval->low) : json(nullptr);
  q["ci_high"] = p.interval ? json(p.interval->high) : json(nullptr);
  if (p.test) {
    q["u"] = p.test->u;
    q["p_value"] = p.test->p;
    q["p_method"] = p.test->method == p_method::exact ? "exact" : "normal approximation";
  } else {
    q["u"] = nullptr;
    q["p_value"] = nullptr;
    q["p_method"] = nullptr;
  }
  q["verdict"] = p.word;
  return q;
}

}  // namespace

std::string comparison_json(const comparison& c, const compare_settings& s,
                            const compare_scan& base, const compare_scan& fresh) {
  json j;
  j["program"] = c.program;
  j["base"] = scan_json(base);
  j["new"] = scan_json(fresh);
  j["metric"] = {{"name", s.metric.name},
                 {"unit", metric_unit(s.metric, c.program)},
                 {"better", s.metric.direction == metric_direction::lower_is_better ? "lower"
                                                                                   : "higher"}};
  // The threshold is kept as a fraction: 0.05 is written as 5.
  j["threshold_pct"] = s.threshold * 100;
  j["bootstrap"] = {{"method", "percentile"},
                    {"resamples", s.resamples},
                    {"seed", s.seed},
                    {"level", s.level}};
  j["min_runs_for_verdict"] = min_runs_for_verdict;
  // An explicit array makes a comparison without shared points come out as [] where a default json
  // value would be null.
  json points = json::array();
  for (const auto& p : c.points) points.push_back(point_json(p, c.point_columns));
  j["points"] = points;
  j["only_base"] = c.only_base;
  j["only_new"] = c.only_new;
  j["unusable_runs"] = {{"base", c.base_unusable}, {"new", c.new_unusable}};
  if (const std::string_view note = metric_note(s.metric); !note.empty())
    j["note"] = std::string(note);
  // The first two keys are the metric's own words, so they change with the metric; a program that
  // needs a fixed key can read "worse" below.
  j["counts"] = {{std::string(s.metric.worse_word), c.worse},
                 {std::string(s.metric.better_word), c.better},
                 {"no change", c.unchanged},
                 {"too few runs", c.too_few},
                 {"no ratio", c.no_ratio}};
  j["worse"] = c.worse > 0;
  return json_dump(j, 2) + "\n";
}
