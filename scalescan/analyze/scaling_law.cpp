#include "analyze/scaling_law.h"

#include "analyze/stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <set>

namespace {

// One point as the fit sees it: since the law depends on W only, the sum of
// squares over a point's runs is n (mean - X(W))^2 plus a part the
// coefficients do not change.
struct group {
  double workers = 0;
  double mean = 0;
  double n = 0;
  double serial = 0;     // W - 1, what sigma multiplies
  double coherent = 0;   // W (W - 1), what kappa multiplies
};

group group_of(double workers, double mean, double n) {
  return {workers, mean, n, workers - 1, workers * (workers - 1)};
}

double law_at(const group& g, double sigma, double kappa) {
  return g.workers / (1 + sigma * g.serial + kappa * g.coherent);
}

struct coefficients {
  double sigma = 0;
  double kappa = 0;
};

// Which coefficients a fit may move; the others stay at 0.
struct free_set {
  bool sigma = false;
  bool kappa = false;
  [[nodiscard]] int count() const { return (sigma ? 1 : 0) + (kappa ? 1 : 0); }
};

double sum_of_squares(const std::vector<group>& groups, coefficients c) {
  double s = 0;
  for (const group& g : groups) {
    const double r = g.mean - law_at(g, c.sigma, c.kappa);
    s += g.n * r * r;
  }
  return s;
}

// Least squares of y = W / mean - 1 against sigma (W - 1) + kappa W (W - 1),
// weighted by the runs of each point, over the coefficients in `f` and with
// them >= 0: the unconstrained solution when it is feasible, else the best
// of the feasible ones with fewer coefficients.
coefficients linear_start(const std::vector<group>& groups, free_set f) {
  double s11 = 0, s12 = 0, s22 = 0, s1y = 0, s2y = 0;
  for (const group& g : groups) {
    const double x1 = g.serial;
    const double x2 = g.coherent;
    const double y = g.workers / g.mean - 1;
    s11 += g.n * x1 * x1;
    s12 += g.n * x1 * x2;
    s22 += g.n * x2 * x2;
    s1y += g.n * x1 * y;
    s2y += g.n * x2 * y;
  }
  // Linear sum of squares less the constant sum of n y^2.
  auto cost = [&](coefficients c) {
    return -2 * c.sigma * s1y - 2 * c.kappa * s2y + c.sigma * c.sigma * s11 +
           2 * c.sigma * c.kappa * s12 + c.kappa * c.kappa * s22;
  };
  std::vector<coefficients> candidates{{0, 0}};
  if (f.sigma && s11 > 0) candidates.push_back({std::max(0.0, s1y / s11), 0});
  if (f.kappa && s22 > 0) candidates.push_back({0, std::max(0.0, s2y / s22)});
  const double det = s11 * s22 - s12 * s12;
  if (f.sigma && f.kappa && det > 1e-12 * s11 * s22) {
    const coefficients both{(s1y * s22 - s2y * s12) / det, (s2y * s11 - s1y * s12) / det};
    if (both.sigma >= 0 && both.kappa >= 0) candidates.push_back(both);
  }
  coefficients best = candidates.front();
  for (const coefficients& c : candidates)
    if (cost(c) < cost(best)) best = c;
  return best;
}

// Levenberg-Marquardt on the sum of squares of X, moving only the
// coefficients in `f`, each step projected onto the coefficients >= 0; a
// coefficient at 0 whose gradient pushes it below 0 sits the step out.
// Returns the coefficients and their sum of squares.
struct refined {
  coefficients c;
  double s = 0;
};

refined refine(const std::vector<group>& groups, coefficients start, free_set f) {
  coefficients c{f.sigma ? std::max(0.0, start.sigma) : 0.0,
                 f.kappa ? std::max(0.0, start.kappa) : 0.0};
  double s = sum_of_squares(groups, c);
  if (f.count() == 0) return {c, s};
  double lambda = 1e-3;
  for (int iteration = 0; iteration < 100 && s > 0; ++iteration) {
    // g = J^T r and h = J^T J, J the derivatives of X by (sigma, kappa).
    std::array<double, 2> g{0, 0};
    std::array<std::array<double, 2>, 2> h{{{0, 0}, {0, 0}}};
    for (const group& p : groups) {
      const double inverse = 1 / (1 + c.sigma * p.serial + c.kappa * p.coherent);
      const double x = p.workers * inverse;
      const double j0 = -x * p.serial * inverse;
      const double j1 = -x * p.coherent * inverse;
      const double r = p.mean - x;
      g[0] += p.n * j0 * r;
      g[1] += p.n * j1 * r;
      h[0][0] += p.n * j0 * j0;
      h[0][1] += p.n * j0 * j1;
      h[1][1] += p.n * j1 * j1;
    }
    // The sum of squares falls as the coefficients move along -g x (-1) = g.
    const bool move_sigma = f.sigma && !(c.sigma <= 0 && g[0] <= 0) && h[0][0] > 0;
    const bool move_kappa = f.kappa && !(c.kappa <= 0 && g[1] <= 0) && h[1][1] > 0;
    if (!move_sigma && !move_kappa) break;
    bool improved = false;
    coefficients next = c;
    double s_next = s;
    for (int attempt = 0; attempt < 60 && !improved; ++attempt) {
      const double a = h[0][0] * (1 + lambda);
      const double b = h[1][1] * (1 + lambda);
      double d_sigma = 0, d_kappa = 0;
      if (move_sigma && move_kappa) {
        const double det = a * b - h[0][1] * h[0][1];
        if (det > 0) {
          d_sigma = (g[0] * b - g[1] * h[0][1]) / det;
          d_kappa = (g[1] * a - g[0] * h[0][1]) / det;
        }
      } else if (move_sigma) {
        d_sigma = g[0] / a;
      } else {
        d_kappa = g[1] / b;
      }
      next = {std::max(0.0, c.sigma + d_sigma), std::max(0.0, c.kappa + d_kappa)};
      s_next = sum_of_squares(groups, next);
      if (s_next < s) {
        improved = true;
        lambda = std::max(lambda / 4, 1e-12);
      } else {
        lambda *= 4;
      }
    }
    if (!improved) break;
    const bool small_step = std::fabs(next.sigma - c.sigma) <= 1e-14 * (c.sigma + 1e-12) &&
                            std::fabs(next.kappa - c.kappa) <= 1e-14 * (c.kappa + 1e-15);
    const bool small_gain = s - s_next <= 1e-15 * s;
    c = next;
    s = s_next;
    if (small_step || small_gain) break;
  }
  return {c, s};
}

// The best of the law with both coefficients, sigma alone, kappa alone and
// neither (as far as `allowed` lets them move), preferring fewer
// coefficients when the sums of squares differ by rounding only.
coefficients fit_groups(const std::vector<group>& groups, free_set allowed, double scale) {
  // In order of the number of coefficients.
  std::array<free_set, 4> sets{};
  std::size_t count = 0;
  sets[count++] = {false, false};
  if (allowed.sigma) sets[count++] = {true, false};
  if (allowed.kappa) sets[count++] = {false, true};
  if (allowed.sigma && allowed.kappa) sets[count++] = {true, true};
  std::array<coefficients, 4> fits{};
  std::array<double, 4> sums{};
  double lowest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const refined r = refine(groups, linear_start(groups, sets[i]), sets[i]);
    fits[i] = r.c;
    sums[i] = r.s;
    lowest = i == 0 ? sums[i] : std::min(lowest, sums[i]);
  }
  const double rounding = 1e-9 * lowest + 1e-20 * scale;
  std::size_t chosen = 0;
  while (chosen + 1 < count && !(sums[chosen] <= lowest + rounding)) ++chosen;
  return fits[chosen];
}

