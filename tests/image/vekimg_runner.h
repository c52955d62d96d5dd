#pragma once
// Runs the vekimg tool as a script would and captures what it says. VEKIMG_PATH is the built
// tool, given by the test target.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace vekimg_runner {

struct run_result {
  int exit_code;
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// args go through the shell as they stand.
inline run_result run_vekimg(const std::string &args) {
  std::string dir = ::testing::TempDir();
  // ctest runs the cases side by side: each process keeps its own captures.
  const std::string pid = std::to_string(getpid());
  std::string out = dir + "/vekimg_stdout." + pid, err = dir + "/vekimg_stderr." + pid;
  std::string cmd = std::string(VEKIMG_PATH) + " " + args + " >" + out + " 2>" + err;
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace vekimg_runner
