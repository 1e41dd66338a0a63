// CSV fields as scalescan writes and reads them: quoting only when needed,
// round trips of awkward text, and what a reader must refuse.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/compact_csv.h"
#include "base/csv.h"
#include "base/csv_file.h"
#include "base/csv_reader.h"
#include "base/number_text.h"
#include "run_program.h"

namespace {

// Checks that text written by csv_field() and csv_line() comes back unchanged through the readers,
// and that malformed or oversized text is refused with a message naming the fault. parse_csv()
// serves as the yardstick: csv_reader fed in pieces and read_compact_csv_file() must give the same
// records and the same error words. Number parsing and formatting are tested beside it, since
// cells are turned into figures and back by those functions. Most tests walk a table of cases, so
// a new rule usually needs only a new entry.
struct field_case {
  const char* value;
  const char* written;
};

class CsvField : public ::testing::TestWithParam<field_case> {};

TEST_P(CsvField, QuotedOnlyWhenItMustBe) {
  EXPECT_EQ(csv_field(GetParam().value), GetParam().written);
}

// A comma, a double quote, LF or CR forces quoting; spaces, apostrophes and semicolons do not.
// Inside quotes a quote is doubled, so a field of one quote is written as four: the outer pair and
// the doubled one.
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
  // The first record becomes the header on reading, so rows[i - 1] below answers to records[i].
  std::string text;
  for (const auto& r : records) text += csv_line(r);
  csv_parse_result parsed = parse_csv(text);
  ASSERT_TRUE(parsed.table) << parsed.error;
  EXPECT_EQ(parsed.table->header, records[0]);
  ASSERT_EQ(parsed.table->rows.size(), records.size() - 1);
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(parsed.table->rows[i - 1], records[i]);
  // The text ends with a line end, so the complete part reaches its last byte.
  EXPECT_EQ(parsed.complete_bytes, text.size());
}

TEST(Csv, ReadsCrlfLinesAndChunkraceFiles) {
  // The CR belongs to the line end: the last field is "2", not "2" with a CR attached.
  auto parsed = parse_csv("a,b\r\n1,2\r\n");
  ASSERT_TRUE(parsed.table) << parsed.error;
  EXPECT_EQ(parsed.table->rows, (std::vector<csv_record>{{"1", "2"}}));
  parsed = parse_csv(
      "worker_id,mode,chunk_start,chunk_size,duration_s,exit_code\n"
      "0,thread,0,500,0.001000,0\n1,thread,500,500,0.002000,0\n");
  ASSERT_TRUE(parsed.table);
  // Column positions count from 0, and an unknown name gives nullopt rather than a position.
  EXPECT_EQ(csv_column(parsed.table->header, "duration_s"), 4u);
  EXPECT_EQ(csv_column(parsed.table->header, "missing"), std::nullopt);
  EXPECT_EQ(parsed.table->rows[1][2], "500");
}

// A writer stopped in the middle of a row leaves a tail without its line
// end: the complete rows are kept and complete_bytes ends before the tail.
TEST(Csv, IncompleteLastRecordIsLeftOut) {
  const std::string whole = "a,b\n1,2\n";
  // Even "3,4", which has both fields, is left out: without a line end the 4 might be the start of
  // a longer number. The last two tails stop inside an open quote, which counts as an unfinished
  // record and not as a quote fault.
  for (const std::string tail : {"3", "3,", "3,4", "\"3,", "\"x\"\"y"}) {
    auto parsed = parse_csv(whole + tail);
    ASSERT_TRUE(parsed.table) << tail << ": " << parsed.error;
    EXPECT_EQ(parsed.table->rows.size(), 1u) << tail;
    // The complete part is 8 bytes, 4 for the header line and 4 for the row, whatever the tail
    // holds.
    EXPECT_EQ(parsed.complete_bytes, whole.size()) << tail;
  }
  // A header alone, cut short, is no table at all.
  EXPECT_FALSE(parse_csv("a,b").table);
}

// error_part need only occur somewhere in the message, so the wording around it may change without
// touching these cases.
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

