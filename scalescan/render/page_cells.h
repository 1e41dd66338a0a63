#pragma once

// The pieces the report page's tables are made of: cells of text, figures
// and names, and the values of a machine record as the page shows them.

#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analyze/scaling_law.h"
#include "base/json_value.h"  // json_at, which the sections read machine records with
#include "render/html.h"

// A figure of the analysis as the page's tables write it: three
// significant digits, "" when there is none.
[[nodiscard]] std::string optional_text(const std::optional<double>& v);

// A figure with its within-scan interval, "1.97 (1.93–1.99)"; the figure
// alone without one, "" without a figure.
[[nodiscard]] std::string with_interval(const std::optional<double>& v,
                                        const std::optional<law_interval>& i);

// A cell of text, as given.
[[nodiscard]] html_cell text_cell(std::string t);

// A cell of a figure, right-aligned; "-" when blank.
[[nodiscard]] html_cell num_cell(std::string t);

// A cell of a short name (a scan's label), kept on one line.
[[nodiscard]] html_cell name_cell(std::string t);

struct scan_files;

// What a scan measured, as titles and scan lines name it: the label its
// grid records for its series (a user's program scanned with `command`),
// else its program's name.
[[nodiscard]] std::string measured_name(const scan_files& s);

// A JSON value as the page shows it: a text as it is, a floating-point
// number with 6 significant digits, anything else as JSON (json_dump);
// null as "".
[[nodiscard]] std::string json_text(const nlohmann::json& j);

