#include "commands/compare_cmd.h"

#include "base/number_text.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "settings/subcommand.h"
#include "render/text_table.h"

namespace {

std::string p_text(double p) {
  if (p < 0.0001) return "<0.0001";
  return format_fixed(p, 4);
}

std::string who(const compare_scan& s) {
  std::string t = s.path;
  std::string in;
  if (!s.tag.empty()) in += "tag " + s.tag;
  if (!s.host.empty()) in += (in.empty() ? "" : ", ") + std::string("host ") + s.host;
  return in.empty() ? t : t + " (" + in + ")";
}

}  // namespace

std::string comparison_table(const comparison& c, const compare_settings& s,
                             const compare_scan& base, const compare_scan& fresh) {
  const std::string unit = metric_unit(s.metric, c.program);
  std::string out = "BASE " + who(base) + "\nNEW  " + who(fresh) + "\n";
  out += std::string("metric ") + std::string(s.metric.name) + " (" + unit + ", " +
         (s.metric.direction == metric_direction::lower_is_better ? "lower" : "higher") +
         " is better); ratio = median NEW / median BASE of the good runs\n\n";
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"point", "base n", "new n", "base median", "new median", "ratio",
                   format_general(s.level * 100, 6) + "% CI", "p", "verdict"});
  for (const auto& p : c.points) {
    auto med = [](const std::optional<double>& v) { return v ? format_general(*v, 6) : std::string("-"); };
    std::string ratio = "-", ci = "-", pv = "-";
    if (p.interval) {
      ratio = format_fixed(p.interval->ratio, 3);
      ci = format_fixed(p.interval->low, 3) + " to " + format_fixed(p.interval->high, 3);
    }
    if (p.test) pv = p_text(p.test->p);
    auto runs = [](int good, int failed) {
      return std::to_string(good) + (failed ? " (+" + std::to_string(failed) + " failed)" : "");
    };
    cells.push_back({p.label, runs(p.base_runs, p.base_failed), runs(p.new_runs, p.new_failed),
                     med(p.base_median), med(p.new_median), ratio, ci, pv, p.word});
  }
  out += aligned_columns(cells);
  out += "\n";
  for (const auto& l : c.only_base) out += "not compared, only in BASE: " + l + "\n";
  for (const auto& l : c.only_new) out += "not compared, only in NEW: " + l + "\n";
  out += "interval: percentile bootstrap of the ratio, " + std::to_string(s.resamples) +
         " resamples of each side, seed " + std::to_string(s.seed) +
         "; p: two-sided Mann-Whitney U test\n";
  out += "a change counts only when the whole interval lies beyond " +
         format_general(s.threshold * 100, 6) + "% either way; fewer than " +
         std::to_string(min_runs_for_verdict) + " good runs on a side: too few runs\n";
  out += std::to_string(c.points.size()) + " points: " + std::to_string(c.worse) + " " +
         std::string(s.metric.worse_word) + ", " + std::to_string(c.better) + " " +
         std::string(s.metric.better_word) + ", " + std::to_string(c.unchanged) +
         " no change, " + std::to_string(c.too_few) + " too few runs\n";
  return out;
}

std::string comparison_json(const comparison& c, const compare_settings& s,
                            const compare_scan& base, const compare_scan& fresh) {
  using nlohmann::json;
  auto scan_json = [](const compare_scan& x) {
    return json{{"path", x.path}, {"scan_id", x.scan_id}, {"tag", x.tag}, {"host", x.host}};
  };
  auto opt = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  json j;
  j["program"] = c.program;
  j["base"] = scan_json(base);
  j["new"] = scan_json(fresh);
  j["metric"] = {{"name", s.metric.name},
                 {"unit", metric_unit(s.metric, c.program)},
                 {"better", s.metric.direction == metric_direction::lower_is_better ? "lower"
                                                                                   : "higher"}};
  j["threshold_pct"] = s.threshold * 100;
  j["bootstrap"] = {{"method", "percentile"},
                    {"resamples", s.resamples},
                    {"seed", s.seed},
                    {"level", s.level}};
  j["min_runs_for_verdict"] = min_runs_for_verdict;
  json points = json::array();
  for (const auto& p : c.points) {
    json q;
    json point;
    for (std::size_t i = 0; i < c.point_columns.size() && i < p.point.size(); ++i)
      point[c.point_columns[i]] = p.point[i];
    q["point"] = point;
    q["label"] = p.label;
    q["base_runs"] = p.base_runs;
    q["new_runs"] = p.new_runs;
    q["base_failed"] = p.base_failed;
    q["new_failed"] = p.new_failed;
    q["base_median"] = opt(p.base_median);
    q["new_median"] = opt(p.new_median);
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
    points.push_back(q);
  }
  j["points"] = points;
  j["only_base"] = c.only_base;
  j["only_new"] = c.only_new;
  j["counts"] = {{std::string(s.metric.worse_word), c.worse},
                 {std::string(s.metric.better_word), c.better},
                 {"no change", c.unchanged},
                 {"too few runs", c.too_few}};
  j["worse"] = c.worse > 0;
  return j.dump(2) + "\n";
}

