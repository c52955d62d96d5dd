// The settings file: where it lives, how its lines are read (the damaged ones included), what a
// rewrite keeps, and the file itself (refused without blocking, written beside and renamed over).
#include "save/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char *const kNames[] = {"fullscreen", "mute", "beam_patterns"};
constexpr int kCount = 3;

TEST(SettingsPath, FromTheEnvironment) {
  static const struct {
    const char *xdg, *home, *want;
  } cases[] = {
      {"/tmp/c", "/home/u", "/tmp/c/Zandroke2/settings"},
      {"/tmp/c", nullptr, "/tmp/c/Zandroke2/settings"},
      {"", "/home/u", "/home/u/.config/Zandroke2/settings"},  // empty counts as unset
      {nullptr, "/home/u", "/home/u/.config/Zandroke2/settings"},
      {nullptr, nullptr, ""},  // nowhere to keep them
      {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(settings_path_for(c.xdg, c.home), c.want)
        << "XDG_CONFIG_HOME " << (c.xdg ? c.xdg : "(unset)") << ", HOME "
        << (c.home ? c.home : "(unset)");
  }
}

// Each text read over the defaults {0, 0, 1}: the values it leaves, the lines it keeps, how many
// lines it damages and how the first one is described.
TEST(SettingsText, Lines) {
  static const struct {
    const char *name;
    std::string text;
    int want[kCount];
    const char *want_kept;  // the kept lines joined by '|'
    int want_damaged;
    const char *want_first;
  } cases[] = {
      {"empty", "", {0, 0, 1}, "", 0, ""},
      {"all three", "fullscreen=1\nmute=1\nbeam_patterns=0\n", {1, 1, 0}, "", 0, ""},
      {"no newline at the end", "mute=1", {0, 1, 1}, "", 0, ""},
      {"spaces and CRLF", "  fullscreen = 1 \r\nmute=1\r\n", {1, 1, 1}, "", 0, ""},
      {"the last line wins", "mute=1\nmute=0\n", {0, 0, 1}, "", 0, ""},
      {"unknown names are kept as they are",
       "volume=7\nfullscreen=1\n# mine\n language = fr\n",
       {1, 0, 1},
       "volume=7|# mine| language = fr",
       0,
       ""},
      {"blank lines go", "\n\n  \nmute=1\n\n", {0, 1, 1}, "", 0, ""},
      {"a value that is not 0 or 1",
       "fullscreen=yes\nmute=1\n",
       {0, 1, 1},
       "",
       1,
       "line 1 \"fullscreen=yes\": the value is not 0 or 1"},
      {"an empty value", "mute=\n", {0, 0, 1}, "", 1, "line 1 \"mute=\": the value is not 0 or 1"},
      {"a value of 2",
       "beam_patterns=2\n",
       {0, 0, 1},
       "",
       1,
       "line 1 \"beam_patterns=2\": the value is not 0 or 1"},
      {"no =",
       "mute=1\ngarbage\nfullscreen\n",
       {0, 1, 1},
       "",
       2,
       "line 2 \"garbage\": not a name=value line"},
      {"no name", "=1\n", {0, 0, 1}, "", 1, "line 1 \"=1\": no name before the ="},
      {"names are exact", "Mute=1\nmute_=1\n", {0, 0, 1}, "Mute=1|mute_=1", 0, ""},
      {"a zero byte", std::string("mute=1\n\0\n", 9), {0, 0, 1}, "", 1, "not a text file"},
      {"too large",
       "mute=1\n" + std::string(SETTINGS_MAX_BYTES, '#'),
       {0, 0, 1},
       "",
       1,
       "larger than 65536 bytes"},
  };
  for (const auto &c : cases) {
    int values[kCount] = {0, 0, 1};
    settings_reading r = parse_settings(c.text, kNames, values, kCount);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(values[i], c.want[i]) << c.name << ": " << kNames[i];
    std::string kept;
    for (const std::string &line : r.kept) kept += (kept.empty() ? "" : "|") + line;
    EXPECT_EQ(kept, c.want_kept) << c.name;
    EXPECT_EQ(r.damaged_lines, c.want_damaged) << c.name;
    EXPECT_EQ(r.first_damage, c.want_first) << c.name;
  }
}

TEST(SettingsText, RewriteKeepsUnknownLinesAndDropsDamagedOnes) {
  int values[kCount] = {0, 0, 1};
  settings_reading r =
      parse_settings("volume=7\nmute=maybe\n# a comment\nfullscreen=1\n", kNames, values, kCount);
  values[1] = 1;  // the player mutes
  EXPECT_EQ(format_settings(kNames, values, kCount, r.kept),
            "fullscreen=1\nmute=1\nbeam_patterns=1\nvolume=7\n# a comment\n");
  // What was written reads back to the same values and keeps the same lines.
  int again[kCount] = {0, 0, 0};
  settings_reading back =
      parse_settings(format_settings(kNames, values, kCount, r.kept), kNames, again, kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(again[i], values[i]) << kNames[i];
  EXPECT_EQ(back.kept, r.kept);
  EXPECT_EQ(back.damaged_lines, 0);
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "zk_settings_XXXXXX").string();
    root_ = mkdtemp(t.data());
    path_ = settings_path_for(root_.c_str(), nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_, path_;
};

TEST_F(SettingsFile, WrittenThenReadBack) {
  std::string text, reason, error;
  EXPECT_EQ(read_settings_file(path_, &text, &reason), SETTINGS_MISSING);
  // The folder is made on the way, private to the user.
  ASSERT_TRUE(write_settings_file(path_, "mute=1\n", &error)) << error;
  struct stat st;
  ASSERT_EQ(stat((root_ + "/Zandroke2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(read_settings_file(path_, &text, &reason), SETTINGS_READ) << reason;
  EXPECT_EQ(text, "mute=1\n");
  // Renamed over: the old file is replaced whole, and no temporary file is left beside it.
  ASSERT_TRUE(write_settings_file(path_, "mute=0\n", &error)) << error;
  ASSERT_EQ(read_settings_file(path_, &text, &reason), SETTINGS_READ);
  EXPECT_EQ(text, "mute=0\n");
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(root_ + "/Zandroke2")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsFile, ThingsThatAreNoFileAreRefusedWithoutBlocking) {
  std::filesystem::create_directories(root_ + "/Zandroke2");
  std::string text, reason;
  // A directory where the file should be.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(read_settings_file(path_, &text, &reason), SETTINGS_UNREADABLE);
  EXPECT_EQ(reason, "not a regular file");
  rmdir(path_.c_str());
  // A FIFO nobody writes into: a blocking open would hold the start for ever.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(read_settings_file(path_, &text, &reason), SETTINGS_UNREADABLE);
  unlink(path_.c_str());
  // No path at all: nowhere to read, nothing written, no failure.
  std::string error;
  EXPECT_EQ(read_settings_file("", &text, &reason), SETTINGS_MISSING);
  EXPECT_TRUE(write_settings_file("", "mute=1\n", &error));
}

TEST_F(SettingsFile, ALinkIsFollowedAndKept) {
  std::filesystem::create_directories(root_ + "/Zandroke2");
  const std::string real = root_ + "/elsewhere";
  ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
  std::string error, text, reason;
  ASSERT_TRUE(write_settings_file(path_, "mute=1\n", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  std::ifstream in(real);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "mute=1");
}

}  // namespace