// Limits of what is read: each refused with over_limit and its name, and
// text just within them read. Small limits show every rule cheaply; the
// limits scalescan reads with are checked where a case is cheap to make.
TEST(CsvLimits, EachLimitRefusedJustBeyondItReadAtIt) {
  constexpr csv_limits small{3, 2, 4, 5};  // lines, fields a line, bytes a field, fields in all
  // N commas separate N + 1 fields, so this line has one field more than the limit and narrow_line
  // exactly the limit.
  const std::string wide_line = std::string(csv_read_limits.fields_per_line, ',') + "\n";
  const std::string narrow_line = std::string(csv_read_limits.fields_per_line - 1, ',') + "\n";
  const std::string long_field = std::string(csv_read_limits.field_bytes + 1, 'x');
  const struct {
    const char* name;
    std::string text;
    csv_limits limits;
    const char* error;  // "" when it is read
  } cases[] = {
      {"lines at the limit", "a\n1\n2\n", {3, 2, 4, 9}, ""},
      {"a line too many", "a\n1\n2\n3\n", small, "line 4: more than 3 lines"},
      {"fields at the limit", "a,b\n1,2\n", small, ""},
      {"a field too many", "a,b,c\n", small, "line 1: more than 2 fields"},
      {"a field too many in a row", "a,b\n1,2,3\n", small, "line 2: more than 2 fields"},
      {"field at the limit", "abcd\n", small, ""},
      {"field too long", "abcde\n", small, "line 1: a field longer than 4 bytes"},
      {"quoted field too long", "a\n\"ab\ncd\"\n", {3, 2, 4, 9}, "line 3: a field longer than 4 bytes"},
      {"doubled quotes count", "a\n\"\"\"\"\"\"\"\"\"\"\"\n", {3, 2, 4, 9}, "a field longer than 4 bytes"},
      {"fields in all", "a,b\n1,2\n3,4\n", small, "line 3: more than 5 fields in all"},
      {"scalescan's fields a line", wide_line, csv_read_limits, "line 1: more than 4096 fields"},
      {"scalescan's fields a line, at it", narrow_line, csv_read_limits, ""},
      {"scalescan's field bytes", "a\n" + long_field + "\n", csv_read_limits,
       "line 2: a field longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    const csv_parse_result parsed = parse_csv(c.text, c.limits);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(parsed.table) << c.name << ": " << parsed.error;
      EXPECT_FALSE(parsed.over_limit) << c.name;
      continue;
    }
    EXPECT_FALSE(parsed.table) << c.name;
    // over_limit separates text that is too big from text that is malformed; the check after the
    // loop holds the other side, a wrong field count with the flag unset.
    EXPECT_TRUE(parsed.over_limit) << c.name;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.name << ": " << parsed.error;
    EXPECT_NE(parsed.error.find(", the most scalescan reads"), std::string::npos) << parsed.error;
  }
  // Bad CSV is not a limit.
  EXPECT_FALSE(parse_csv("a,b\n1\n").over_limit);
}

// Every field read is valid UTF-8: one that is not comes in its escaped
// form, the rest as it is.
TEST(Csv, FieldsThatAreNotUtf8ComeEscaped) {
  const csv_parse_result parsed =
      parse_csv("tag,host,note\ncaf\xe9,\"h\xff,st\",\xc3\xa9 \x1b[2J\n");
  ASSERT_TRUE(parsed.table) << parsed.error;
  // The lone bytes e9 and ff become four characters each, a backslash, x and two hex digits. The
  // two-byte é and the escape control character are valid UTF-8 and pass unchanged.
  EXPECT_EQ(parsed.table->rows.front(),
            (csv_record{"caf\\xe9", "h\\xff,st", "\xc3\xa9 \x1b[2J"}));
  // 14 bytes of header line and 21 of the row; the longer escaped forms do not count.
  EXPECT_EQ(parsed.complete_bytes, 35u) << "offsets stay those of the bytes read";
}

struct number_case {
  const char* text;
  std::optional<double> value;
};

class CsvNumber : public ::testing::TestWithParam<number_case> {};

// The same text goes through parse_number() and, as a table cell, through csv_number(), so the two
// cannot drift apart in what they accept.
TEST_P(CsvNumber, WholeFiniteNumbersOnly) {
  const csv_table t{{"x"}, {{GetParam().text}}};
  EXPECT_EQ(parse_number(GetParam().text), GetParam().value);
  EXPECT_EQ(csv_number(t, t.rows.front(), "x"), GetParam().value);
}

