#pragma once

// The scaling law of a mode: effective CPUs X against workers W,
//   X(W) = W / (1 + sigma (W - 1) + kappa W (W - 1)),  sigma >= 0, kappa >= 0,
// where sigma is the share of the work that contention serialises and kappa
// the cost of keeping the workers coherent with each other, which makes X
// fall again past a peak.

#include <cstdint>
#include <optional>
#include <vector>

// X of the law at `workers` workers. Requires workers >= 1, sigma >= 0 and
// kappa >= 0 (then the denominator is at least 1).
[[nodiscard]] double scaling_law_cpus(double workers, double sigma, double kappa);

// Where X of the law is largest, W* = sqrt((1 - sigma) / kappa); nothing when
// kappa is 0 (X rises for ever, towards 1 / sigma when sigma > 0) or sigma is
// 1 or more (X never rises above 1). May be below 1: then X falls from one
// worker on.
[[nodiscard]] std::optional<double> scaling_law_peak(double sigma, double kappa);

// The good runs of one grid point of a mode: its worker count and the
// effective CPUs of each run (point_effective_cpus::runs).
struct law_point {
  std::int64_t workers = 0;
  std::vector<double> cpus;
};

// A percentile interval of a bootstrap.
struct law_interval {
  double low = 0;
  double high = 0;
};

// The resamples fit_scaling_law draws unless told otherwise.
inline constexpr int default_law_resamples = 1000;

struct scaling_law_fit {
  double sigma = 0;
  double kappa = 0;
  law_interval sigma_interval;  // bootstrap interval of sigma
  law_interval kappa_interval;  // bootstrap interval of kappa
  double r_squared = 0;         // of X over all runs
  std::optional<double> peak_workers;  // scaling_law_peak(sigma, kappa)
  bool kappa_fitted = true;     // false: one worker count above 1, kappa held at 0
  std::size_t runs = 0;         // (W, X) pairs used
  std::size_t worker_counts = 0;  // distinct W among them
  int resamples = 0;
  std::uint64_t seed = 0;
  double level = 0;
};

// Least squares of the law over every run's (W, X) pair of `points`: X
// itself, not a transform of it. Runs with W < 1 or an X that is not
// positive and finite are left out. The fit starts from the linear least
// squares of W / X - 1 = sigma (W - 1) + kappa W (W - 1) on the points'
// mean X (with sigma, kappa >= 0) and is refined by Levenberg-Marquardt
// steps projected onto sigma, kappa >= 0; the law with both coefficients,
// with only sigma, with only kappa and with neither are each fitted so, and
// the lowest sum of squares wins, the one with fewer coefficients when the
// sums differ by no more than rounding (so exact data of a law with kappa =
// 0 comes back with kappa exactly 0). r_squared is 1 - (sum of squared
// residuals) / (sum of squares about the mean X); when every X is the same
// it is 1 if the law passes through them all and 0 otherwise.
//
// The intervals hold the central `level` share of the coefficients fitted to
// `resamples` bootstrap samples, each drawing every point's runs with
// replacement from that point's own runs (their number kept, below 2^32),
// from a std::mt19937_64 seeded with seed; quantiles as quantile_sorted
// takes them.
// The same inputs and seed give the same fit on every run; data that no
// resample changes give intervals of zero width at the estimate.
//
// Fewer than two distinct worker counts: nothing. Exactly one above 1 (for
// instance the points 1 and 8): sigma alone is fitted, kappa is 0 with the
// interval [0, 0] and kappa_fitted is false. X equal to W at every run gives
// sigma = kappa = 0, r_squared 1 and no peak. Nothing too when resamples < 1
// or level is not in (0, 1). No field is ever NaN.
[[nodiscard]] std::optional<scaling_law_fit> fit_scaling_law(
    const std::vector<law_point>& points, int resamples, std::uint64_t seed,
    double level = 0.95);
