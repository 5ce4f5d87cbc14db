// Reasons handed back instead of logged.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "model/reason_internal.hpp"

namespace fnn::detail {

// Formats twice: the first pass only measures. It uses up args, so the second pass needs the copy
// taken beforehand.
void FormatReason(std::string* reason, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    // When formatting fails, the raw format text serves as the reason.
    reason->assign(format);
  } else {
    // One extra byte holds the terminator vsnprintf writes; the resize below drops it. Building
    // the text apart from *reason lets an argument point into the old reason.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(n));
    reason->swap(text);
  }
  while (!reason->empty() && reason->back() == '\n') reason->pop_back();
}

}  // namespace fnn::detail
