/*
 * Finds executables as a shell would and runs xmllint through run_program to check XML files or
 * pull text out of them.
 */
#include "tools.h"

#include "run_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

std::optional<std::string> find_tool(const std::string& name) {
  auto usable = [](const std::string& p) {
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file; stat follows
    // links, so a link to a program is accepted.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    return usable(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

xml_check check_xml(const std::string& path) {
  xml_check out;
  const auto xmllint = find_tool("xmllint");
  if (!xmllint) {
    out.message = "xmllint not found (Debian: libxml2-utils)";
    return out;
  }
  const program_result r = run_program({*xmllint, "--noout", "--nonet", path});
  out.checked = true;
  // Anything on standard error counts against the file, even when xmllint exits with 0.
  out.well_formed = r.exited && r.exit_status == 0 && r.err.empty();
  out.message = r.err;
  return out;
}

std::vector<std::string> xml_texts(const std::string& path, const std::string& element) {
  const auto xmllint = find_tool("xmllint");
  if (!xmllint) return {};
  const program_result r = run_program(
      {*xmllint, "--nonet", "--xpath", "//*[local-name()='" + element + "']/text()", path});
  if (!r.exited || r.exit_status != 0) return {};
  return split_lines(r.out);
}