// Digits are required on both sides of a point and after an exponent mark; a single sign and
// leading zeros are allowed. Out of range is refused at both ends: 1e999 overflows and 1e-999
// would vanish to zero, yet 4.9e-324, the smallest positive double, is read.
INSTANTIATE_TEST_SUITE_P(Texts, CsvNumber,
                         ::testing::Values(number_case{"", std::nullopt},
                                           number_case{"2.5", 2.5}, number_case{"-3", -3.0},
                                           number_case{"1e3", 1000.0}, number_case{"12x", std::nullopt},
                                           number_case{"1 ", std::nullopt},
                                           number_case{"x", std::nullopt},
                                           number_case{"inf", std::nullopt},
                                           number_case{"nan", std::nullopt},
                                           number_case{"1e999", std::nullopt},
                                           // Decimal only, nothing around it.
                                           number_case{" 5", std::nullopt},
                                           number_case{"5 ", std::nullopt},
                                           number_case{"\t5", std::nullopt},
                                           number_case{"5\n", std::nullopt},
                                           number_case{"0x10", std::nullopt},
                                           number_case{"0x1p3", std::nullopt},
                                           number_case{"Inf", std::nullopt},
                                           number_case{"-infinity", std::nullopt},
                                           number_case{"NAN", std::nullopt},
                                           number_case{"nan(1)", std::nullopt},
                                           number_case{".5", std::nullopt},
                                           number_case{"5.", std::nullopt},
                                           number_case{"1e", std::nullopt},
                                           number_case{"1e+", std::nullopt},
                                           number_case{"--1", std::nullopt},
                                           number_case{"+-1", std::nullopt},
                                           number_case{"1,5", std::nullopt},
                                           number_case{"1_000", std::nullopt},
                                           number_case{"1e-999", std::nullopt},
                                           number_case{"+5", 5.0},
                                           number_case{"-0", -0.0},
                                           number_case{"007", 7.0},
                                           number_case{"0.000001", 0.000001},
                                           number_case{"1.5E+2", 150.0},
                                           number_case{"2e-3", 0.002},
                                           number_case{"1e308", 1e308},
                                           number_case{"4.9e-324", 4.9e-324}));

struct positive_case {
  const char* text;
  bool usable;
};

// A figure a ratio or a rate divides by: above zero, or nothing.
TEST(NumberText, PositiveNumbersOnly) {
  // 1e-310 is below the normal range of a double but still above zero, so it is usable; -0
  // compares equal to zero and is not.
  const positive_case cases[] = {
      {"5", true},   {"0.000001", true}, {"1e308", true}, {"1e-310", true}, {"0", false},
      {"-0", false}, {"0.0", false},     {"-1", false},   {"0x10", false},  {" 5", false},
      {"", false},   {"nan", false},     {"inf", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_positive_number(c.text).has_value(), c.usable) << "\"" << c.text << "\"";
}

// A fixed form longer than any buffer is written whole: it reads back as
// the number written.
TEST(NumberText, LongFixedFormsAreWrittenWhole) {
  // 1e308 takes 309 digits, a point and 6 decimals, 316 characters; the shortest case, 1e100,
  // still takes 108.
  for (const double v : {1e308, -1.7976931348623157e308, 1e100}) {
    const std::string t = format_fixed(v, 6);
    EXPECT_GT(t.size(), 100u);
    // The last 7 characters are the point and its 6 decimals, which a cut-off text would lack.
    EXPECT_EQ(t.substr(t.size() - 7), ".000000") << t;
    EXPECT_EQ(parse_number(t), v) << t;
  }
  EXPECT_EQ(format_general(1e308, 6), "1e+308");
}

TEST(CsvValue, MissingColumnOrShortRowGivesEmptyText) {
  // The second row has one field under a header of two, so its "b" is absent. csv_value() gives
  // the same empty text for that as for an unknown column; csv_number() gives nullopt.
  const csv_table t{{"a", "b"}, {{"1", "2"}, {"3"}}};
  EXPECT_EQ(csv_value(t, t.rows[0], "b"), "2");
  EXPECT_EQ(csv_value(t, t.rows[0], "c"), "");
  EXPECT_EQ(csv_value(t, t.rows[1], "b"), "");
  EXPECT_EQ(csv_number(t, t.rows[1], "a"), 3.0);
  EXPECT_EQ(csv_number(t, t.rows[1], "b"), std::nullopt);
}

TEST(NumberText, FiniteFormsLeaveInfinityAndNanBlank) {
  EXPECT_EQ(format_fixed(2.0 / 3, 3), "0.667");
  // The precision counts significant digits here, not decimals, and seven digits do not fit in
  // six, hence the exponent.
  EXPECT_EQ(format_general(1234567.0, 6), "1.23457e+06");
  // 1.25 is exact in binary, a true tie, and goes to the even digit: 1.2, not 1.3.
  EXPECT_EQ(finite_fixed(1.25, 1), "1.2");
  EXPECT_EQ(finite_general(0.5, 6), "0.5");
  EXPECT_EQ(finite_fixed(std::numeric_limits<double>::infinity(), 1), "");
  EXPECT_EQ(finite_general(std::numeric_limits<double>::quiet_NaN(), 6), "");
  // The plain form lets infinity through as text; only the finite_ forms blank it, so cells that
  // must stay numeric need those.
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 1), "inf");
}

}  // namespace

