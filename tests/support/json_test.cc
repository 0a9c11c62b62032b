#include "support/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace rookvale {
namespace {

struct ParseCase {
  std::string in;
  bool first_only;
  // The compact dump of the result, or nullopt when an error is expected.
  std::optional<std::string> want;
  // A piece the error text must contain.
  std::string error_part;
};

TEST(ParseJsonTest, Table) {
  const ParseCase cases[] = {
      {R"( {"a":[1,-2,2.5,true,null,"x"]} )", false, R"({"a":[1,-2,2.5,true,null,"x"]})", ""},
      {"18446744073709551615", false, "18446744073709551615", ""},
      {"{} {}", false, std::nullopt, "syntax error"},
      {"[1,]", false, std::nullopt, "syntax error"},
      {"", false, std::nullopt, "unexpected end of input"},
      // A byte that is not UTF-8 inside a text is read as U+FFFD, one per
      // broken byte, and the rest of the document is kept.
      {"\"\xFF\"", false, "\"\xEF\xBF\xBD\"", ""},
      {"{\"model\":\"WD\xC3\",\"n\":[1,2]}", false, "{\"model\":\"WD\xEF\xBF\xBD\",\"n\":[1,2]}",
       ""},
      {"[\"\xE2\x82\xAC\xED\xA0\x80\"]", false,
       "[\"\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]", ""},
      {"{\"a\":\"\x80\"} tail", true, "{\"a\":\"\xEF\xBF\xBD\"}", ""},
      {"\xFF", false, std::nullopt, "syntax error"},
      {"{\"a\":1} trailing", true, R"({"a":1})", ""},
      {"[1,2]{\"b\":2}", true, "[1,2]", ""},
      {"7\n8", true, "7", ""},
      {"", true, std::nullopt, "unexpected end of JSON input"},
      {" \n\t ", true, std::nullopt, "unexpected end of JSON input"},
      {"{\"a\":", true, std::nullopt, "unexpected end of input"},
      {"nul", true, std::nullopt, "syntax error"},
  };
  for (const auto& c : cases) {
    Result<JsonValue> got = c.first_only ? ParseFirstJsonValue(c.in) : ParseJson(c.in);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(got->dump(), *c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in << " parsed as " << got->dump();
      const std::string msg = got.error().Message();
      EXPECT_NE(msg.find(c.error_part), std::string::npos) << msg;
      // The library's own error identifier is not part of our messages.
      EXPECT_EQ(msg.find("json.exception"), std::string::npos) << msg;
    }
  }
}

struct FieldCase {
  std::string doc;
  std::string want_out;
  std::string want_error;
};

// A broken answer of any size gives an error short enough for a log line.
TEST(ParseJsonTest, ErrorTextIsCapped) {
  const std::string huge = "[\"" + std::string(1 << 20, 'a');
  for (auto parse : {&ParseJson, &ParseFirstJsonValue}) {
    auto v = parse(huge);
    ASSERT_FALSE(v.ok());
    EXPECT_LE(v.error().Message().size(), 2100u);
    EXPECT_EQ(v.error().Message().rfind("parse error at line 1, column 1048579: syntax error", 0),
              0u)
        << v.error().Message().substr(0, 80);
  }
}

TEST(DecodeStringFieldTest, Table) {
  const FieldCase cases[] = {
      {R"({"token":"abc"})", "abc", ""},
      {R"({"token":""})", "", ""},
      {R"({"other":"abc"})", "old", ""},
      {R"({"token":null})", "old", ""},
      {"null", "old", ""},
      {R"({"token":5})", "old", "json: cannot unmarshal number into field token of type string"},
      {R"({"token":1.5})", "old", "json: cannot unmarshal number into field token of type string"},
      {R"({"token":true})", "old", "json: cannot unmarshal bool into field token of type string"},
      {R"({"token":["a"]})", "old", "json: cannot unmarshal array into field token of type string"},
      {R"({"token":{}})", "old", "json: cannot unmarshal object into field token of type string"},
      {"[]", "old", "json: cannot unmarshal array into value of type object"},
      {R"("abc")", "old", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    Result<JsonValue> doc = ParseJson(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    std::string out = "old";
    Status st = DecodeStringField(*doc, "token", out);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st.ok()) << c.doc << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok()) << c.doc;
      EXPECT_EQ(st.error().Message(), c.want_error);
    }
    EXPECT_EQ(out, c.want_out) << c.doc;
  }
}

