/*
 * Decides, once a scan is over, which digits the runs of each plan should hold by a vote over
 * their digests, and rewrites status, reason and message to match. One pass over the rows groups
 * pointers to the voters by plan; a second pass over the plans counts, picks a winner and edits
 * the rows through those pointers. The reason text written here is also the one that admits a
 * failed row as a voter, so a second call on the result counts the same rows and changes nothing.
 */
#include "analyze/digit_vote.h"

#include <map>
#include <vector>

namespace {

constexpr const char* differ = "digits differ";

}  // namespace

std::size_t settle_digit_votes(csv_table& runs, const std::string& scan_id) {
  const auto id = csv_column(runs.header, "scan_id");
  const auto status = csv_column(runs.header, "status");
  const auto reason = csv_column(runs.header, "reason");
  const auto message = csv_column(runs.header, "message");
  const auto digest = csv_column(runs.header, "digits_sha256");
  const auto workers = csv_column(runs.header, "workers");
  const auto chunk = csv_column(runs.header, "plan_chunk_size");
  const auto digits = csv_column(runs.header, "plan_digits");
  if (!id || !status || !reason || !message || !digest || !workers || !chunk || !digits) return 0;

  // Rows that take part, by plan.
  std::map<std::string, std::vector<csv_record*>> plans;
  for (auto& row : runs.rows) {
    if (row[*id] != scan_id || row[*digest].empty()) continue;
    const bool good = row[*status] == "ok";
    const bool only_differs = row[*status] == "failed" && row[*reason] == differ;
    if (!good && !only_differs) continue;
    // The pointers stay valid because runs.rows neither grows nor shrinks in this function.
    plans[row[*workers] + "/" + row[*chunk] + "/" + row[*digits]].push_back(&row);
  }
  std::size_t changed = 0;
  for (auto& [plan, rows] : plans) {
    std::map<std::string, std::size_t> votes;
    for (const csv_record* row : rows) ++votes[(*row)[*digest]];
    std::string winner;
    std::size_t best = 0;
    bool tie = false;
    for (const auto& [d, n] : votes) {
      if (n > best) {
        best = n;
        winner = d;
        // Counts of 2, 2 and 3 set tie at the second digest, and the third has to clear it again.
        tie = false;
      } else if (n == best) {
        tie = true;
      }
    }
    if (tie) winner.clear();
    for (csv_record* row : rows) {
      csv_record& r = *row;
      const bool agrees = !winner.empty() && r[*digest] == winner;
      if (agrees && r[*status] != "ok") {
        r[*status] = "ok";
        r[*reason].clear();
        r[*message].clear();
        ++changed;
      } else if (!agrees) {
        std::string why = winner.empty()
                              ? "no digest of this plan is held by more runs than any other"
                              : "digest differs from the one " + std::to_string(best) + " of " +
                                    std::to_string(rows.size()) + " runs of this plan share";
        // A row that already carries this outcome is not counted as changed.
        if (r[*status] != "failed" || r[*reason] != differ || r[*message] != why) {
          r[*status] = "failed";
          r[*reason] = differ;
          r[*message] = why;
          ++changed;
        }
      }
    }
  }
  return changed;
}
