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

}  // namespace
}  // namespace rookvale