namespace {

// Texts that exercise every rule of the reader: quotes, doubled quotes,
// CRLF, line breaks inside quotes, tails without a line end, and faults.
const std::vector<std::string> reader_texts = {
    "a,b\n1,2\n",
    "tag,host,note\n\"a,b\",\"\"\"q\"\"\",\n,,\n\"line\nbreak\",\"crlf\r\ninside\",\"x,\"\n",
    "a,b\r\n1,2\r\n3,\"4\"\r\n",
    "a,b\n1,2\n3",
    "a,b\n1,2\n\"x\"\"y",
    "a,b\n1,2\n\"3,",
    "a,b",
    "",
    "a,b\n1\n",
    "a,b\n1\n\"x\"y,2\n",  // a field count fault, then a quote fault: the quote is named
    "a,b\nx\"y,2\n",
    "a,b\n\"x\"y,2\n",
    "a,b\r1,2\n",
    "a,b\n1,2\r",
    "a,b\n\"\",\"\"\n",
};

// What a reading gives: the records, or the error, and the bytes complete.
struct reading {
  // The header comes first, then the rows, in the order csv_reader reports them.
  std::vector<csv_record> records;
  std::string error;
  std::size_t complete = 0;
  bool operator==(const reading&) const = default;
};

// On an error records stays empty. The piecewise test likewise leaves its records empty and
// complete at 0 then, so equality also demands that parse_csv() report 0 complete bytes for a
// refused text.
reading read_whole_text(const std::string& text) {
  reading r;
  const csv_parse_result parsed = parse_csv(text);
  r.error = parsed.error;
  r.complete = parsed.complete_bytes;
  if (parsed.table) {
    r.records.push_back(parsed.table->header);
    for (const auto& row : parsed.table->rows) r.records.push_back(row);
  }
  return r;
}

}  // namespace

// However a text is cut into pieces, the reader sees the records (and the
// faults, at the same line) that parse_csv sees in the whole.
TEST(CsvReader, PiecesOfAnySizeReadAsTheWhole) {
  for (const auto& text : reader_texts) {
    const reading whole = read_whole_text(text);
    // Going one past the length covers the text in one piece, and gives the empty text its one
    // pass, in which nothing is fed.
    for (std::size_t size = 1; size <= text.size() + 1; ++size) {
      csv_reader reader;
      std::vector<csv_record> records;
      // Records are numbered from 0 with the header as 0, so the number equals how many were
      // collected before.
      reader.on_record = [&](const compact_record& rec, std::size_t number) {
        EXPECT_EQ(number, records.size());
        records.push_back(rec.fields());
      };
      bool ok = true;
      // Cuts fall inside tokens too: pieces of 4 split "a,b\r\n" between CR and LF, so the reader
      // must carry its state from one call to the next. Feeding stops at the first refusal.
      for (std::size_t at = 0; at < text.size() && ok; at += size)
        ok = reader.feed(std::string_view(text).substr(at, size));
      // finish() stands on the left so that it runs even after a refused piece; the other way
      // round, && would skip it.
      ok = reader.finish() && ok;
      // csv_reader hands over rows of any width, so field counts are checked apart, against the
      // header in records[0]. The check remembers what it finds, and problem() is asked for it
      // afterwards.
      csv_field_count_check check;
      for (std::size_t i = 1; i < records.size(); ++i)
        (void)check.accept(records[0], compact_record(records[i]), i);
      reading got;
      // A reader fault outranks a field count fault, even one on an earlier line; this gives the
      // text with both faults the same error as parse_csv().
      got.error = ok ? check.problem(records.size(), text.empty()) : reader.error;
      if (got.error.empty()) {
        got.records = records;
        got.complete = reader.complete_bytes;
      }
      EXPECT_EQ(got, whole) << "pieces of " << size << " of \"" << text << "\": " << got.error
                            << " against " << whole.error;
    }
  }
}

