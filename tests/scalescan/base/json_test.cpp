// JSON read within its limits and written without throwing (base/json_text),
// and typed reads that take a value of the wrong type as unknown
// (base/json_value).

#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/input_limits.h"
#include "base/json_text.h"
#include "base/json_value.h"
#include "run_program.h"

namespace {

// All the openings come before all the closings, so the depth equals levels and the innermost
// array is empty.
std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

// The innermost value is the number 1. As json_max_depth of these objects must still read as ok, a
// scalar inside the last object does not count as a level of its own.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

// Each limit is tried at json_max_depth and one past it, for arrays and objects alike. The 200000
// unclosed brackets must give too_deep and not invalid, so the depth has to be noticed before the
// parser reaches the end of the text and finds it unclosed.
TEST(ParseJsonText, DepthLimitAndWhatIsNotJson) {
  const struct {
    const char* name;
    std::string text;
    json_read_status status;
  } cases[] = {
      {"object", R"({"a": [1, {"b": "c"}]})", json_read_status::ok},
      {"scalar", "42", json_read_status::ok},
      {"arrays at the limit", nested(json_max_depth, '[', ']'), json_read_status::ok},
      {"objects at the limit", nested_objects(json_max_depth), json_read_status::ok},
      {"arrays one too deep", nested(json_max_depth + 1, '[', ']'), json_read_status::too_deep},
      {"objects one too deep", nested_objects(json_max_depth + 1), json_read_status::too_deep},
      {"arrays 20000 deep", nested(20000, '[', ']'), json_read_status::too_deep},
      {"deep and unclosed", std::string(200000, '['), json_read_status::too_deep},
      {"not closed", "{\"a\": ", json_read_status::invalid},
      {"empty", "", json_read_status::invalid},
      {"bytes not UTF-8 in a string", "{\"a\": \"x\xff\"}", json_read_status::invalid},
      {"lone surrogate escape", R"({"a": "\udcff"})", json_read_status::invalid},
  };
  for (const auto& c : cases) {
    // The second argument only names the source in messages; the text itself comes from the first.
    const json_read r = parse_json_text(c.text, "m.json");
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == json_read_status::ok) {
      EXPECT_EQ(r.error, "") << c.name;
    } else {
      // rfind with position 0 can match only at the start, so this checks that the error begins
      // with the given name.
      EXPECT_EQ(r.error.rfind("m.json: ", 0), 0u) << c.name << ": " << r.error;
      // A failed read hands back null, not the part of the document parsed before the error.
      EXPECT_TRUE(r.value.is_null()) << c.name;
    }
    if (c.status == json_read_status::too_deep) {
      // The number is written out here while the rows use json_max_depth, so changing the constant
      // means changing this text too.
      EXPECT_NE(r.error.find("more than 64 levels deep, the most scalescan reads"),
                std::string::npos)
          << r.error;
    }
  }
}

TEST(ReadJsonFile, MissingUnreadableTooLargeAndNamed) {
  temp_dir dir;
  write_file(dir.path + "/ok.json", R"({"scan_id": "x"})");
  // Sparse: one byte past the limit, without writing it.
  {
    // Opening the stream creates the empty file that truncate needs, and the inner scope closes it
    // before its size is changed.
    std::ofstream big(dir.path + "/big.json");
  }
  ASSERT_EQ(truncate((dir.path + "/big.json").c_str(), json_max_file_bytes + 1), 0);
  {
    std::ofstream at(dir.path + "/at_limit.json");
  }
  // Exactly json_max_file_bytes long, the largest size that must still reach the parser.
  ASSERT_EQ(truncate((dir.path + "/at_limit.json").c_str(), json_max_file_bytes), 0);

  const json_read ok = read_json_file(dir.path + "/ok.json");
  EXPECT_EQ(ok.status, json_read_status::ok);
  EXPECT_EQ(json_get<std::string>(ok.value, {"scan_id"}), "x");

  const json_read missing = read_json_file(dir.path + "/none.json", "D/none.json");
  EXPECT_EQ(missing.status, json_read_status::missing);
  EXPECT_EQ(missing.error, "D/none.json: no such file");

  // The directory exists, so it must be told apart from a missing file.
  EXPECT_EQ(read_json_file(dir.path).status, json_read_status::unreadable);

  const json_read big = read_json_file(dir.path + "/big.json", "D/machine.json");
  EXPECT_EQ(big.status, json_read_status::too_large);
  EXPECT_TRUE(beyond_limit(big));
  EXPECT_EQ(big.error, "D/machine.json: larger than 16 MiB, the most scalescan reads");

  // At the limit it is read (and is not JSON: NUL bytes).
  EXPECT_EQ(read_json_file(dir.path + "/at_limit.json").status, json_read_status::invalid);
}

