#pragma once

// The pieces the report page's tables are made of: cells of text, figures
// and names, and the values of a machine record as the page shows them.

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "render/html.h"

// A cell of text, as given.
[[nodiscard]] html_cell text_cell(std::string t);

// A cell of a figure, right-aligned; "-" when blank.
[[nodiscard]] html_cell num_cell(std::string t);

// A cell of a short name (a scan's label), kept on one line.
[[nodiscard]] html_cell name_cell(std::string t);

// A JSON value as the page shows it: a text as it is, a floating-point
// number with 6 significant digits, anything else as JSON; null as "".
[[nodiscard]] std::string json_text(const nlohmann::json& j);

// The value at path (object keys, one level each) in j; a null value when a
// key is missing or a level is not an object.
[[nodiscard]] const nlohmann::json& json_at(const nlohmann::json& j,
                                            std::initializer_list<const char*> path);
