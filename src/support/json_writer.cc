#include "support/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "support/quote.h"

namespace rookvale {

namespace {

// Bytes that the loop below must look at: control characters, the quote and
// the backslash, the three HTML characters and everything outside ASCII.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  }
  return t;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  // Runs of bytes that need no escape are copied in one append.
  std::size_t copied = 0;
  auto flush = [&](std::size_t upto) { out.append(s.data() + copied, upto - copied); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      // Most of every payload: names, keys and paths in plain ASCII.
      ++i;
      continue;
    }
    if (c < 0x80) {
      const char* esc = nullptr;
      switch (c) {
        case '"':
          esc = "\\\"";
          break;
        case '\\':
          esc = "\\\\";
          break;
        case '\n':
          esc = "\\n";
          break;
        case '\r':
          esc = "\\r";
          break;
        case '\t':
          esc = "\\t";
          break;
        case '\b':
          esc = "\\b";
          break;
        case '\f':
          esc = "\\f";
          break;
        default:
          break;
      }
      // <, > and & are escaped so the text can sit inside HTML unharmed.
      const bool needs_u = c < 0x20 || c == '<' || c == '>' || c == '&';
      if (esc != nullptr || needs_u) {
        flush(i);
        if (esc != nullptr) {
          out += esc;
        } else {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
        copied = i + 1;
      }
      ++i;
      continue;
    }
    const Utf8Rune u = DecodeUtf8Rune(s.substr(i));
    if (!u.valid) {
      flush(i);
      out += "\\ufffd";
      copied = i + 1;
    } else if (u.rune == 0x2028 || u.rune == 0x2029) {
      // Valid JSON, but line terminators in JavaScript source.
      flush(i);
      out += u.rune == 0x2028 ? "\\u2028" : "\\u2029";
      copied = i + u.width;
    }
    i += u.width;
  }
  flush(s.size());
  out += '"';
}

void AppendJsonFloat(std::string& out, double v, int bits) {
  const double abs = std::fabs(v);
  bool exponent = false;
  if (abs != 0) {
    if (bits == 32) {
      const float f = static_cast<float>(abs);
      exponent = f < 1e-6f || f >= 1e21f;
    } else {
      exponent = abs < 1e-6 || abs >= 1e21;
    }
  }
  // The shortest digits always come from the scientific form: the fixed form
  // of std::to_chars writes large values with their exact binary digits
  // (2^64 as 18446744073709551616), where the wire form pads the shortest
  // digits with zeros (18446744073709552000).
  char buf[48];
  const std::to_chars_result r =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                 std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  if (exponent) {
    // A leading zero in a two-digit negative exponent is dropped: 1e-07 is
    // written 1e-7.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return;
  }

  // Split "-d.ddde+XX" into sign, digits and the position of the point.
  std::string_view text(buf, n);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  int exp10 = 0;
  for (std::size_t i = e + 2; i < text.size(); ++i) exp10 = exp10 * 10 + (text[i] - '0');
  if (text[e + 1] == '-') exp10 = -exp10;
  char digits[24];
  int nd = 0;
  for (char c : mantissa) {
    if (c != '.') digits[nd++] = c;
  }
  const int point = exp10 + 1;  // digits before the point
  const auto digit = [&](int i) { return i >= 0 && i < nd ? digits[i] : '0'; };
  if (point > 0) {
    for (int i = 0; i < point; ++i) out += digit(i);
  } else {
    out += '0';
  }
  if (nd > point) {
    out += '.';
    for (int i = point; i < nd; ++i) out += digit(i);
  }
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(std::int64_t v) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::Uint(std::uint64_t v) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

namespace {

std::optional<Error> NonFinite(double v) {
  if (std::isnan(v)) return Error("json: unsupported value: NaN");
  if (std::isinf(v))
    return Error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  return std::nullopt;
}

}  // namespace

void JsonWriter::Double(double v) {
  if (auto e = NonFinite(v)) {
    if (!err_) err_ = std::move(e);
    return;
  }
  BeforeValue();
  AppendJsonFloat(out_, v, 64);
}

void JsonWriter::Float(float v) {
  if (auto e = NonFinite(v)) {
    if (!err_) err_ = std::move(e);
    return;
  }
  BeforeValue();
  AppendJsonFloat(out_, v, 32);
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

Result<std::string> JsonWriter::Finish() && {
  if (err_) return *err_;
  return std::move(out_);
}

Result<std::string> Marshal(const JsonMarshaler* value) {
  JsonWriter w;
  // A metrics payload is a few KiB: grown from nothing it would be copied
  // a dozen times.
  w.Reserve(4096);
  if (value == nullptr) {
    w.Null();
  } else {
    value->WriteJson(w);
  }
  return std::move(w).Finish();
}

}  // namespace rookvale
