#pragma once

// Outside tools the tests use when the machine has them: looked up in PATH,
// and an XML checker built on xmllint.

#include <optional>
#include <string>
#include <vector>

// An executable: a name with a slash as it is, otherwise the first match in
// PATH. Nothing when there is no such executable file.
[[nodiscard]] std::optional<std::string> find_tool(const std::string& name);

struct xml_check {
  bool checked = false;  // xmllint was there to check
  bool well_formed = false;
  std::string message;   // xmllint's complaint, or why nothing was checked
};

// Whether the file is well-formed XML, by xmllint --noout.
[[nodiscard]] xml_check check_xml(const std::string& path);

// The text content of every element named `element` (any namespace), one
// entry per text node, as xmllint prints it: & < > written as entities.
// Empty when xmllint is absent or the file does not parse.
[[nodiscard]] std::vector<std::string> xml_texts(const std::string& path, const std::string& element);
