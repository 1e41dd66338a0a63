/*
 * Routes both write paths of a streambuf, single characters and blocks, into the derived class's
 * take, which can send its result on through write. No put area is set up, so text is held only
 * where the derived class holds it.
 */
#include "base/stream_filter.h"

void stream_filter::drain() {
  flush_held(true);
  to_->pubsync();
}

void stream_filter::write(std::string_view text) {
  if (!text.empty()) to_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

stream_filter::int_type stream_filter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  take(std::string_view(&c, 1));
  return ch;
}

std::streamsize stream_filter::xsputn(const char* s, std::streamsize n) {
  if (n > 0) take(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

int stream_filter::sync() {
  flush_held(false);
  return to_->pubsync();
}

stream_filter_guard::stream_filter_guard(std::ostream& stream, stream_filter& filter)
    : stream_(stream), filter_(filter), saved_(stream.rdbuf(&filter)) {}

stream_filter_guard::~stream_filter_guard() {
  // Both steps come before the buffer is restored, so held text goes out ahead of later writes.
  stream_.flush();
  filter_.drain();
  stream_.rdbuf(saved_);
}
