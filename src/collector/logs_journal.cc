// The journal source of the log collector: journalctl in JSON output mode,
// read line by line through a pipe.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "collector/logs.h"
#include "support/tool.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kMaxJournalLine = 256 * 1024;
// Documents nested deeper than this are refused, like a line that is not
// JSON; the limit keeps the recursive printing of a value within the stack.
constexpr int kMaxNesting = 10000;

// The deepest nesting of arrays and objects in a JSON text, brackets inside
// strings not counted.
int NestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The generic text of a 64-bit float: the shortest text that reads back as
// the same value, in exponent form when the decimal exponent is below -4 or
// at least 6 (1e+06, 1.234567e+06, 1e-05), fixed notation otherwise. This is
// not the JSON writer's rule.
void AppendNumber(std::string& out, double v) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  std::size_t e = text.find('e');
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
  }
  if (e == std::string_view::npos || exp < -4 || exp >= 6) {
    out.append(text);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, static_cast<std::size_t>(fixed.ptr - buf));
}

void AppendValue(std::string& out, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case JsonValue::value_t::null:
      out += "<nil>";
      return;
    case JsonValue::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      // Every JSON number is a 64-bit float in the generic form.
      AppendNumber(out, v.get<double>());
      return;
    case JsonValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendValue(out, e);
      }
      out += ']';
      return;
    }
    case JsonValue::value_t::object: {
      // The tree's objects iterate in key order.
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        AppendValue(out, e);
      }
      out += ']';
      return;
    }
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded:
      return;
  }
}

// The microseconds at the start of __REALTIME_TIMESTAMP; 0 when there are
// no leading digits or they overflow.
std::int64_t LeadingMicros(std::string_view s) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr == s.data() || s[0] == '-') return 0;
  return v;
}

// The text of a journal field. journalctl writes a field holding control
// bytes or invalid UTF-8 as an array of its byte values; those are the
// field's bytes (the JSON writer later turns invalid sequences into U+FFFD).
// Every other value reads as GetString gives it.
std::string FieldText(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return GetString(object, key);
  std::string bytes;
  for (const JsonValue& b : *it) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 0xff) return GetString(object, key);
    bytes += static_cast<char>(b.get<std::uint64_t>());
  }
  return bytes;
}

}  // namespace

std::string GetString(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end()) return "";
  std::string out;
  AppendValue(out, *it);
  return out;
}

JournalLine ParseJournalLine(std::string_view line, WallTime now) {
  JournalLine out;
  if (NestingDepth(line) > kMaxNesting) return out;
  Result<JsonValue> doc = ParseJson(line);
  if (!doc || !doc->is_object()) return out;
  out.cursor = FieldText(*doc, "__CURSOR");
  std::string message = FieldText(*doc, "MESSAGE");
  if (message.empty()) return out;

  std::string realtime = FieldText(*doc, "__REALTIME_TIMESTAMP");
  WallTime at = now;
  if (!realtime.empty()) {
    // The product wraps like a 64-bit signed multiplication would, rather
    // than being undefined for absurd values.
    auto ns =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(LeadingMicros(realtime)) * 1000u);
    at = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(ns)));
  }
  LogEntry& entry = out.entry.emplace();
  entry.timestamp = FormatUtcRfc3339(at);
  entry.source = "journald";
  entry.level = JournaldPriorityToLevel(FieldText(*doc, "PRIORITY"));
  entry.message = Truncate(message, kMaxMessageBytes);
  entry.unit = FieldText(*doc, "_SYSTEMD_UNIT");
  return out;
}

Result<LogCollector::JournalBatch> LogCollector::CollectJournald(const Context& ctx,
                                                                 std::int64_t limit) {
  const Tool journalctl = Tool::Find("journalctl", limits_.journalctl);
  // --all: journalctl prints fields of about 4 KiB or more as null without
  // it, and long messages must arrive as text to be cut to 4096 bytes.
  ToolLines lines = journalctl.Lines(
      ctx,
      {"--no-pager", "--all", "-o", "json", "-n" + std::to_string(limit), "-p",
       std::string(JournalctlPriority(cfg_.level_filter.level)),
       "--output-fields=MESSAGE,PRIORITY,_SYSTEMD_UNIT,__CURSOR,__REALTIME_TIMESTAMP",
       last_cursor_.empty() ? "--since=" + FormatLocalSince(last_time_)
                            : "--after-cursor=" + last_cursor_},
      kMaxJournalLine);
  if (const std::optional<ToolError>& failed = lines.start_failure()) {
    switch (failed->kind) {
      case ToolFailure::kNotInstalled:
        return Wrap(failed->error, "journalctl not found");
      case ToolFailure::kSetup:
        return Wrap(failed->error, "journalctl pipe");
      default:
        return Wrap(failed->error, "journalctl start");
    }
  }

  JournalBatch batch;
  // The reading ends at the end of output, an over-long line, the run's
  // time limit or the context's end alike, and once no more entries can be
  // used, however much journalctl would still print; Finish then kills
  // whatever is still running, so neither a child blocked on a full pipe nor
  // a flood can hold the collection or grow its memory. Entries read before
  // a hang are complete and keep their cursor.
  const auto wanted = static_cast<std::size_t>(limit);
  while (batch.entries.size() < wanted) {
    std::optional<std::string> text = lines.Next();
    if (!text) break;
    JournalLine parsed = ParseJournalLine(*text, clock_());
    // Every line read moves the cursor, entry or not: skipped lines asked
    // for again would be read again, and max_lines_per_push of them in a
    // row would block every entry behind them for good.
    if (!parsed.cursor.empty()) batch.cursor = std::move(parsed.cursor);
    if (parsed.entry) batch.entries.push_back(std::move(*parsed.entry));
  }
  // The exit status says nothing the lines did not.
  (void)lines.Finish();
  return batch;
}

}  // namespace rookvale::collector
