// Error values. Failures travel as values beside results, never as
// exceptions. Each layer wraps the error below it with a short lower-case
// phrase, so the message reads "reading config: open ...: permission denied",
// while the root cause stays reachable: a caller can still ask whether a
// failure came from a cancelled context or an expired deadline.
//
// Errors are immutable and cheap to copy (the chain is shared).
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace rookvale {

class Error {
 public:
  // What kind of root cause an error chain ends in.
  // kUnauthorized: the server refused the credentials (HTTP 401).
  enum class Kind { kOther, kCanceled, kDeadlineExceeded, kUnauthorized };

  explicit Error(std::string text, Kind kind = Kind::kOther);

  // The error a cancelled context reports: "context canceled".
  static Error Canceled();
  // The error a context reports once its deadline passed:
  // "context deadline exceeded".
  static Error DeadlineExceeded();
  // An error from an errno value, worded by strerror ("no such file or
  // directory" style, first letter lower-cased).
  static Error FromErrno(int err);

  // The whole chain joined by ": ".
  std::string Message() const;
  // This layer's own phrase without the causes below it.
  const std::string& Text() const { return text_; }
  // The wrapped error, or null at the root.
  const Error* Cause() const { return cause_.get(); }
  bool IsCanceled() const { return kind_ == Kind::kCanceled; }
  bool IsDeadlineExceeded() const { return kind_ == Kind::kDeadlineExceeded; }
  bool IsUnauthorized() const { return kind_ == Kind::kUnauthorized; }
  // The errno of the root cause when it came from FromErrno, else 0.
  int Errno() const { return errno_; }

  friend Error Wrap(const Error& cause, std::string phrase);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  Kind kind_ = Kind::kOther;
  int errno_ = 0;
};

// Wraps cause with a phrase: Wrap(e, "reading config") reads
// "reading config: <cause>".
Error Wrap(const Error& cause, std::string phrase);

// Builds an error from a format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps cause with a formatted phrase.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace rookvale

template <>
struct fmt::formatter<rookvale::Error> : fmt::formatter<std::string> {
  auto format(const rookvale::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Message(), ctx);
  }
};
