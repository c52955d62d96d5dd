/*
 * Works out which directory the pictures are read from. game_data_dir builds an ordered list of
 * candidates, probes each for the wanted file, and returns the first hit or an error text made
 * from the same list. Only game_data_dir consults the environment and the running executable; the
 * steps it calls take these as arguments.
 */
#include "render/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Set by the build from the install layout; this is the default layout's answer.
#ifndef ZK_DATA_FROM_BIN
#define ZK_DATA_FROM_BIN "../share/zandroke2/data2"
#endif

namespace {

// Joins a relative path onto an absolute directory, resolving "." and ".." by name. The executable's
// path from /proc has its links resolved already, so going up by name is going up for real.
std::string join_path(const std::string &base, const std::string &rel) {
  if (!rel.empty() && rel[0] == '/') return rel;
  // For example, "/opt/g/bin" with "../share/zandroke2/data2" drops "bin" and gives
  // "/opt/g/share/zandroke2/data2".
  std::vector<std::string> parts;
  std::string all = base + "/" + rel;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('/', start);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(start, end - start);
    if (part == "..") {
      // At the root, ".." has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string self_exe_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink cuts a long path silently, so a result filling all 4095 bytes counts as unknown.
  if (n <= 0 || n >= (ssize_t)sizeof buf - 1) return "";
  return std::string(buf, (size_t)n);
}

}  // namespace

std::vector<data_place> data_places(const char *env_dir, const std::string &exe_path,
                                    const char *from_bin) {
  // No fallback follows, so a wrong override fails instead of quietly using other pictures.
  if (env_dir && *env_dir) return {{env_dir, std::string(env_dir) + " (ZANDROKE2_DATA)"}};
  std::vector<data_place> places = {{"data2", "data2 (working directory)"}};
  size_t slash = exe_path.rfind('/');
  if (!exe_path.empty() && exe_path[0] == '/' && slash != std::string::npos) {
    std::string installed = join_path(exe_path.substr(0, slash), from_bin);
    places.push_back({installed, installed + " (installed)"});
  }
  return places;
}

// The result points into places, which must outlive it unchanged.
const data_place *find_data_place(const std::vector<data_place> &places, const char *file_name) {
  for (const data_place &place : places) {
    struct stat st;
    std::string path = place.dir + "/" + file_name;
    // stat follows links, so a link to a regular file counts.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return &place;
  }
  return nullptr;
}

std::string data_places_failure(const std::vector<data_place> &places, const char *file_name) {
  std::string text = std::string("cannot find ") + file_name + "; looked in ";
  for (size_t i = 0; i < places.size(); i++) text += (i ? ", " : "") + places[i].label;
  return text;
}

std::string game_data_dir(const char *file_name, std::string *failure) {
  std::vector<data_place> places =
      data_places(std::getenv("ZANDROKE2_DATA"), self_exe_path(), ZK_DATA_FROM_BIN);
  if (const data_place *found = find_data_place(places, file_name)) return found->dir;
  *failure = data_places_failure(places, file_name);
  return "";
}
