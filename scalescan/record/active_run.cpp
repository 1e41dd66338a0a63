/*
 * Keeps the record of the run in progress and ends what an interrupted scan left running.
 * end_leftover_run reads the record, lists the processes in /proc, and lets kinship sort them by
 * group, user, working directory and program. Only the run's program is killed; its other
 * processes are waited for. The record goes once none of them is left, and stays otherwise, so
 * that a later call finds them again.
 */
#include "record/active_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/json_text.h"
#include "base/json_value.h"
#include "base/text_join.h"
#include "record/file_io.h"

namespace fs = std::filesystem;

namespace {

// A symbolic link of /proc read, " (deleted)" cut off; "" when it cannot be.
std::string proc_link(const std::string& path) {
  std::error_code ec;
  std::string target = fs::read_symlink(path, ec).string();
  if (ec) return "";
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() &&
      target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  return target;
}

// The whole of a small /proc file; "" when it cannot be read.
std::string proc_text(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Stops a little past 1 MiB, so a huge command line cannot fill the memory.
    if (text.size() > (1u << 20)) break;
  }
  close(fd);
  return text;
}

// The facts of one process, nothing when it has ended meanwhile.
std::optional<process_facts> facts_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = proc_text(dir + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the fields are counted from
  // the last one: "12 (a) b) S 1 12" gives state S, parent 1, group 12.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  char state = 0;
  long parent = 0, group = 0;
  if (std::sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &group) != 3)
    return std::nullopt;
  struct stat st{};
  // The owner of the /proc directory stands for the user of the process.
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  process_facts p;
  p.pid = pid;
  p.group = static_cast<pid_t>(group);
  p.uid = st.st_uid;
  p.zombie = state == 'Z' || state == 'X';
  p.exe = proc_link(dir + "/exe");
  p.cwd = proc_link(dir + "/cwd");
  const std::string cmdline = proc_text(dir + "/cmdline");
  // Each argument ends in a zero byte. Empty arguments are kept, so that argv[1] stays the second
  // one; a last piece without a zero byte is taken as it is.
  for (std::size_t at = 0; at < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', at);
    p.argv.push_back(cmdline.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return p;
}

// The record as JSON text.
std::string record_text(const active_run& run) {
  const nlohmann::json j = {{"group", run.group},
                            {"boot_id", run.boot_id},
                            {"program", run.program},
                            {"run_dir", run.run_dir}};
  return json_dump(j, 2) + "\n";
}

// The record read back; nothing when it is missing or not one.
std::optional<active_run> read_record(const fs::path& path) {
  const json_read r = read_json_file(path.string());
  if (r.status != json_read_status::ok) return std::nullopt;
  const auto group = json_get<std::int64_t>(r.value, {"group"});
  const auto program = json_get<std::string>(r.value, {"program"});
  const auto run_dir = json_get<std::string>(r.value, {"run_dir"});
  // A group of 0, the value of an unset record, is refused, as are 1 and negative numbers: what is
  // read here decides which processes get killed.
  if (!group || *group <= 1 || !program || !run_dir) return std::nullopt;
  active_run run;
  run.group = static_cast<pid_t>(*group);
  // A record without a boot id is still used; end_leftover_run then goes by the processes alone.
  run.boot_id = json_get<std::string>(r.value, {"boot_id"}).value_or("");
  run.program = *program;
  run.run_dir = *run_dir;
  return run;
}

void pause_s(double seconds) {
  // nanosleep wants whole seconds and the rest in nanoseconds: 0.05 becomes 0 and about 50000000.
  timespec ts{static_cast<time_t>(seconds),
              static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  nanosleep(&ts, nullptr);
}

// The run's processes that are still there (zombies count as ended: their
// parent collects them).
std::vector<process_facts> run_processes(const active_run& run) {
  std::vector<process_facts> out;
  for (process_facts& p : list_processes())
    if (!p.zombie && kinship(p, run, getuid()) != run_kinship::unrelated) out.push_back(std::move(p));
  return out;
}

}  // namespace

std::string current_boot_id() {
  std::string id = proc_text("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

bool write_active_run(const fs::path& scan_dir, const active_run& run) {
  // Not flushed to the disk: the processes it names do not outlive the
  // machine either. Written under a temporary name and renamed, so that it
  // is read whole or not at all.
  const fs::path path = scan_dir / active_run_name;
  // The temporary file lies in the same directory, since rename cannot move a file to another file
  // system.
  const std::string tmp = path.string() + ".tmp." + std::to_string(getpid());
  // O_NOFOLLOW makes the open fail if a symbolic link has the temporary name, instead of writing
  // to its target.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const std::string text = record_text(run);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what was accepted.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close comes first in the test so that the descriptor is closed after a short write too.
  const bool written = close(fd) == 0 && done == text.size();
  if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void remove_active_run(const fs::path& scan_dir) {
  std::error_code ec;
  fs::remove(scan_dir / active_run_name, ec);
}

run_kinship kinship(const process_facts& p, const active_run& run, uid_t uid) {
  // Group numbers are reused, so the group alone proves nothing; user and directory must match as
  // well. A process whose directory cannot be read counts as unrelated and is left alone.
  if (p.group != run.group || p.uid != uid || p.cwd.empty() || p.cwd != run.run_dir)
    return run_kinship::unrelated;
  if (!p.exe.empty() && p.exe == run.program) return run_kinship::program;
  // For a script the exe is the interpreter, and the script's path is usually argv[1]. Beyond that
  // the path is taken for an ordinary argument, so a child that was merely handed it is not the
  // program.
  for (std::size_t i = 0; i < p.argv.size() && i < 2; ++i)
    if (!p.argv[i].empty() && p.argv[i] == run.program) return run_kinship::program;
  return run_kinship::other;
}

std::vector<process_facts> list_processes() {
  std::vector<process_facts> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers throughout are processes; "self" and the like are skipped.
    if (pid <= 0 || end == e->d_name || *end != '\0') continue;
    if (auto p = facts_of(static_cast<pid_t>(pid))) out.push_back(std::move(*p));
  }
  closedir(d);
  return out;
}

leftover_outcome end_leftover_run(const scan_dir& d, double wait_s, std::ostream& err) {
  leftover_outcome out;
  const fs::path path = d.path / active_run_name;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link under this name is found and removed
  // too.
  if (!fs::exists(fs::symlink_status(path, ec))) return out;
  const std::optional<active_run> run = read_record(path);
  // Not a record, or of another boot: nothing of it can be running.
  if (!run || (!run->boot_id.empty() && run->boot_id != current_boot_id())) {
    remove_active_run(d.path);
    return out;
  }
  out.run_dir = run->run_dir;
  for (const process_facts& p : run_processes(*run)) {
    if (kinship(p, *run, getuid()) != run_kinship::program) continue;
    // Only processes that the signal could be sent to are reported as ended.
    if (kill(p.pid, SIGKILL) == 0) out.ended.push_back(p.pid);
  }
  std::vector<process_facts> left;
  // The processes are looked at before each wait, so wait_s 0 still checks once and 0.1 checks
  // three times. `waited` adds up the pauses, not the time spent reading /proc.
  for (double waited = 0;; waited += 0.05) {
    left = run_processes(*run);
    if (left.empty() || waited >= wait_s) break;
    pause_s(0.05);
  }
  if (!left.empty()) {
    std::vector<std::string> pids;
    for (const process_facts& p : left) pids.push_back(std::to_string(p.pid));
    err << "scalescan: " << d.text << ": " << (pids.size() == 1 ? "process " : "processes ")
        << join_texts(pids, ", ") << " of the interrupted run " << run->run_dir
        << (pids.size() == 1 ? " is" : " are")
        << " still running; end them (or wait for them), then resume\n";
    out.ok = false;
    return out;
  }
  remove_active_run(d.path);
  return out;
}
