#pragma once
// Runs the vekimg tool as a script would and captures what it says. VEKIMG_PATH is the built
// tool, given by the test target.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/image/temp_dir.h"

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
  const std::string &dir = test_files::temp_dir();
  std::string out = dir + "/vekimg_stdout", err = dir + "/vekimg_stderr";
  std::string cmd = std::string(VEKIMG_PATH) + " " + args + " >" + out + " 2>" + err;
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace vekimg_runner
