#pragma once

// A stream's buffer replaced, while a guard lives, by a filter that is
// handed everything written and writes what it makes of it to the buffer
// it replaced: the shape of the guards scalescan puts on standard error.

#include <ostream>
#include <streambuf>
#include <string_view>

// The filter: every write reaches take(), a sync reaches flush_held(false)
// and then the buffer written to, and drain() writes whatever is held.
class stream_filter : public std::streambuf {
 public:
  explicit stream_filter(std::streambuf* to) : to_(to) {}
  // Writes all that is held (flush_held(true)) and syncs the buffer written to.
  void drain();

 protected:
  // Takes text written to the stream (never empty).
  virtual void take(std::string_view text) = 0;
  // Writes what is held: all of it when `all`, else what may go now.
  virtual void flush_held(bool all) = 0;
  // Writes text to the buffer the filter replaced.
  void write(std::string_view text);

 private:
  int_type overflow(int_type ch) final;
  std::streamsize xsputn(const char* s, std::streamsize n) final;
  int sync() final;
  std::streambuf* to_;
};

// While it lives, `stream` writes through `filter`, which must outlive it;
// its end flushes the stream, drains the filter and gives the stream its
// own buffer back.
class stream_filter_guard {
 public:
  stream_filter_guard(std::ostream& stream, stream_filter& filter);
  ~stream_filter_guard();
  stream_filter_guard(const stream_filter_guard&) = delete;
  stream_filter_guard& operator=(const stream_filter_guard&) = delete;

 private:
  std::ostream& stream_;
  stream_filter& filter_;
  std::streambuf* saved_;
};
