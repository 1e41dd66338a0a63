#pragma once

// Resource probes: the memory figures and CPU seconds of the calling
// process, and the worker memory file that carries a child's figures back.

#include <cstdint>

// VmRSS and VmSize of a status file, in kB; both 0 when absent. Returns 0
// when the file was read to its end, -1 when it could not be opened.
[[nodiscard]] int read_status_file_kb(const char* path, std::int64_t* rss_kb, std::int64_t* vsz_kb);
[[nodiscard]] int read_self_status_kb(std::int64_t* rss_kb, std::int64_t* vsz_kb);

// Sum of the Pss lines of an smaps file in kB (held at the 64-bit limits);
// 0 when it cannot be opened.
[[nodiscard]] std::int64_t read_smaps_pss_kb(const char* path);
[[nodiscard]] std::int64_t read_self_pss_kb();

// User and system CPU seconds of this process (all its threads) and its
// waited-for children.
void read_cpu_seconds(double* user_s, double* sys_s);

// Writes "rss,vsz,pss\n" to path. Returns 0, or -1 when the file cannot be
// opened or fully written and closed.
[[nodiscard]] int write_memory_file(const char* path, std::int64_t rss_kb, std::int64_t vsz_kb,
                                    std::int64_t pss_kb);

// Parses a memory file's text; true only when all three numbers convert.
[[nodiscard]] bool parse_memory_text(const char* text, std::int64_t figures[3]);

// Reads a memory file; true only when it opens and all three numbers convert.
[[nodiscard]] bool read_memory_file(const char* path, std::int64_t figures[3]);

// a + b, held at the 64-bit limits instead of overflowing.
[[nodiscard]] std::int64_t saturating_add(std::int64_t a, std::int64_t b);