// Uniform indices in [0, n) from a std::mt19937_64, two from each of its
// 64-bit outputs, by multiplying 32 random bits by n and keeping the high
// half, drawing again when the low half falls in the few values that would
// favour some indices (Lemire's method): no division in the common case.
class index_draws {
 public:
  explicit index_draws(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) {
    const auto range = static_cast<std::uint32_t>(n);
    std::uint64_t m = std::uint64_t{next32()} * range;
    auto low = static_cast<std::uint32_t>(m);
    if (low < range) {
      const std::uint32_t threshold = static_cast<std::uint32_t>(-range) % range;
      while (low < threshold) {
        m = std::uint64_t{next32()} * range;
        low = static_cast<std::uint32_t>(m);
      }
    }
    return static_cast<std::size_t>(m >> 32);
  }

 private:
  std::uint32_t next32() {
    if (have_half_) {
      have_half_ = false;
      return static_cast<std::uint32_t>(half_);
    }
    const std::uint64_t r = rng_();
    half_ = r >> 32;
    have_half_ = true;
    return static_cast<std::uint32_t>(r);
  }

  std::mt19937_64 rng_;
  std::uint64_t half_ = 0;
  bool have_half_ = false;
};

}  // namespace

double scaling_law_cpus(double workers, double sigma, double kappa) {
  return workers / (1 + sigma * (workers - 1) + kappa * workers * (workers - 1));
}

