/*
 * Places the ratio of process to thread wall times against a threshold and puts the result into
 * words. contrast_modes gets the bootstrap interval, picks the mode from it and hands both to
 * contrast_text, which turns the ratio into time saved.
 */
#include "analyze/mode_contrast.h"

#include "analyze/figure_text.h"

mode_contrast contrast_modes(const std::vector<double>& thread_walls,
                             const std::vector<double>& process_walls, int resamples,
                             std::uint64_t seed, double level, double threshold) {
  // The verdict starts as too_few_runs, so a skipped bootstrap or one without a result needs no
  // branch of its own.
  mode_contrast out;
  const auto enough = static_cast<std::size_t>(min_runs_for_verdict);
  if (thread_walls.size() >= enough && process_walls.size() >= enough) {
    out.interval = bootstrap_ratio_of_medians(thread_walls, process_walls, resamples, seed, level);
  }
  if (out.interval) {
    // Both ends must clear the threshold: with 0.05, [0.89, 0.97] gives neither, as 0.97 is not
    // below 0.95, while [0.85, 0.93] names processes.
    if (out.interval->high < 1 - threshold) {
      out.faster = faster_mode::processes;
    } else if (out.interval->low > 1 + threshold) {
      out.faster = faster_mode::threads;
    } else {
      out.faster = faster_mode::neither;
    }
  }
  out.text = contrast_text(out.faster, out.interval, level, threshold);
  return out;
}

std::string contrast_text(faster_mode faster, const std::optional<ratio_interval>& interval,
                          double level, double threshold) {
  // The interval is tested as well as the verdict, since it is dereferenced below.
  if (faster == faster_mode::too_few_runs || !interval) return "too few runs to compare";
  if (faster == faster_mode::neither)
    return "no meaningful difference (within " + three_significant(threshold * 100) + "%)";
  // Time saved by the faster mode, as a share of the slower mode's time.
  const bool processes = faster == faster_mode::processes;
  auto saved = [&](double ratio) { return processes ? 1 - ratio : 1 - 1 / ratio; };
  // The saving grows as the ratio falls (processes) or rises (threads).
  const double low = processes ? saved(interval->high) : saved(interval->low);
  const double high = processes ? saved(interval->low) : saved(interval->high);
  std::string text = processes ? "processes " : "threads ";
  text += three_significant(saved(interval->ratio) * 100) + "% faster, ";
  text += three_significant(level * 100) + "% within-scan interval ";
  text += three_significant(low * 100) + " to " + three_significant(high * 100) + "%";
  return text;
}