int compare_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Compares two scans point by point: the ratio NEW/BASE of the medians of a metric "
               "with a bootstrap interval, a Mann-Whitney U p-value and a verdict. Exit status 0 "
               "when no point is worse beyond the threshold, 1 when one is, 2 for errors.",
               "scalescan compare"};
  std::string base_path, new_path, threshold = "5", metric_name = "wall_s", seed = "1",
                                   resamples = "10000";
  bool as_json = false;
  app.add_option("BASE", base_path, "scan directory (or its runs.csv) to compare against")
      ->required()
      ->type_name("DIR");
  app.add_option("NEW", new_path, "scan directory (or its runs.csv) to judge")
      ->required()
      ->type_name("DIR");
  app.add_option("--threshold", threshold,
                 "percent a ratio's whole interval must lie beyond to count as a change (default 5)")
      ->type_name("PCT");
  // The set in the type name lets help readers (completion) offer the values;
  // the value itself is checked below, with a message of our own.
  app.add_option("--metric", metric_name, "the figure compared (default wall_s)")
      ->type_name("METRIC:{wall_s,work_rate,cpu_pct,pss}");
  app.add_flag("--json", as_json, "print JSON instead of the table");
  app.add_option("--seed", seed, "seed of the bootstrap (default 1)")->type_name("N");
  app.add_option("--resamples", resamples, "bootstrap resamples (default 10000)")->type_name("N");
  if (const auto status = parse_subcommand(app, argc, argv, "scalescan compare", out, err))
    return *status;
  compare_settings s;
  const auto metric = find_metric(metric_name);
  if (!metric) {
    err << "scalescan compare: --metric must be wall_s, work_rate, cpu_pct or pss, not \""
        << metric_name << "\"\n";
    return 2;
  }
  s.metric = *metric;
  {
    std::string t = threshold;
    if (!t.empty() && t.back() == '%') t.pop_back();
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || !std::isfinite(v) || v < 0 || v >= 100) {
      err << "scalescan compare: --threshold must be a percentage from 0 to below 100, not \""
          << threshold << "\"\n";
      return 2;
    }
    s.threshold = v / 100;
  }
  {
    auto [end, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), s.seed);
    if (seed.empty() || ec != std::errc() || end != seed.data() + seed.size()) {
      err << "scalescan compare: --seed must be a number from 0 to 18446744073709551615, not \""
          << seed << "\"\n";
      return 2;
    }
  }
  {
    auto [end, ec] = std::from_chars(resamples.data(), resamples.data() + resamples.size(),
                                     s.resamples);
    if (resamples.empty() || ec != std::errc() || end != resamples.data() + resamples.size() ||
        s.resamples < 100 || s.resamples > 1'000'000) {
      err << "scalescan compare: --resamples must be a count from 100 to 1000000, not \""
          << resamples << "\"\n";
      return 2;
    }
  }
  std::string why;
  const auto base = load_compare_scan(base_path, &why);
  if (!base) {
    err << "scalescan compare: " << why << "\n";
    return 2;
  }
  const auto fresh = load_compare_scan(new_path, &why);
  if (!fresh) {
    err << "scalescan compare: " << why << "\n";
    return 2;
  }
  if (const std::string problem = check_comparable(*base, *fresh, s.metric); !problem.empty()) {
    err << "scalescan compare: " << problem << "\n";
    return 2;
  }
  const comparison c = compare_scans(*base, *fresh, s);
  out << (as_json ? comparison_json(c, s, *base, *fresh) : comparison_table(c, s, *base, *fresh));
  out.flush();
  return c.worse > 0 ? 1 : 0;
}
