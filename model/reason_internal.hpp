// A failure's reason, logged or handed back: the loaders and the save report each
// failure either through the message log at level 3 (as the C entry points and the
// forms without a reason argument always have) or, when the caller asked for the
// reason, into its string and not to the log.
#ifndef FNN_MODEL_REASON_INTERNAL_HPP_
#define FNN_MODEL_REASON_INTERNAL_HPP_

#include <string>

#include <fnn/diag.hpp>

namespace fnn::detail {

// Formats a message into *reason: the whole text, without its final newline.
void FormatReason(std::string* reason, const char* format, ...) FNN_PRINTF_LIKE(2, 3);

}  // namespace fnn::detail

// A macro, so that the format stays a literal both paths check.
#define FNN_REPORT(reason, ...)                         \
  do {                                                  \
    if ((reason) == nullptr) {                          \
      ::fnn::MsgPrint(3, __VA_ARGS__);                  \
    } else {                                            \
      ::fnn::detail::FormatReason(reason, __VA_ARGS__); \
    }                                                   \
  } while (false)

// The same for a text without arguments, logged through MsgError.
#define FNN_REPORT_TEXT(reason, text)                  \
  do {                                                 \
    if ((reason) == nullptr) {                         \
      ::fnn::MsgError(text);                           \
    } else {                                           \
      ::fnn::detail::FormatReason(reason, "%s", text); \
    }                                                  \
  } while (false)

#endif  // FNN_MODEL_REASON_INTERNAL_HPP_
