#pragma once
// A temporary data directory for one test: XDG_DATA_HOME points into it and the save path is
// resolved afresh, so every test reads and writes its own save file.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "save/checks.h"
#include "save/files.h"
#include "save/save.h"

struct SaveDir {
  std::string root;  // the temporary XDG_DATA_HOME
  std::string dir;   // root + "/Zandroke2"
  std::string file;  // the save file
  std::string old_xdg;
  bool had_xdg;

  SaveDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zk_save_XXXXXX").string();
    root = mkdtemp(t.data());
    const char *o = getenv("XDG_DATA_HOME");
    had_xdg = o != nullptr;
    if (had_xdg) old_xdg = o;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    save_forget_path();
    file = save_file_path();
    dir = root + "/Zandroke2";
  }
  ~SaveDir() {
    if (had_xdg)
      setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    save_forget_path();
    std::filesystem::remove_all(root);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (auto &e : std::filesystem::directory_iterator(dir))
      n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Captures standard error around one call; returns what was written.
template <typename F>
std::string stderr_of(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

inline int lines_in(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }
