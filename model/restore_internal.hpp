// The loaders with a reason: RestoreFNNFromFile and RestoreFNNFromMem are these
// with a null reason (every failure logged at level 3); with a reason string, a
// failure's message goes into it instead of the log.
#ifndef FNN_MODEL_RESTORE_INTERNAL_HPP_
#define FNN_MODEL_RESTORE_INTERNAL_HPP_

#include <string>

#include <fnn/model.hpp>

namespace fnn {

[[nodiscard]] Base_FNN* RestoreFromFile(const char* path, std::string* why_not);
[[nodiscard]] Base_FNN* RestoreFromMem(int size, const void* blob, std::string* why_not);

}  // namespace fnn

#endif  // FNN_MODEL_RESTORE_INTERNAL_HPP_
