// CSV fields as scalescan writes and reads them: quoting only when needed,
// round trips of awkward text, and what a reader must refuse.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/csv.h"
#include "base/number_text.h"

namespace {

struct field_case {
  const char* value;
  const char* written;
};

class CsvField : public ::testing::TestWithParam<field_case> {};

TEST_P(CsvField, QuotedOnlyWhenItMustBe) {
  EXPECT_EQ(csv_field(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Fields, CsvField,
                         ::testing::Values(field_case{"", ""}, field_case{"plain", "plain"},
                                           field_case{"a b", "a b"}, field_case{"a,b", "\"a,b\""},
                                           field_case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           field_case{"\"", "\"\"\"\""},
                                           field_case{"two\nlines", "\"two\nlines\""},
                                           field_case{"cr\rhere", "\"cr\rhere\""},
                                           field_case{"x'y;z", "x'y;z"}));

TEST(Csv, RoundTripOfAwkwardRecords) {
  const std::vector<csv_record> records = {
      {"tag", "host", "note"},
      {"a,b", "\"quoted\"", ""},
      {"", "", ""},
      {"line\nbreak", "crlf\r\ninside", "trailing,"},
      {",", "\"\"", "\"a\",\"b\""},
      {"unicode \xc3\xa9", "tab\there", "end"},
  };
  std::string text;
  for (const auto& r : records) text += csv_line(r);
  csv_parse_result parsed = parse_csv(text);
  ASSERT_TRUE(parsed.table) << parsed.error;
  EXPECT_EQ(parsed.table->header, records[0]);
  ASSERT_EQ(parsed.table->rows.size(), records.size() - 1);
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(parsed.table->rows[i - 1], records[i]);
  EXPECT_EQ(parsed.complete_bytes, text.size());
}

TEST(Csv, ReadsCrlfLinesAndChunkraceFiles) {
  auto parsed = parse_csv("a,b\r\n1,2\r\n");
  ASSERT_TRUE(parsed.table) << parsed.error;
  EXPECT_EQ(parsed.table->rows, (std::vector<csv_record>{{"1", "2"}}));
  parsed = parse_csv(
      "worker_id,mode,chunk_start,chunk_size,duration_s,exit_code\n"
      "0,thread,0,500,0.001000,0\n1,thread,500,500,0.002000,0\n");
  ASSERT_TRUE(parsed.table);
  EXPECT_EQ(csv_column(parsed.table->header, "duration_s"), 4u);
  EXPECT_EQ(csv_column(parsed.table->header, "missing"), std::nullopt);
  EXPECT_EQ(parsed.table->rows[1][2], "500");
}

// A writer stopped in the middle of a row leaves a tail without its line
// end: the complete rows are kept and complete_bytes ends before the tail.
TEST(Csv, IncompleteLastRecordIsLeftOut) {
  const std::string whole = "a,b\n1,2\n";
  for (const std::string tail : {"3", "3,", "3,4", "\"3,", "\"x\"\"y"}) {
    auto parsed = parse_csv(whole + tail);
    ASSERT_TRUE(parsed.table) << tail << ": " << parsed.error;
    EXPECT_EQ(parsed.table->rows.size(), 1u) << tail;
    EXPECT_EQ(parsed.complete_bytes, whole.size()) << tail;
  }
  // A header alone, cut short, is no table at all.
  EXPECT_FALSE(parse_csv("a,b").table);
}

struct bad_case {
  const char* text;
  const char* error_part;
};

class CsvRefuses : public ::testing::TestWithParam<bad_case> {};

TEST_P(CsvRefuses, WithLineNumber) {
  auto parsed = parse_csv(GetParam().text);
  EXPECT_FALSE(parsed.table);
  EXPECT_NE(parsed.error.find(GetParam().error_part), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(Bad, CsvRefuses,
                         ::testing::Values(bad_case{"", "empty file"},
                                           bad_case{"a,b\n1\n", "line 2: 1 fields, the header has 2"},
                                           bad_case{"a,b\n1,2\n1,2,3\n", "line 3: 3 fields"},
                                           bad_case{"a,b\nx\"y,2\n", "line 2: quote inside"},
                                           bad_case{"a,b\n\"x\"y,2\n", "text after a closing quote"},
                                           bad_case{"a,b\r1,2\n", "CR without LF"}));

struct number_case {
  const char* text;
  std::optional<double> value;
};

class CsvNumber : public ::testing::TestWithParam<number_case> {};

TEST_P(CsvNumber, WholeFiniteNumbersOnly) {
  const csv_table t{{"x"}, {{GetParam().text}}};
  EXPECT_EQ(parse_number(GetParam().text), GetParam().value);
  EXPECT_EQ(csv_number(t, t.rows.front(), "x"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, CsvNumber,
                         ::testing::Values(number_case{"", std::nullopt},
                                           number_case{"2.5", 2.5}, number_case{"-3", -3.0},
                                           number_case{"1e3", 1000.0}, number_case{"12x", std::nullopt},
                                           number_case{"1 ", std::nullopt},
                                           number_case{"x", std::nullopt},
                                           number_case{"inf", std::nullopt},
                                           number_case{"nan", std::nullopt},
                                           number_case{"1e999", std::nullopt}));

TEST(CsvValue, MissingColumnOrShortRowGivesEmptyText) {
  const csv_table t{{"a", "b"}, {{"1", "2"}, {"3"}}};
  EXPECT_EQ(csv_value(t, t.rows[0], "b"), "2");
  EXPECT_EQ(csv_value(t, t.rows[0], "c"), "");
  EXPECT_EQ(csv_value(t, t.rows[1], "b"), "");
  EXPECT_EQ(csv_number(t, t.rows[1], "a"), 3.0);
  EXPECT_EQ(csv_number(t, t.rows[1], "b"), std::nullopt);
}

TEST(NumberText, FiniteFormsLeaveInfinityAndNanBlank) {
  EXPECT_EQ(format_fixed(2.0 / 3, 3), "0.667");
  EXPECT_EQ(format_general(1234567.0, 6), "1.23457e+06");
  EXPECT_EQ(finite_fixed(1.25, 1), "1.2");
  EXPECT_EQ(finite_general(0.5, 6), "0.5");
  EXPECT_EQ(finite_fixed(std::numeric_limits<double>::infinity(), 1), "");
  EXPECT_EQ(finite_general(std::numeric_limits<double>::quiet_NaN(), 6), "");
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 1), "inf");
}

}  // namespace