// The strict readers: counters whole and in range, the field's path in the
// error, and a number named by its text only when the decoder asks for it.
TEST(JsonDecoderTest, TypedFields) {
  using Numbers = JsonDecoder::Numbers;
  struct Case {
    std::string name;
    std::string doc;  // the object holding "n"
    Numbers numbers;
    std::string want;  // what was read, or the error
  };
  const Case cases[] = {
      {"uint64 max", R"({"n":18446744073709551615})", Numbers::kKind, "u64 18446744073709551615"},
      {"negative uint64", R"({"n":-1})", Numbers::kKindAndText,
       "json: cannot unmarshal number -1 into field s.n of type uint64"},
      {"fraction", R"({"n":1.5})", Numbers::kKind,
       "json: cannot unmarshal number into field s.n of type uint64"},
      {"uint32 too wide", R"({"n":4294967296})", Numbers::kKindAndText,
       "json: cannot unmarshal number 4294967296 into field s.n of type uint32"},
      {"uint32 from text", R"({"n":"7"})", Numbers::kKind,
       "json: cannot unmarshal string into field s.n of type uint32"},
      {"int64 beyond range", R"({"n":9223372036854775808})", Numbers::kKind,
       "json: cannot unmarshal number into field s.n of type int64"},
      {"null leaves the field", R"({"n":null})", Numbers::kKind, "u64 9"},
      {"not an object", R"([1])", Numbers::kKind,
       "json: cannot unmarshal array into field s of type object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JsonValue> doc = ParseJson(c.doc);
    ASSERT_TRUE(doc.ok());
    const JsonDecoder json(c.numbers);
    std::uint64_t u64 = 9;
    std::uint32_t u32 = 9;
    std::int64_t i64 = 9;
    Status s = c.name.starts_with("uint32")  ? json.Field(*doc, "s", "n", u32)
               : c.name.starts_with("int64") ? json.Field(*doc, "s", "n", i64)
                                             : json.Field(*doc, "s", "n", u64);
    EXPECT_EQ(s.ok() ? "u64 " + std::to_string(u64) : s.error().Message(), c.want);
    EXPECT_EQ(u32, 9u);
    EXPECT_EQ(i64, 9);
  }
}

// The lenient readers take a key only with the expected kind.
TEST(JsonFindTest, KeysCountOnlyWithTheirKind) {
  Result<JsonValue> doc = ParseJson(R"({"t":"x","b":false,"n":2.5,"o":{},"a":[],"z":null})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(FindText(*doc, "t"), "x");
  EXPECT_EQ(FindBool(*doc, "b"), false);
  EXPECT_EQ(FindNumber(*doc, "n"), 2.5);
  EXPECT_NE(FindObject(*doc, "o"), nullptr);
  EXPECT_NE(FindArray(*doc, "a"), nullptr);
  for (const char* key : {"t", "b", "n", "o", "a", "z", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(FindText(*doc, key).has_value(), std::string_view(key) == "t");
    EXPECT_EQ(FindNumber(*doc, key).has_value(), std::string_view(key) == "n");
    EXPECT_EQ(FindObject(*doc, key) != nullptr, std::string_view(key) == "o");
    EXPECT_EQ(FindArray(*doc, key) != nullptr, std::string_view(key) == "a");
  }
  EXPECT_EQ(FindMember(JsonValue::array(), "t"), nullptr);
}

}  // namespace
}  // namespace rookvale
