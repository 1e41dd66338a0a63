// Outside text as scalescan takes it in and shows it: UTF-8 checked and
// escaped (base/utf8), control characters escaped for a terminal
// (base/printable), also through the guard on a stream.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/printable.h"
#include "base/utf8.h"

namespace {

// One text, what each function makes of it.
struct text_case {
  const char* name;
  std::string in;
  bool valid;             // is_valid_utf8
  std::string escaped;    // escape_invalid_utf8
  std::string shown;      // printable
};

const text_case text_cases[] = {
    {"empty", "", true, "", ""},
    {"ascii", "plain 1.25, -x", true, "plain 1.25, -x", "plain 1.25, -x"},
    {"accents", "caf\xc3\xa9 \xc3\x9f", true, "caf\xc3\xa9 \xc3\x9f", "caf\xc3\xa9 \xc3\x9f"},
    {"cjk_and_emoji", "\xe6\xbc\xa2 \xf0\x9f\x98\x80", true, "\xe6\xbc\xa2 \xf0\x9f\x98\x80",
     "\xe6\xbc\xa2 \xf0\x9f\x98\x80"},
    {"lone_ff", "a\xff" "b", false, "a\\xff" "b", "a\\xff" "b"},
    {"latin1_e_acute", "caf\xe9", false, "caf\\xe9", "caf\\xe9"},
    {"lone_continuation", "\x80x", false, "\\x80x", "\\x80x"},
    {"cut_short_at_end", "ab\xe2\x82", false, "ab\\xe2\\x82", "ab\\xe2\\x82"},
    {"cut_short_inside", "\xe2\x82x", false, "\\xe2\\x82x", "\\xe2\\x82x"},
    {"overlong_slash", "\xc0\xaf", false, "\\xc0\\xaf", "\\xc0\\xaf"},
    {"overlong_three", "\xe0\x80\xaf", false, "\\xe0\\x80\\xaf", "\\xe0\\x80\\xaf"},
    {"surrogate", "\xed\xa0\x80", false, "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
    {"beyond_10ffff", "\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
    {"escape_sequence", "a\x1b[2Jb", true, "a\x1b[2Jb", "a\\x1b[2Jb"},
    {"c0_tab_newline_cr", "a\tb\nc\rd", true, "a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
    {"nul", std::string("a\0b", 3), true, std::string("a\0b", 3), "a\\x00b"},
    {"del", "a\x7f", true, "a\x7f", "a\\x7f"},
    {"c1_csi", "a\xc2\x9b" "31m", true, "a\xc2\x9b" "31m", "a\\u009b31m"},
    {"c1_first_and_last", "\xc2\x80\xc2\x9f", true, "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
    {"nbsp_is_printable", "a\xc2\xa0" "b", true, "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    {"backslash_stays", "a\\x41", true, "a\\x41", "a\\x41"},
};

class TextForms : public ::testing::TestWithParam<text_case> {};

TEST_P(TextForms, CheckedEscapedAndShown) {
  const text_case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  EXPECT_EQ(escape_invalid_utf8(c.in), c.escaped);
  EXPECT_EQ(printable(c.in), c.shown);
  // Both forms are fixed points of themselves, and valid (printable) text.
  EXPECT_TRUE(is_valid_utf8(c.escaped));
  EXPECT_EQ(escape_invalid_utf8(c.escaped), c.escaped);
  EXPECT_TRUE(is_printable(c.shown));
  EXPECT_EQ(printable(c.shown), c.shown);
  EXPECT_EQ(is_printable(c.in), c.in == c.shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextForms, ::testing::ValuesIn(text_cases),
                         [](const ::testing::TestParamInfo<text_case>& p) {
                           return std::string(p.param.name);
                         });

TEST(Utf8Prefix, CutsBetweenWholeCharactersOnly) {
  const struct {
    std::string text;
    std::size_t max;
    std::string start;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xc3\xa9" "b", 2, "a"},                   // the two bytes of e-acute do not fit
      {"a\xc3\xa9" "b", 3, "a\xc3\xa9"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 7, "\xf0\x9f\x98\x80"},
      {"a\xff\xff" "b", 2, "a\xff"},               // ill-formed bytes count one by one
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.start) << c.text << " " << c.max;
}

// The guard a stream gets: every line passes through printable, the
// newlines stay, and a character written in two pieces is whole.
TEST(PrintableStreamGuard, ShowsEveryWritePrintableAndGivesTheBufferBack) {
  std::ostringstream sink;
  {
    const printable_stream_guard guard(sink);
    sink << "scalescan: --workers: \"1\x1b[2J\" is not a count\n";
    sink << "tab\there, C1 \xc2\x9b, bad \xff\n";
    sink << "split \xe2" << std::flush << "\x82\xac" << " done\n";
    sink << "open at the end \xe2\x82";
  }
  EXPECT_EQ(sink.str(),
            "scalescan: --workers: \"1\\x1b[2J\" is not a count\n"
            "tab\\x09here, C1 \\u009b, bad \\xff\n"
            "split \xe2\x82\xac done\n"
            "open at the end \\xe2\\x82");
  sink << "\x1b after";
  EXPECT_EQ(sink.str().substr(sink.str().size() - 7), "\x1b after") << "the stream's own buffer again";
}

}  // namespace
