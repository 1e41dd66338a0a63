#pragma once

// Standard output that keeps its first write error: written straight to
// its descriptor through a buffer of its own, so that a failed write (a
// full disk, a closed pipe) is known when the command ends, however much
// was written after it and whatever errno became meanwhile.

#include <ostream>
#include <streambuf>

// A stream buffer writing to a descriptor. After the first failed write it
// writes nothing more and reports failure to its stream (which then sets
// badbit).
struct fd_output_buffer : std::streambuf {
  int fd;
  int error = 0;  // errno of the first failed write; 0 while all went out

  explicit fd_output_buffer(int descriptor);
  fd_output_buffer(const fd_output_buffer&) = delete;
  fd_output_buffer& operator=(const fd_output_buffer&) = delete;
  // Writes out what is buffered (its failure is kept in error).
  ~fd_output_buffer() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the buffered bytes; false once a write has failed.
  bool drain();
  char buffer_[8192];
};

// std::cout through an fd_output_buffer on descriptor 1 for the life of the
// guard; std::cout gets its own buffer back when the guard ends.
struct checked_standard_output {
  fd_output_buffer buffer{1};
  std::streambuf* saved;

  checked_standard_output();
  checked_standard_output(const checked_standard_output&) = delete;
  checked_standard_output& operator=(const checked_standard_output&) = delete;
  ~checked_standard_output();
};

// The exit status of a command whose output went to out (written through
// buffer), once out is flushed: status when all of it went out; else, after
// "scalescan: cannot write standard output: WHY" on err, 3 in place of a
// status that says the command succeeded (0) or judged something (1);
// other statuses (usage errors, signals) stay.
[[nodiscard]] int status_after_output(int status, std::ostream& out,
                                      const fd_output_buffer& buffer, std::ostream& err);
