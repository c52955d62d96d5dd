// Where the game looks for its pictures, and in which order.
#include "render/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> dirs(const std::vector<data_place> &places) {
  std::vector<std::string> out;
  for (const data_place &p : places) out.push_back(p.dir);
  return out;
}

TEST(DataPlaces, OrderAndInstalledDirectory) {
  struct Case {
    const char *env;
    const char *exe;
    const char *from_bin;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // The override is the only place, whatever else there is.
      {"/games/zk", "/usr/bin/zandroke2", "../share/zandroke2/data2", {"/games/zk"}},
      // Unset and empty mean the same: working directory first, then beside the executable.
      {nullptr,
       "/usr/bin/zandroke2",
       "../share/zandroke2/data2",
       {"data2", "/usr/share/zandroke2/data2"}},
      {"",
       "/opt/zk/bin/zandroke2",
       "../share/zandroke2/data2",
       {"data2", "/opt/zk/share/zandroke2/data2"}},
      // Deeper layouts and dots resolve by name.
      {nullptr,
       "/opt/zk/games/bin/zandroke2",
       "./../../share/./zk/data2",
       {"data2", "/opt/zk/share/zk/data2"}},
      // Going up past the root stays at the root.
      {nullptr, "/zandroke2", "../../share/zandroke2/data2", {"data2", "/share/zandroke2/data2"}},
      // An absolute data directory is taken as it is.
      {nullptr, "/opt/zk/bin/zandroke2", "/srv/zk/data2", {"data2", "/srv/zk/data2"}},
      // An unknown or relative executable path leaves the installed place out.
      {nullptr, "", "../share/zandroke2/data2", {"data2"}},
      {nullptr, "zandroke2", "../share/zandroke2/data2", {"data2"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dirs(data_places(c.env, c.exe, c.from_bin)), c.want)
        << (c.env ? c.env : "(unset)") << " " << c.exe << " " << c.from_bin;
  }
}

TEST(DataPlaces, FailureNamesEveryPlace) {
  auto places = data_places(nullptr, "/opt/zk/bin/zandroke2", "../share/zandroke2/data2");
  EXPECT_EQ(data_places_failure(places, "sprites.png"),
            "cannot find sprites.png; looked in data2 (working directory), "
            "/opt/zk/share/zandroke2/data2 (installed)");
  EXPECT_EQ(data_places_failure(data_places("/nowhere", "/usr/bin/x", "../share"), "sprites.png"),
            "cannot find sprites.png; looked in /nowhere (ZANDROKE2_DATA)");
}

class FindPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk_data_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf " + root).c_str())); }
  std::string make_dir(const std::string &name) {
    std::string dir = root + "/" + name;
    EXPECT_EQ(0, mkdir(dir.c_str(), 0700));
    return dir;
  }
  void make_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::string root;
};

TEST_F(FindPlace, FirstPlaceHoldingTheFileWins) {
  std::string empty = make_dir("empty"), odd = make_dir("odd"), first = make_dir("first"),
              second = make_dir("second");
  // A directory of the file's name is no file.
  ASSERT_EQ(0, mkdir((odd + "/sprites.png").c_str(), 0700));
  make_file(first + "/sprites.png");
  make_file(second + "/sprites.png");
  std::vector<data_place> places = {
      {root + "/missing", "a"}, {empty, "b"}, {odd, "c"}, {first, "d"}, {second, "e"}};
  const data_place *found = find_data_place(places, "sprites.png");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->dir, first);
  EXPECT_EQ(find_data_place(places, "title.png"), nullptr);
  places.resize(3);
  EXPECT_EQ(find_data_place(places, "sprites.png"), nullptr);
}

TEST_F(FindPlace, ProcessLooksInTheWorkingDirectoryBeforeTheInstalledOne) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string work = make_dir("work");
  ASSERT_EQ(0, chdir(work.c_str()));
  unsetenv("ZANDROKE2_DATA");
  std::string failure;
  EXPECT_EQ(game_data_dir("sprites.png", &failure), "");
  // The test binary is not installed: nothing beside it, both places are named.
  EXPECT_EQ(failure.rfind("cannot find sprites.png; looked in data2 (working directory), /", 0), 0u)
      << failure;
  EXPECT_NE(failure.find("/share/zandroke2/data2 (installed)"), std::string::npos) << failure;
  make_dir("work/data2");
  make_file(work + "/data2/sprites.png");
  failure.clear();
  EXPECT_EQ(game_data_dir("sprites.png", &failure), "data2");
  EXPECT_EQ(failure, "");
  std::string other = make_dir("other");
  setenv("ZANDROKE2_DATA", other.c_str(), 1);
  EXPECT_EQ(game_data_dir("sprites.png", &failure), "");
  EXPECT_EQ(failure, "cannot find sprites.png; looked in " + other + " (ZANDROKE2_DATA)");
  make_file(other + "/sprites.png");
  EXPECT_EQ(game_data_dir("sprites.png", &failure), other);
  unsetenv("ZANDROKE2_DATA");
  ASSERT_EQ(0, chdir(cwd));
}

}  // namespace
