/*
 * Builds error chains as values: the factories make a root, Wrap puts a phrase above a copy of its
 * cause, and Message recurses from the outermost phrase down to the root.
 */
#include "support/error.h"

#include <cstring>

#include "support/text.h"

namespace rookvale {

Error::Error(std::string text, Kind kind) : text_(std::move(text)), kind_(kind) {}

Error Error::Canceled() { return Error("context canceled", Kind::kCanceled); }

Error Error::DeadlineExceeded() {
  return Error("context deadline exceeded", Kind::kDeadlineExceeded);
}

Error Error::FromErrno(int err) {
  std::string text = std::strerror(err);
  // strerror capitalises ("No such file or directory"); messages in a chain
  // are lower-case throughout.
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  Error e(std::move(text));
  e.errno_ = err;
  return e;
}

std::string Error::Message() const {
  if (!cause_) return text_;
  return text_ + ": " + cause_->Message();
}

Error Wrap(const Error& cause, std::string phrase) {
  // Kind and errno are carried up into each new layer, so IsCanceled() or Errno() on the outermost
  // error answers without walking the chain.
  Error e(std::move(phrase), cause.kind_);
  e.errno_ = cause.errno_;
  // Copies only the top layer of cause; the layers below it stay shared through its pointer.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

}  // namespace rookvale
