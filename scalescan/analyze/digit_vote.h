#pragma once

// The digit check of a whole chunkrace scan: every run of one chunk plan
// must have written the same digits. During the scan a run is compared with
// the first good run of its plan; once the scan has ended, the digests of
// all runs of a plan are compared at once, so that a wrong first run cannot
// make the right ones look wrong.

#include <cstddef>
#include <string>

#include "base/csv.h"

// Settles the runs.csv rows of scan `scan_id` (other rows are left alone).
// For each chunk plan (workers, plan_chunk_size, plan_digits), among its
// rows that are good or failed only with "digits differ", the digest held by
// more rows than any other is the plan's; rows with another digest fail with
// "digits differ", and rows with the plan's digest that failed only for
// differing are good again. With no single most common digest, every such
// row of the plan fails. Returns how many rows changed.
[[nodiscard]] std::size_t settle_digit_votes(csv_table& runs, const std::string& scan_id);
