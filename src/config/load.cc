// Decoding the YAML document over a record that already holds the defaults.
// Type errors do not stop the decoding: they are collected and reported
// together, each with its line, the value's YAML tag and the value itself.

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <regex>
#include <sstream>

#include "config/config.h"
#include "support/os.h"

namespace rookvale::config {
namespace {

constexpr std::size_t kMaxListedErrors = 20;

bool MatchesAny(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// The tag a plain scalar resolves to, following the YAML 1.2 core schema.
std::string ResolvePlain(const std::string& s) {
  if (MatchesAny(s, {"", "~", "null", "Null", "NULL"})) return "!!null";
  if (MatchesAny(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) return "!!bool";
  static const std::regex kInt(R"([-+]?(0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+)");
  static const std::regex kFloat(
      R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  if (std::regex_match(s, kInt)) return "!!int";
  if (std::regex_match(s, kFloat)) return "!!float";
  return "!!str";
}

std::string TagOf(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Null:
      return "!!null";
    default:
      break;
  }
  const std::string& tag = n.Tag();
  if (tag == "?") return ResolvePlain(n.Scalar());
  if (tag == "!" || tag.empty()) return "!!str";
  static constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag.rfind(kCore, 0) == 0) return "!!" + tag.substr(kCore.size());
  return tag;
}

bool IsPlain(const YAML::Node& n) { return n.IsScalar() && n.Tag() == "?"; }

// A value in an error: the first seven characters and "..." when longer
// than ten.
std::string Shorten(const std::string& s) {
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == 7) cut = i;
    ++chars;
  }
  if (chars <= 10) return s;
  return s.substr(0, cut) + "...";
}

// Levenshtein distance: insertions, deletions and substitutions of bytes.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

class Decoder {
 public:
  void Fail(const YAML::Node& n, std::string_view into, std::string_view hint = {}) {
    std::string what = TagOf(n);
    if (n.IsScalar()) what += " `" + Shorten(n.Scalar()) + "`";
    std::string error =
        fmt::format("line {}: cannot unmarshal {} into {}", n.Mark().line + 1, what, into);
    if (!hint.empty()) fmt::format_to(std::back_inserter(error), " ({})", hint);
    errors_.push_back(std::move(error));
  }

  void Text(const YAML::Node& n, std::string& out) {
    if (n.IsNull()) return;
    if (!n.IsScalar()) return Fail(n, "string");
    out = n.Scalar();
  }