std::optional<double> scaling_law_peak(double sigma, double kappa) {
  if (!(kappa > 0) || !(sigma < 1)) return std::nullopt;
  return std::sqrt((1 - sigma) / kappa);
}

std::optional<scaling_law_fit> fit_scaling_law(const std::vector<law_point>& points,
                                               int resamples, std::uint64_t seed,
                                               double level) {
  if (resamples < 1 || !(level > 0 && level < 1)) return std::nullopt;
  // The usable runs of each point.
  std::vector<std::vector<double>> runs;
  std::vector<group> groups;
  std::set<std::int64_t> counts;
  std::size_t total_runs = 0;
  double sum = 0;
  for (const law_point& p : points) {
    if (p.workers < 1) continue;
    std::vector<double> good;
    for (double x : p.cpus)
      if (std::isfinite(x) && x > 0) good.push_back(x);
    if (good.empty()) continue;
    double mean = 0;
    for (double x : good) mean += x;
    mean /= static_cast<double>(good.size());
    groups.push_back(group_of(static_cast<double>(p.workers), mean, static_cast<double>(good.size())));
    counts.insert(p.workers);
    total_runs += good.size();
    for (double x : good) sum += x;
    runs.push_back(std::move(good));
  }
  if (counts.size() < 2) return std::nullopt;
  const std::size_t above_one =
      counts.size() - static_cast<std::size_t>(counts.count(std::int64_t{1}));
  const free_set allowed{true, above_one >= 2};

  const double grand_mean = sum / static_cast<double>(total_runs);
  double total_ss = 0, within_ss = 0, scale = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    for (double x : runs[i]) {
      total_ss += (x - grand_mean) * (x - grand_mean);
      within_ss += (x - groups[i].mean) * (x - groups[i].mean);
      scale += x * x;
    }
  }

  const coefficients estimate = fit_groups(groups, allowed, scale);
  scaling_law_fit out;
  out.sigma = estimate.sigma;
  out.kappa = estimate.kappa;
  out.kappa_fitted = allowed.kappa;
  out.runs = total_runs;
  out.worker_counts = counts.size();
  out.resamples = resamples;
  out.seed = seed;
  out.level = level;
  out.peak_workers = scaling_law_peak(out.sigma, out.kappa);
  const double residual_ss = sum_of_squares(groups, estimate) + within_ss;
  const double rounding = 1e-20 * scale;
  if (total_ss > rounding) {
    out.r_squared = 1 - residual_ss / total_ss;
  } else {
    out.r_squared = residual_ss <= rounding ? 1 : 0;
  }

  index_draws draws(seed);
  std::vector<double> sigmas, kappas;
  sigmas.reserve(static_cast<std::size_t>(resamples));
  kappas.reserve(static_cast<std::size_t>(resamples));
  std::vector<group> resampled = groups;
  for (int b = 0; b < resamples; ++b) {
    double resampled_scale = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      double s = 0;
      for (std::size_t k = 0; k < runs[i].size(); ++k) {
        const double x = runs[i][draws.below(runs[i].size())];
        s += x;
        resampled_scale += x * x;
      }
      resampled[i].mean = s / groups[i].n;
    }
    const coefficients c = fit_groups(resampled, allowed, resampled_scale);
    sigmas.push_back(c.sigma);
    kappas.push_back(c.kappa);
  }
  std::sort(sigmas.begin(), sigmas.end());
  std::sort(kappas.begin(), kappas.end());
  const double tail = (1 - level) / 2;
  out.sigma_interval = {quantile_sorted(sigmas, tail), quantile_sorted(sigmas, 1 - tail)};
  out.kappa_interval = {quantile_sorted(kappas, tail), quantile_sorted(kappas, 1 - tail)};
  return out;
}
