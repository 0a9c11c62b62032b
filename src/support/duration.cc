#include "support/duration.h"

#include <cstdint>
#include <optional>

#include "support/quote.h"
#include "support/text.h"

namespace rookvale {
namespace {

// Magnitudes are accumulated unsigned so that exactly 2^63 ns can be held
// until the sign is known: it is valid only as the negative minimum.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Both the micro sign U+00B5 and the Greek mu U+03BC are accepted because
// both are typed for microseconds.
constexpr Unit kUnits[] = {
    {"ns", 1},         {"us", 1'000},        {"\xC2\xB5s", 1'000},  {"\xCE\xBCs", 1'000},
    {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

// The integer part of one number; nullopt once it passes 2^63, which no unit
// could still turn into a valid duration.
std::optional<std::uint64_t> LeadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kMagnitudeLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMagnitudeLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// The digits after the point. Digits past what 63 bits can hold cannot
// change the result by a nanosecond, so they are consumed but not counted.
struct Fraction {
  std::uint64_t digits = 0;
  double scale = 1;
};
Fraction LeadingFraction(std::string_view& s) {
  Fraction f;
  bool full = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (full) continue;
    if (f.digits > (kMagnitudeLimit - 1) / 10) {
      full = true;
      continue;
    }
    const std::uint64_t next = f.digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kMagnitudeLimit) {
      full = true;
      continue;
    }
    f.digits = next;
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

// Fills buf backwards from w with the fraction of v / 10^prec, dropping
// trailing zeros (and the point when none remain) so "1.500ms" reads "1.5ms".
// Leaves the integer part in v and returns the new start.
std::size_t FormatFraction(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t FormatInt(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Errorf("time: invalid duration {}", Quote(text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    const std::size_t before_int = s.size();
    std::optional<std::uint64_t> v = LeadingInt(s);
    if (!v) return invalid();
    const bool has_int = s.size() != before_int;

    Fraction f;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t before_fraction = s.size();
      f = LeadingFraction(s);
      has_fraction = s.size() != before_fraction;
    }
    if (!has_int && !has_fraction) return invalid();

    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return Errorf("time: missing unit in duration {}", Quote(text));
    const std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return Errorf("time: unknown unit {} in duration {}", Quote(unit_name), Quote(text));
    }

    if (*v > kMagnitudeLimit / unit->nanos) return invalid();
    std::uint64_t value = *v * unit->nanos;
    if (f.digits > 0) {
      // The fraction goes through a double in this exact order (unit / scale
      // first) so that a text yields the same nanosecond as Go's
      // time.ParseDuration, whose syntax this follows; a fraction of an hour
      // adds at most 3.6e12 ns, well inside a double's exact range.
      value += static_cast<std::uint64_t>(static_cast<double>(f.digits) *
                                          (static_cast<double>(unit->nanos) / f.scale));
      if (value > kMagnitudeLimit) return invalid();
    }
    // Checked before adding: two parts of 2^63 would wrap to zero.
    if (value > kMagnitudeLimit - total) return invalid();
    total += value;
  }
  if (neg) return Duration(static_cast<std::int64_t>(-total));
  if (total > kMagnitudeLimit - 1) return invalid();
  return Duration(static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
  // Longest text: "-2562047h47m16.854775808s" (25 bytes).
  char buf[32];
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  // Negating as unsigned keeps the minimum int64 representable.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  if (neg) u = -u;

  buf[--w] = 's';
  if (u < 1'000'000'000) {
    int prec;
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace rookvale