  void Flag(const YAML::Node& n, bool& out) {
    if (n.IsNull()) return;
    const std::string tag = TagOf(n);
    if (n.IsScalar() && (IsPlain(n) || tag == "!!bool")) {
      const std::string& s = n.Scalar();
      if (MatchesAny(s,
                     {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
        out = true;
        return;
      }
      if (MatchesAny(
              s, {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
        out = false;
        return;
      }
    }
    Fail(n, "bool");
  }

  // Only a text in the duration syntax: a bare number is refused, so that
  // "interval: 60" cannot silently mean 60 nanoseconds. The error then
  // shows the number with a unit.
  void Interval(const YAML::Node& n, Duration& out) {
    if (n.IsNull()) return;
    const std::string tag = n.IsScalar() ? TagOf(n) : "";
    if (tag == "!!str") {
      if (auto d = ParseDuration(n.Scalar())) {
        out = *d;
        return;
      }
    }
    const bool number = tag == "!!int" || tag == "!!float" ||
                        (tag == "!!str" && ResolvePlain(n.Scalar()) != "!!str");
    Fail(n, "duration",
         number ? fmt::format("durations need a unit, e.g. {}s", Shorten(n.Scalar())) : "");
  }

  void Int(const YAML::Node& n, std::int64_t& out) {
    if (n.IsNull()) return;
    const std::string tag = n.IsScalar() ? TagOf(n) : "";
    if (tag == "!!int") {
      std::string digits;
      for (char c : n.Scalar())
        if (c != '_') digits.push_back(c);
      int base = 10;
      std::size_t skip = 0;
      bool neg = false;
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        neg = digits[0] == '-';
        skip = 1;
      }
      if (digits.compare(skip, 2, "0x") == 0)
        base = 16, skip += 2;
      else if (digits.compare(skip, 2, "0o") == 0)
        base = 8, skip += 2;
      else if (digits.compare(skip, 2, "0b") == 0)
        base = 2, skip += 2;
      errno = 0;
      char* end = nullptr;
      std::string body = neg ? "-" : "";
      body.append(digits, skip, std::string::npos);
      long long v = std::strtoll(body.c_str(), &end, base);
      if (errno == 0 && end && *end == '\0') {
        out = v;
        return;
      }
    } else if (tag == "!!float") {
      // A whole number written as a float (1e3) still counts. The range is
      // checked before the conversion, which is undefined outside it.
      char* end = nullptr;
      double v = std::strtod(n.Scalar().c_str(), &end);
      if (end && *end == '\0' && v >= -9.2e18 && v <= 9.2e18 &&
          v == static_cast<double>(static_cast<std::int64_t>(v))) {
        out = static_cast<std::int64_t>(v);
        return;
      }
    }
    Fail(n, "int64");
  }

  // Null sets a list to empty.
  void TextList(const YAML::Node& n, std::vector<std::string>& out) {
    if (n.IsNull()) {
      out.clear();
      return;
    }
    if (!n.IsSequence()) return Fail(n, "[]string");
    out.clear();
    for (const auto& item : n) {
      std::string s;
      Text(item, s);
      out.push_back(std::move(s));
    }
  }

  // Calls fn(key, value) for each entry of a section whose key is one of
  // known; a scalar in place of a section is a type error, null leaves the
  // section as it is. Other keys are noted with the section's path
  // ("docker.sockett") and the nearest known key.
  template <typename Fn>
  void Section(const YAML::Node& n, std::string_view into, std::string_view path,
               std::initializer_list<std::string_view> known, Fn fn) {
    if (n.IsNull()) return;
    if (!n.IsMap()) return Fail(n, into);
    for (const auto& kv : n) {
      if (!kv.first.IsScalar()) continue;
      const std::string& key = kv.first.Scalar();
      if (!MatchesAny(key, known)) {
        unknown_.push_back(UnknownKey{Dotted(path, key), Nearest(key, known, path)});
        continue;
      }
      fn(key, kv.second);
    }
  }

  // The check's kind and time limit are settled here, once; a timeout
  // that is no positive duration falls back silently, as it always has.
  void Services(const YAML::Node& n, std::vector<collector::ServiceCheck>& out) {
    if (n.IsNull()) {
      out.clear();
      return;
    }
    if (!n.IsSequence()) return Fail(n, "[]ServiceConfig");
    out.clear();
    for (const auto& item : n) {
      collector::ServiceCheck check;
      std::string timeout;
      Section(item, "ServiceConfig", "services", {"name", "type", "endpoint", "timeout"},
              [&](const std::string& k, const YAML::Node& v) {
                if (k == "name")
                  Text(v, check.name);
                else if (k == "type")
                  Text(v, check.type);
                else if (k == "endpoint")
                  Text(v, check.endpoint);
                else if (k == "timeout")
                  Text(v, timeout);
              });
      check.kind = collector::ParseCheckKind(check.type);
      check.timeout = collector::ServiceTimeout(timeout);
      out.push_back(std::move(check));
    }
  }

  void LevelWord(const YAML::Node& n, collector::LevelFilter& out) {
    std::string word = out.word;
    Text(n, word);
    out = collector::LevelFilter::FromWord(std::move(word));
  }

  void Document(const YAML::Node& root, Config& cfg) {
    Section(root, "Config", "",
            {"api_endpoint", "token", "admin_secret", "interval", "lab_id", "hostname", "docker",
             "gpu", "smart", "zfs", "logs", "services"},
            [&](const std::string& k, const YAML::Node& v) {
              if (k == "api_endpoint")
                Text(v, cfg.api_endpoint);
              else if (k == "token")
                Text(v, cfg.token);
              else if (k == "admin_secret")
                Text(v, cfg.admin_secret);
              else if (k == "interval")
                Interval(v, cfg.interval);
              else if (k == "lab_id")
                Text(v, cfg.lab_id);
              else if (k == "hostname")
                Text(v, cfg.hostname);
              else if (k == "docker")
                Section(v, "DockerConfig", "docker", {"enabled", "socket"},
                        [&](const std::string& k2, const YAML::Node& v2) {
                          if (k2 == "enabled")
                            Flag(v2, cfg.docker.enabled);
                          else if (k2 == "socket")
                            Text(v2, cfg.docker.socket);
                        });
              else if (k == "gpu")
                EnabledOnly(v, "GPUConfig", "gpu", cfg.gpu.enabled);
              else if (k == "smart")
                EnabledOnly(v, "SMARTConfig", "smart", cfg.smart.enabled);
              else if (k == "zfs")
                EnabledOnly(v, "ZFSConfig", "zfs", cfg.zfs.enabled);
              else if (k == "logs")
                Section(v, "LogsConfig", "logs",
                        {"enabled", "journald", "docker", "files", "level_filter",
                         "max_lines_per_push", "docker_socket"},
                        [&](const std::string& k2, const YAML::Node& v2) {
                          LogsConfig& l = cfg.logs;
                          if (k2 == "enabled")
                            Flag(v2, l.enabled);
                          else if (k2 == "journald")
                            Flag(v2, l.journald);
                          else if (k2 == "docker")
                            Flag(v2, l.docker);
                          else if (k2 == "files")
                            TextList(v2, l.files);
                          else if (k2 == "level_filter")
                            LevelWord(v2, l.level_filter);
                          else if (k2 == "max_lines_per_push")
                            Int(v2, l.max_lines_per_push);
                          else if (k2 == "docker_socket")
                            Text(v2, l.docker_socket);
                        });
              else if (k == "services")
                Services(v, cfg.services);
            });
  }

  void EnabledOnly(const YAML::Node& n, std::string_view into, std::string_view path,
                   bool& enabled) {
    Section(n, into, path, {"enabled"}, [&](const std::string& k, const YAML::Node& v) {
      if (k == "enabled") Flag(v, enabled);
    });
  }

  // With strict, an unknown key is an error like a type error. The first
  // kMaxListedErrors errors, then how many more: a file of thousands of
  // wrong values must not make a log line of megabytes.
  Status Result(bool strict) const {
    std::vector<std::string> errors = errors_;
    if (strict)
      for (const auto& u : unknown_) errors.push_back(fmt::format("unknown key '{}'", u.key));
    if (errors.empty()) return Ok();
    std::string msg = "yaml: unmarshal errors:";
    const std::size_t listed = std::min(errors.size(), kMaxListedErrors);
    for (std::size_t i = 0; i < listed; ++i) msg += "\n  " + errors[i];
    if (errors.size() > listed) msg += fmt::format("\n  ... and {} more", errors.size() - listed);
    return Error(msg);
  }

  const std::vector<UnknownKey>& unknown() const { return unknown_; }

 private:
  static std::string Dotted(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
  }

  // The known key nearest to key, when it is near enough to be a slip of
  // the fingers: at most two edits, and fewer than half the key's length.
  static std::string Nearest(const std::string& key, std::initializer_list<std::string_view> known,
                             std::string_view path) {
    std::string_view best;
    std::size_t best_distance = 3;
    for (auto k : known) {
      const std::size_t d = EditDistance(key, k);
      if (d < best_distance && d * 2 < key.size()) best = k, best_distance = d;
    }
    return best.empty() ? "" : Dotted(path, best);
  }

  std::vector<std::string> errors_;
  std::vector<UnknownKey> unknown_;
};

// Follows the document starts of the whole stream without building nodes, so
// that a syntax error in any document is reported as before. yaml-cpp 0.7
// can get stuck on a token it cannot place (a lone ","): it then reports
// empty documents at the same position forever. A document that starts
// where the one before it started, or more documents than the text has
// bytes, is that state, and reads as a syntax error.
class DocumentWalker : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    stuck_ = count_ > 0 && mark.pos == last_.pos;
    last_ = mark;
    ++count_;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  bool Stuck(std::size_t text_size) const { return stuck_ || count_ > text_size + 1; }
  const YAML::Mark& last() const { return last_; }

 private:
  bool stuck_ = false;
  std::size_t count_ = 0;
  YAML::Mark last_;
};

Status CheckStream(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentWalker walker;
  while (parser.HandleNextDocument(walker)) {
    if (walker.Stuck(text.size()))
      return Errorf("yaml: line {}: did not find expected node content", walker.last().line + 1);
  }
  return Ok();
}

Status Decode(const std::string& text, Config& cfg, bool strict, std::vector<UnknownKey>* unknown) {
  YAML::Node root;
  try {
    if (Status s = CheckStream(text); !s) return s;
    // Only the first document counts, as a stream reader would read it.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return Errorf("yaml: line {}: {}", e.mark.line + 1, e.msg);
  }
  Decoder d;
  d.Document(root, cfg);
  if (unknown) *unknown = d.unknown();
  return d.Result(strict);
}

}  // namespace

Result<Config> Load(const std::string& path, LoadReport* report, LoadMode mode) {
  Config cfg = Defaults();
  if (report) *report = LoadReport{};
  auto text = ReadFile(path, {.max_bytes = kMaxConfigBytes});
  if (!text) {
    if (text.error().Errno() == ENOENT) {
      if (report) report->missing = true;
      return cfg;
    }
    return Wrap(text.error(), "reading config");
  }
  if (Status s = Decode(*text, cfg, mode == LoadMode::kStrict, report ? &report->unknown : nullptr);
      !s)
    return Wrapf(s.error(), "parsing config {}", path);
  if (cfg.interval < kMinInterval) cfg.interval = kMinInterval;
  if (cfg.logs.max_lines_per_push <= 0)
    cfg.logs.max_lines_per_push = collector::kDefaultMaxLinesPerPush;
  return cfg;
}

}  // namespace rookvale::config
