/*
 * Turns typed count lists into sorted values, builds default grids by doubling, and lays out the
 * shuffled rounds of a scan. A list is cut at its commas, each item is checked and expanded, and
 * duplicates are looked for once everything is sorted. The functions share no state, so each
 * result depends on the arguments alone.
 */
#include "plan/grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace {

// A positive decimal count without sign or spaces.
std::optional<std::int64_t> read_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  // The digit test above matters because from_chars would accept a leading minus. A number too
  // large for 64 bits sets ec, so it is reported as not a count.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The text in double quotes.
std::string quoted(std::string_view text) {
  std::string q(1, '"');
  q += text;
  q += '"';
  return q;
}

}  // namespace

count_list_result parse_count_list(std::string_view text, std::int64_t max_value) {
  count_list_result r;
  auto refuse = [&](std::string why) {
    r.values.clear();
    r.error = std::move(why);
    return r;
  };
  if (text.empty()) return refuse("empty list");
  std::vector<std::int64_t> values;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = text.find(',', pos);
    // Without a further comma the count is npos and substr takes the rest. After a trailing comma
    // pos equals the text's length, which gives an empty item.
    std::string_view item = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    if (item.empty()) return refuse(std::string("empty item in ").append(quoted(text)));
    std::size_t dots = item.find("..");
    auto check = [&](std::string_view part) -> std::optional<std::int64_t> {
      auto v = read_count(part);
      return v;
    };
    if (dots == std::string_view::npos) {
      auto v = check(item);
      if (!v) {
        if (item[0] == '-') return refuse(quoted(item) + " is not a positive count");
        return refuse(quoted(item) + " is not a count");
      }
      if (*v <= 0) return refuse(quoted(item) + " is not a positive count");
      if (*v > max_value)
        return refuse(std::string(item) + " is above the largest allowed value " +
                      std::to_string(max_value));
      values.push_back(*v);
    } else {
      auto a = check(item.substr(0, dots));
      auto b = check(item.substr(dots + 2));
      if (!a || !b) return refuse(quoted(item) + " is not a range A..B of counts");
      if (*a <= 0 || *b <= 0)
        return refuse(quoted(item) + " is not a range of positive counts");
      if (*b < *a) return refuse(std::string("range ").append(quoted(item)).append(" ends below its start"));
      if (*b > max_value)
        return refuse(std::string(item) + " goes above the largest allowed value " +
                      std::to_string(max_value));
      for (std::int64_t v = *a; v < *b; v *= 2) {
        values.push_back(v);
        // For 1..30 the loop pushes 1, 2, 4, 8 and 16, stops because 16 is above 15, and 30
        // follows below. Stopping before the doubling also keeps v from overflowing near the
        // 64-bit limit. For 4..4 the loop never runs and 4 is pushed once.
        if (v > *b / 2) break;  // the next doubling would pass the end
      }
      values.push_back(*b);  // the end, whether the doubling reaches it or not
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::sort(values.begin(), values.end());
  // Equal values are now neighbours, so overlaps between items show too: 1..8,4 is refused because
  // 4 comes from both.
  auto dup = std::adjacent_find(values.begin(), values.end());
  if (dup != values.end()) return refuse(std::to_string(*dup) + " is listed twice");
  r.values = std::move(values);
  return r;
}

std::vector<std::int64_t> doubling_up_to(std::int64_t limit) {
  std::vector<std::int64_t> v;
  for (std::int64_t x = 1; x <= limit; x *= 2) {
    v.push_back(x);
    if (x > limit / 2) break;
  }
  return v;
}

std::vector<std::int64_t> default_workers(double usable_cpus) {
  const auto cpus = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(usable_cpus)));
  std::vector<std::int64_t> v = doubling_up_to(2 * cpus);
  // For 4 CPUs the doubling already holds 4 and 8, hence the removal of duplicates after the sort.
  v.push_back(cpus);
  v.push_back(2 * cpus);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<std::int64_t> depths_within(std::int64_t deepest) {
  std::vector<std::int64_t> v;
  for (std::int64_t d = 2; d < deepest; d *= 2) v.push_back(d);
  // A deepest of -1 becomes 0 here; 0 and 1 skip the loop and stand alone.
  v.push_back(std::max<std::int64_t>(deepest, 0));
  return v;
}

std::vector<std::int64_t> default_depths(std::int64_t deepest) {
  std::vector<std::int64_t> v;
  for (std::int64_t d = 2; d < deepest; d *= 2) v.push_back(d);
  if (deepest >= 0) v.push_back(deepest);
  v.push_back(deepest + 1);
  return v;
}

bool is_doubling_series(const std::vector<std::int64_t>& values) {
  if (values.size() < 3) return false;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] != values[i - 1] * 2) return false;
  return true;
}

std::vector<plan_entry> interleaved_plan(std::size_t points, int repeats, int warmup,
                                         std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<plan_entry> plan;
  std::vector<std::size_t> order(points);
  std::size_t seq = 0;
  for (int round = 0; round < warmup + repeats; ++round) {
    // Each round shuffles afresh from 0, 1, 2, ..., but the generator runs on, so the number of
    // warm-up rounds affects the order of the recorded ones.
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Fisher-Yates with the generator's own output, so that the order does
    // not depend on the standard library's distribution code.
    for (std::size_t i = points; i > 1; --i) {
      std::size_t j = static_cast<std::size_t>(rng() % i);
      std::swap(order[i - 1], order[j]);
    }
    const bool recorded = round >= warmup;
    for (std::size_t p : order) {
      plan_entry e;
      e.point = p;
      // With warmup 1, round 0 gives repeat 0 and round 1 gives repeat 1; seq runs on across the
      // recorded rounds.
      e.repeat = recorded ? round - warmup + 1 : 0;
      e.seq = recorded ? ++seq : 0;
      plan.push_back(e);
    }
  }
  return plan;
}

std::int64_t strong_chunk(std::int64_t digits, std::int64_t workers) {
  // Rounds up without the sum digits + workers - 1, which could overflow: 10 digits over 4 workers
  // give 2 + 1 = 3. workers must not be zero.
  return digits / workers + (digits % workers != 0 ? 1 : 0);
}
