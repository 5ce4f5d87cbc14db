// Running a command-line tool as a user runs it, through the POSIX shell, with
// its exit code and both output streams caught.
#ifndef FNN_TESTS_SUPPORT_TOOL_RUN_HPP_
#define FNN_TESTS_SUPPORT_TOOL_RUN_HPP_

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace fnn_test {

struct ToolRun {
  int code;         // exit code (-1 when the tool did not exit normally)
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs command (shell words) with standard output and error sent to the files
// stdout and stderr of folder dir, and standard input from input_file when one is
// given.
inline ToolRun RunTool(const TempDir& dir, const std::string& command, const std::string& input_file = "") {
  const std::string out = dir.File("stdout"), err = dir.File("stderr");
  std::string line = command + " >'" + out + "' 2>'" + err + "'";
  if (!input_file.empty()) line += " <'" + input_file + "'";
  const int raw = std::system(line.c_str());
  ToolRun r;
  r.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Text(ReadFile(out));
  r.err = Text(ReadFile(err));
  return r;
}

}  // namespace fnn_test

#endif  // FNN_TESTS_SUPPORT_TOOL_RUN_HPP_
