/*
 * Reads, writes and checks CPU lists. parse_cpu_list_text turns a text into a sorted vector
 * without duplicates, format_cpu_list turns a vector back into text, and this_process_cpus asks
 * the kernel for the set in use. check_cpus_option parses a text, hands the result to
 * cpus_outside_allowed and puts the option's name in front of whichever reason comes back.
 * Refusals travel as text in the error field, so a caller must look at error before it uses cpus.
 */
#include "plan/cpu_list.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it; a text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q += s;
  q += '"';
  return q;
}

// One CPU number: digits only, at most max_cpu_number.
bool read_cpu_number(std::string_view digits, std::string_view item, int& out, std::string& error) {
  // from_chars would accept a leading minus and stop at the first character it cannot use, so the
  // digits are checked beforehand. out stays untouched on a refusal.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    error = quoted(item) + " is not a CPU number or range";
    return false;
  }
  // Leading zeros are accepted, as the kernel accepts them; skip them so
  // that a long run of zeros cannot overflow the conversion.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number too long for long long fails through ec and gets the same reason as 65536, which
  // converts but is over the limit. The test must come before the narrowing to int.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > max_cpu_number) {
    error = "CPU " + std::string(digits) + " in " + quoted(item) + " is above " +
            std::to_string(max_cpu_number);
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

cpu_list_result parse_cpu_list_text(std::string_view text) {
  cpu_list_result r;
  std::string_view t = trimmed(text);
  if (t.empty()) return r;
  std::vector<int> cpus;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = t.find(',', pos);
    // npos as the length takes the rest of the text. After a trailing comma pos equals the size of
    // t, where substr is still valid and gives the empty item refused below.
    std::string_view item = t.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    if (item.empty()) {
      r.error = "empty item in CPU list " + quoted(t);
      return r;
    }
    // The split is at the first dash: "1-2-3" gives "1" and "2-3", and the second part then fails
    // the digit check.
    std::size_t dash = item.find('-');
    int first = 0, last = 0;
    if (dash == std::string_view::npos) {
      if (!read_cpu_number(item, item, first, r.error)) return r;
      last = first;
    } else {
      std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
      if (a.empty() || b.empty()) {
        r.error = "range " + quoted(item) + " lacks " + (a.empty() ? "its start" : "its end");
        return r;
      }
      if (!read_cpu_number(a, item, first, r.error) || !read_cpu_number(b, item, last, r.error))
        return r;
      if (last < first) {
        r.error = "range " + quoted(item) + " ends below its start";
        return r;
      }
    }
    // Both ends are at most max_cpu_number here, so c cannot overflow and one item adds at most
    // 65536 entries.
    for (int c = first; c <= last; ++c) cpus.push_back(c);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  // Filled last, so that a refusal at a later item leaves cpus empty even when earlier items were
  // good.
  r.cpus = std::move(cpus);
  return r;
}

std::string format_cpu_list(std::vector<int> cpus) {
  std::erase_if(cpus, [](int c) { return c < 0; });
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  std::string out;
  for (std::size_t i = 0; i < cpus.size();) {
    // i and j are the first and last index of a run. For {0,1,2,3,8} j stops at 3, which writes
    // "0-3"; the next run starts and ends at index 4 and writes "8" alone.
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(cpus[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(cpus[j]);
    }
    i = j + 1;
  }
  return out;
}

cpu_list_result this_process_cpus() {
  cpu_list_result r;
  // The kernel refuses a mask smaller than its own CPU count with EINVAL:
  // grow the mask until it fits.
  for (int count = 1024; count <= (max_cpu_number + 1) * 4; count *= 2) {
    // Memory from CPU_ALLOC must go back through CPU_FREE; the deleter does so on each way out of
    // the loop body, also before a larger mask is tried.
    struct mask_free {
      void operator()(cpu_set_t* p) const { CPU_FREE(p); }
    };
    std::unique_ptr<cpu_set_t, mask_free> set(CPU_ALLOC(count));
    if (!set) {
      r.error = "sched_getaffinity: " + std::string(std::strerror(ENOMEM));
      return r;
    }
    std::size_t bytes = CPU_ALLOC_SIZE(count);
    // CPU_ALLOC does not clear the memory, so stray bits could otherwise read as CPUs.
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      for (int c = 0; c < count && c <= max_cpu_number; ++c)
        if (CPU_ISSET_S(c, bytes, set.get())) r.cpus.push_back(c);
      return r;
    }
    // A larger mask cures EINVAL alone; any other failure ends the search at once.
    if (errno != EINVAL) break;
  }
  r.error = "sched_getaffinity: " + std::string(std::strerror(errno));
  return r;
}

std::string cpus_outside_allowed(const std::vector<int>& requested,
                                 const std::vector<int>& allowed) {
  if (requested.empty()) return "no CPUs requested";
  std::vector<int> outside;
  for (int c : requested)
    if (std::find(allowed.begin(), allowed.end(), c) == allowed.end()) outside.push_back(c);
  if (outside.empty()) return "";
  std::string list = format_cpu_list(outside);
  // A list with neither a comma nor a dash names a single CPU, so this picks the wording: "16"
  // gives "CPU 16 is", "16-17" gives "CPUs 16-17 are".
  bool one = list.find_first_of(",-") == std::string::npos;
  std::string allowed_text = allowed.empty() ? "none" : format_cpu_list(allowed);
  return (one ? "CPU " + list + " is" : "CPUs " + list + " are") +
         " not among the CPUs this process may use (" + allowed_text + ")";
}

cpu_list_result check_cpus_option(std::string_view text, const std::vector<int>& allowed) {
  cpu_list_result r = parse_cpu_list_text(text);
  std::string_view shown = trimmed(text);
  std::string prefix = shown.empty() ? "--cpus: " : "--cpus " + std::string(shown) + ": ";
  if (!r.error.empty()) {
    r.error = prefix + r.error;
    return r;
  }
  // An empty text parses without error to the empty set, so it is refused here, by the "no CPUs
  // requested" reason.
  std::string outside = cpus_outside_allowed(r.cpus, allowed);
  if (!outside.empty()) {
    r.cpus.clear();
    r.error = prefix + outside;
  }
  return r;
}
