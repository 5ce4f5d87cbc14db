// Test seam of the table reader.
#ifndef FNN_TRAIN_TABLE_INTERNAL_HPP_
#define FNN_TRAIN_TABLE_INTERNAL_HPP_

#include <cstdint>
#include <cstdio>
#include <string>

#include <fnn/table.hpp>

namespace fnn {

// ReadTable with the first line of the text numbered first_line (ReadTable: 1),
// so that line numbers past 2^31 can be reached without reading 2^31 lines.
Table TEST_ReadTableFromLine(std::FILE* stream, const std::string& name, std::int64_t first_line);

}  // namespace fnn

#endif  // FNN_TRAIN_TABLE_INTERNAL_HPP_
