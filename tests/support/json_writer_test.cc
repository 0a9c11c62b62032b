#include "support/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rookvale {
namespace {

struct FloatCase {
  double in;
  int bits;
  std::string want;
};

TEST(AppendJsonFloatTest, Table) {
  const FloatCase cases[] = {
      {0, 64, "0"},
      {-0.0, 64, "-0"},
      {1, 64, "1"},
      {12, 64, "12"},
      {-12, 64, "-12"},
      {0.1, 64, "0.1"},
      {1.5, 64, "1.5"},
      {3.14159, 64, "3.14159"},
      {1 / 3.0, 64, "0.3333333333333333"},
      {123456789, 64, "123456789"},
      {9007199254740993.0, 64, "9007199254740992"},
      {18446744073709551615.0, 64, "18446744073709552000"},
      {1e20, 64, "100000000000000000000"},
      {999999999999999900000.0, 64, "999999999999999900000"},
      // The switch to exponent form sits exactly at 1e21 and 1e-6.
      {1e21, 64, "1e+21"},
      {-1e21, 64, "-1e+21"},
      {1e100, 64, "1e+100"},
      {1e-6, 64, "0.000001"},
      {2.5e-5, 64, "0.000025"},
      {1e-7, 64, "1e-7"},
      {-1e-7, 64, "-1e-7"},
      {1.5e-8, 64, "1.5e-8"},
      {1e-10, 64, "1e-10"},
      {5e-324, 64, "5e-324"},
      {1.7976931348623157e308, 64, "1.7976931348623157e+308"},
      // 32-bit values take the shortest text at their own width.
      {0.1f, 32, "0.1"},
      {0.1f, 64, "0.10000000149011612"},
      {3.4028234663852886e38, 32, "3.4028235e+38"},
      {16777217.0f, 32, "16777216"},
      // Large values pad the shortest digits with zeros instead of writing
      // the exact binary value (123456792, 30000001024, ...).
      {123456789.0f, 32, "123456790"},
      {3e10f, 32, "30000000000"},
      {1e20f, 32, "100000000000000000000"},
      {1e-7f, 32, "1e-7"},
      {1e21f, 32, "1e+21"},
      // 1e-6f lies just below 1e-6 as a double, yet it is not in exponent
      // form because the threshold is compared at 32 bits.
      {1e-6f, 32, "0.000001"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendJsonFloat(out, c.in, c.bits);
    EXPECT_EQ(out, "x" + c.want) << c.want << " at " << c.bits << " bits";
  }
}

struct StringCase {
  std::string in;
  std::string want;
};

TEST(AppendJsonStringTest, Table) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"("a\u2028b\u2029c")"},
      // Valid UTF-8 is copied, including U+FFFD itself and 4-byte forms.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      // Each broken byte becomes one replacement character.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xFF\xFE", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},
      {"\xC1\xBF", R"("\ufffd\ufffd")"},
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xED\xBF\xBF", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xF5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      // A broken lead byte must not swallow the valid character after it.
      {"\xC3\xE2\x82\xAC", "\"\\ufffd\xE2\x82\xAC\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

struct NonFiniteCase {
  double in;
  bool as_float;
  std::string want;
};

TEST(JsonWriterTest, NonFiniteIsAnError) {
  const double inf = std::numeric_limits<double>::infinity();
  const NonFiniteCase cases[] = {
      {std::nan(""), false, "json: unsupported value: NaN"},
      {inf, false, "json: unsupported value: +Inf"},
      {-inf, false, "json: unsupported value: -Inf"},
      {std::nan(""), true, "json: unsupported value: NaN"},
      {-inf, true, "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.BeginObject();
    w.Key("a");
    w.Int(1);
    w.Key("b");
    if (c.as_float) {
      w.Float(static_cast<float>(c.in));
    } else {
      w.Double(c.in);
    }
    // A later bad value must not replace the first error.
    w.Key("c");
    w.Double(c.in < 0 ? std::nan("") : -inf);
    w.EndObject();
    Result<std::string> got = std::move(w).Finish();
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

struct Inner : JsonMarshaler {
  std::string name;
  std::optional<std::vector<int>> list;
  void WriteJson(JsonWriter& w) const override {
    w.BeginObject();
    WriteJsonField(w, "name", name);
    WriteJsonField(w, "list", list);
    w.EndObject();
  }
};

struct Outer : JsonMarshaler {
  std::vector<Inner> items;
  std::map<std::string, double> values;
  std::shared_ptr<Inner> missing;
  bool flag = true;
  std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  std::int64_t small = std::numeric_limits<std::int64_t>::min();
  float ratio = 0.1f;
  void WriteJson(JsonWriter& w) const override {
    w.BeginObject();
    WriteJsonField(w, "items", items);
    WriteJsonField(w, "values", values);
    WriteJsonField(w, "missing", missing);
    WriteJsonField(w, "flag", flag);
    WriteJsonField(w, "big", big);
    WriteJsonField(w, "small", small);
    WriteJsonField(w, "ratio", ratio);
    w.EndObject();
  }
};

struct EmptyObject : JsonMarshaler {
  void WriteJson(JsonWriter& w) const override {
    w.BeginObject();
    w.EndObject();
  }
};

struct NestedArrays : JsonMarshaler {
  void WriteJson(JsonWriter& w) const override {
    w.BeginArray();
    w.BeginArray();
    w.EndArray();
    w.BeginArray();
    w.Null();
    w.String("x");
    w.EndArray();
    w.BeginObject();
    w.EndObject();
    w.Bool(false);
    w.EndArray();
  }
};

TEST(MarshalTest, Structure) {
  Outer outer;
  Inner with_list;
  with_list.name = "a";
  with_list.list = std::vector<int>{1, -2};
  Inner empty_list;
  empty_list.name = "b";
  empty_list.list = std::vector<int>{};
  Inner no_list;
  no_list.name = "c";
  outer.items = {with_list, empty_list, no_list};
  // Inserted out of order; written sorted.
  outer.values = {{"zeta", 1.5}, {"alpha", 2}, {"Mid", 1e-7}};

  EmptyObject empty_object;
  NestedArrays nested;

  struct Case {
    const JsonMarshaler* in;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {&empty_object, "{}"},
      {&nested, R"([[],[null,"x"],{},false])"},
      {&outer,
       R"({"items":[{"name":"a","list":[1,-2]},{"name":"b","list":[]},{"name":"c","list":null}],)"
       R"("values":{"Mid":1e-7,"alpha":2,"zeta":1.5},"missing":null,"flag":true,)"
       R"("big":18446744073709551615,"small":-9223372036854775808,"ratio":0.1})"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = Marshal(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace rookvale
