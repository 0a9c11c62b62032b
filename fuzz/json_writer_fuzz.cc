// The JSON writer, as a property: whatever it writes parses back, a text
// comes back as itself with each byte outside valid UTF-8 turned into
// U+FFFD, and numbers come back as the same value at their own width. A
// non-finite number is the one thing it refuses.
//
// Input: a 64-bit float, a 32-bit float, a signed and an unsigned integer,
// then the text.
#include <cmath>

#include "fuzz_input.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "support/quote.h"

namespace {

// The text as the writer must deliver it.
std::string Repaired(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const rookvale::Utf8Rune r = rookvale::DecodeUtf8Rune(s);
    out += r.valid ? s.substr(0, r.width) : std::string_view("\xEF\xBF\xBD");
    s.remove_prefix(r.width);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using rookvale::fuzz::Fail;
  rookvale::fuzz::Reader in(rookvale::fuzz::AsText(data, size));
  const double d = in.Take<double>();
  const float f = in.Take<float>();
  const std::int64_t i = in.Take<std::int64_t>();
  const std::uint64_t u = in.Take<std::uint64_t>();
  const std::string_view text = in.Rest();

  rookvale::JsonWriter w;
  w.BeginObject();
  w.Key(text);
  w.BeginArray();
  w.String(text);
  w.Double(d);
  w.Float(f);
  w.Int(i);
  w.Uint(u);
  w.Bool(true);
  w.Null();
  w.EndArray();
  w.EndObject();
  auto out = std::move(w).Finish();
  if (!std::isfinite(d) || !std::isfinite(f)) {
    if (out) Fail("a non-finite number was written", *out);
    return 0;
  }
  if (!out) Fail("finite values refused", out.error().Message());

  auto doc = rookvale::ParseJson(*out);
  if (!doc) Fail("written JSON does not parse", *out);
  const std::string want = Repaired(text);
  if (!doc->is_object() || doc->size() != 1 || !doc->contains(want)) Fail("key lost", *out);
  const auto& a = (*doc)[want];
  if (!a.is_array() || a.size() != 7) Fail("array changed", *out);
  if (a[0] != want) Fail("text changed", *out);
  if (!a[1].is_number() || a[1].get<double>() != d) Fail("double changed", *out);
  if (!a[2].is_number() || static_cast<float>(a[2].get<double>()) != f) Fail("float changed", *out);
  if (a[3].get<std::int64_t>() != i) Fail("int changed", *out);
  if (a[4].get<std::uint64_t>() != u) Fail("uint changed", *out);
  if (a[5] != true || !a[6].is_null()) Fail("literals changed", *out);
  return 0;
}
