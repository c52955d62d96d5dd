// A folder of this test process's own for the files the image tests write. ctest runs the cases
// side by side, each in a process of its own, and two checkouts may run their suites at once: fixed
// names in the shared temporary folder would be written and read by several processes together.
#ifndef TESTS_IMAGE_TEMP_DIR_H
#define TESTS_IMAGE_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_files {

// Made under the test temporary folder on first use and removed, with what it holds, when the
// process that made it exits (a forked child exiting leaves it alone).
class private_dir {
 public:
  private_dir() : owner_(getpid()) {
    std::string templ = ::testing::TempDir() + "/vek_image_test.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror(templ.c_str());
      std::abort();
    }
    path_ = templ;
  }
  ~private_dir() {
    std::error_code ignored;
    if (getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }
  private_dir(const private_dir &) = delete;
  private_dir &operator=(const private_dir &) = delete;
  const std::string &path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

inline const std::string &temp_dir() {
  static const private_dir dir;
  return dir.path();
}

// Writes the bytes as the file name in temp_dir(); returns its path.
inline std::string write_temp(const std::string &name, const std::vector<uint8_t> &b) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
  return path;
}

}  // namespace test_files

#endif