// The library's own dump throws by default on a string that is not UTF-8, in a key as well as in a
// value. Here such a byte becomes U+FFFD. DEL and the C1 range U+0080 to U+009F are escaped too,
// though JSON allows them raw; U+00A0, just past that range, stays as its two bytes.
TEST(JsonDump, NeverThrowsAndShowsNoControlCharacter) {
  const struct {
    const char* name;
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {"plain", {{"a", "b"}}, R"({"a":"b"})"},
      {"utf8 kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"c0 escaped by JSON", "a\x1b[2J", R"("a\u001b[2J")"},
      {"del", "a\x7f", R"("a\u007f")"},
      {"c1", "a\xc2\x9b" "b\xc2\x80", R"("a\u009bb\u0080")"},
      {"nbsp stays", "a\xc2\xa0", "\"a\xc2\xa0\""},
      {"bytes not UTF-8 replaced", "x\xff", "\"x\xef\xbf\xbd\""},
      {"key not UTF-8", {{"k\xff", 1}}, "{\"k\xef\xbf\xbd\":1}"},
  };
  for (const auto& c : cases) {
    std::string text;
    // text is declared outside the macro so that the checks below can use what the call assigned.
    EXPECT_NO_THROW(text = json_dump(c.value)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    // The output must parse again even where the input held bad bytes, since parse_json_text
    // refuses raw bytes that are not UTF-8.
    const json_read back = parse_json_text(text, "dump");
    EXPECT_EQ(back.status, json_read_status::ok) << c.name << ": " << text;
  }
  // The second argument is the indent in spaces; without it the output is a single line.
  EXPECT_EQ(json_dump(nlohmann::json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

// The results are optionals: comparing one with a plain value succeeds only if it holds that
// value, and nullopt stands for absent, null and wrongly typed alike. A caller therefore cannot
// tell these three apart from the result.
TEST(JsonGet, ValueOfTheWrongTypeIsUnknown) {
  // The value of u is 2^64 - 1, the largest uint64, so it fits json_get<std::uint64_t> but not the
  // signed read.
  const nlohmann::json doc = nlohmann::json::parse(R"({
    "s": "text", "b": true, "i": -3, "u": 18446744073709551615, "f": 2.5, "n": null,
    "nested": {"smt": {"active": "yes"}, "list": [1, 2]}
  })");
  EXPECT_EQ(json_get<std::string>(doc, {"s"}), "text");
  EXPECT_EQ(json_get<std::string>(doc, {"b"}), std::nullopt);
  EXPECT_EQ(json_get<std::string>(doc, {"n"}), std::nullopt);
  EXPECT_EQ(json_get<std::string>(doc, {"missing"}), std::nullopt);
  EXPECT_EQ(json_get<bool>(doc, {"b"}), true);
  EXPECT_EQ(json_get<bool>(doc, {"nested", "smt", "active"}), std::nullopt);
  // Numbers are not taken as truth values, so -3 is unknown and not true.
  EXPECT_EQ(json_get<bool>(doc, {"i"}), std::nullopt);
  EXPECT_EQ(json_get<std::int64_t>(doc, {"i"}), -3);
  EXPECT_EQ(json_get<std::int64_t>(doc, {"u"}), std::nullopt) << "beyond int64";
  // A fraction is not cut to an integer: 2.5 gives nothing rather than 2.
  EXPECT_EQ(json_get<std::int64_t>(doc, {"f"}), std::nullopt);
  EXPECT_EQ(json_get<std::int64_t>(doc, {"s"}), std::nullopt);
  EXPECT_EQ(json_get<std::uint64_t>(doc, {"u"}), UINT64_MAX);
  EXPECT_EQ(json_get<std::uint64_t>(doc, {"i"}), std::nullopt) << "negative";
  EXPECT_EQ(json_get<std::uint64_t>(doc, {"f"}), std::nullopt);
  EXPECT_EQ(json_get<double>(doc, {"f"}), 2.5);
  // Widening is the one conversion accepted here: an integer may be read as a double.
  EXPECT_EQ(json_get<double>(doc, {"i"}), -3.0);
  EXPECT_EQ(json_get<double>(doc, {"s"}), std::nullopt);
  // A level that is not an object, or a path through a list.
  EXPECT_EQ(json_get<std::string>(doc, {"s", "deeper"}), std::nullopt);
  // A path step is an object key, so "0" does not pick the first element of the list.
  EXPECT_EQ(json_get<std::int64_t>(doc, {"nested", "list", "0"}), std::nullopt);
  EXPECT_TRUE(json_at(doc, {"nested", "list"}).is_array());
  // json_at answers a path that leads nowhere with null instead of throwing.
  EXPECT_TRUE(json_at(nlohmann::json("x"), {"a"}).is_null());
  EXPECT_EQ(json_get<std::string>(nlohmann::json("top")), "top") << "no path: the value itself";
}

}  // namespace