// The file reader keeps the rows asked for, compactly, and says what is
// wrong in the words read_csv_file uses.
TEST(CsvReader, CompactFileReadKeepsTheRowsAskedForAndNamesFaultsAsTheWholeRead) {
  temp_dir dir;
  for (std::size_t i = 0; i < reader_texts.size(); ++i) {
    const std::string path = dir.path + "/t" + std::to_string(i) + ".csv";
    write_file(path, reader_texts[i]);
    std::string whole_error, compact_error;
    const auto whole = read_csv_file(path, &whole_error);
    // An empty filter keeps every row, which makes the two tables comparable.
    const auto compact = read_compact_csv_file(path, {}, &compact_error);
    ASSERT_EQ(whole.has_value(), compact.has_value()) << reader_texts[i];
    EXPECT_EQ(compact_error, whole_error) << reader_texts[i];
    // Both readings failed and their messages have been compared; there is no table to look into.
    if (!whole) continue;
    EXPECT_EQ(compact->header, whole->header);
    ASSERT_EQ(compact->rows.size(), whole->rows.size());
    for (std::size_t r = 0; r < whole->rows.size(); ++r)
      EXPECT_EQ(compact->rows[r].fields(), whole->rows[r]);
  }
  std::string why;
  EXPECT_FALSE(read_compact_csv_file(dir.path + "/absent.csv", {}, &why));
  EXPECT_EQ(why, dir.path + "/absent.csv: No such file or directory");
  // A directory is refused with words of its own, not with a system error text.
  EXPECT_FALSE(read_compact_csv_file(dir.path, {}, &why));
  EXPECT_EQ(why, dir.path + ": not a regular file");

  // 200,000 rows, more than one piece of the file: only those of scan 7 kept.
  std::string text = "scan_id,n,note\n";
  // scan_id is the last digit of i, so scan 7 owns 7, 17, 27 and so on: 20,000 rows, the last
  // being 7 + 10 x 19,999 = 199,997. The file comes to about 3.9 million bytes.
  for (int i = 0; i < 200000; ++i) {
    text += std::to_string(i % 10);
    text += ',';
    text += std::to_string(i);
    text += ",\"a, \"\"b\"\"\"\n";
  }
  write_file(dir.path + "/big.csv", text);
  // The filter gets the header with the row and finds its column by name. It dereferences the
  // result unchecked, which holds because the header written above has scan_id.
  const auto kept = read_compact_csv_file(
      dir.path + "/big.csv",
      [](const csv_record& header, const compact_record& row) {
        return row[*csv_column(header, "scan_id")] == "7";
      },
      &why);
  ASSERT_TRUE(kept) << why;
  ASSERT_EQ(kept->rows.size(), 20000u);
  EXPECT_EQ(csv_value(*kept, kept->rows[0], "n"), "7");
  EXPECT_EQ(csv_value(*kept, kept->rows[19999], "n"), "199997");
  EXPECT_EQ(csv_value(*kept, kept->rows[5], "note"), "a, \"b\"");
  EXPECT_EQ(csv_number(*kept, kept->rows[1], "n"), 17.0);
  EXPECT_EQ(csv_value(*kept, kept->rows[1], "absent"), "");
}

// A compact record holds what a csv_record holds, empty fields included.
TEST(CompactRecord, HoldsTheFieldsOfARecord) {
  // Empty fields stand first, in the middle and last, where a packed form could most easily lose a
  // boundary.
  const csv_record fields = {"", "a", "", "b,c", ""};
  const compact_record r(fields);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], "");
  EXPECT_EQ(r[3], "b,c");
  EXPECT_EQ(r[4], "");
  EXPECT_EQ(r.fields(), fields);
  EXPECT_EQ(r, (compact_record{"", "a", "", "b,c", ""}));
  // Joined together, both records read "ab,c" and both have 5 fields; only the place of the last
  // boundary differs, so equality must compare boundaries as well as text.
  EXPECT_NE(r, (compact_record{"", "a", "", "b", ",c"}));
  EXPECT_TRUE(compact_record().empty());
  const csv_table t{{"x", "y"}, {{"1", "2"}, {"3", "4"}}};
  // Lookup by column name must work on the compact table as it does on the plain one.
  const compact_table c = compact_of(t);
  EXPECT_EQ(c.header, t.header);
  EXPECT_EQ(csv_value(c, c.rows[1], "y"), "4");
}
