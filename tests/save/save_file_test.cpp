// The save file's pieces that need no world: the path table, the directories, the range checks over
// raw records and the write that replaces a file only once the new one is whole.
#include "save/checks.h"
#include "save/files.h"
#include "save/save.h"
#include "world/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir {
  std::string path;
  // mkdtemp writes the chosen name over the X characters, so it needs the writable buffer of t and
  // not a constant string.
  TempDir() {
    std::string t = (fs::temp_directory_path() / "zk_save_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as empty, so comparing it with non-empty bytes fails.
std::vector<uint8_t> read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening the stream truncates an existing file, so no old bytes remain after the new ones.
void write_all(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Drops the file type but keeps the setuid, setgid and sticky bits, so a stray one fails the
// comparison. The -1 for a path that cannot be read matches no mode.
int mode_of(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (int)(st.st_mode & 07777);
}

// Directory order is unspecified, so the names are sorted before they are compared. Hidden names
// are listed too, which lets a leftover temporary file show up.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets or unsets an environment variable for one test, putting the old value back afterwards.
struct EnvVar {
  std::string name;
  // Tells an unset variable from one set to an empty value, which the path rules treat differently
  // for HOME.
  bool had;
  std::string old;
  // The old value is copied before setenv or unsetenv, since either may invalidate the pointer
  // from getenv. A null value means unset.
  EnvVar(const char *n, const char *value) : name(n) {
    const char *o = getenv(n);
    had = o != nullptr;
    if (had) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvVar() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

// ---- The path table ----

TEST(SavePath, TableOfEnvironments) {
  // A null xdg or home stands for an unset variable. The two differ when empty: an empty xdg is
  // passed over, but an empty home is still used and gives a path from the root.
  static const struct {
    const char *name;
    const char *xdg;
    const char *home;
    const char *want;
    bool from_env;
  } cases[] = {
      {"xdg set", "/tmp/x", "/home/u", "/tmp/x/Zandroke2/save.dat", true},
      {"xdg set, no home", "/tmp/x", nullptr, "/tmp/x/Zandroke2/save.dat", true},
      // An empty value counts as unset, as for every XDG base directory: not the root directory.
      {"xdg empty is unset", "", "/home/u", "/home/u/.local/share/Zandroke2/save.dat", true},
      {"xdg empty, no home", "", nullptr, "data2/save.dat", false},
      {"home only", nullptr, "/home/u", "/home/u/.local/share/Zandroke2/save.dat", true},
      {"home empty", nullptr, "", "/.local/share/Zandroke2/save.dat", true},
      {"neither", nullptr, nullptr, "data2/save.dat", false},
  };
  for (const auto &c : cases) {
    // Starts as the opposite of the wanted flag, so a call that never sets it fails.
    bool from_env = !c.from_env;
    EXPECT_EQ(save_path_for(c.xdg, c.home, &from_env), c.want) << c.name;
    EXPECT_EQ(from_env, c.from_env) << c.name;
  }
}

TEST(SavePath, LongValueIsNotTruncated) {
  // 6001 characters, longer than Linux's usual PATH_MAX of 4096, so a fixed buffer of that size
  // would cut the path.
  std::string xdg = "/" + std::string(6000, 'a');
  bool from_env;
  std::string path = save_path_for(xdg.c_str(), nullptr, &from_env);
  EXPECT_EQ(path.size(), xdg.size() + strlen("/Zandroke2/save.dat"));
  EXPECT_EQ(path.substr(0, xdg.size()), xdg);
}

TEST(SavePath, XdgCreatesEveryDirectoryWithMode0700AndIsFixedForTheRun) {
  TempDir tmp;
  // With this mask, directories made with the common mode 0777 would come out as 0755, so the 0700
  // checks below can tell the difference.
  mode_t old_mask = umask(022);
  // Neither a nor b exists yet, so the whole chain has to be made, not just the last directory.
  std::string xdg = tmp.path + "/a/b";
  {
    EnvVar x("XDG_DATA_HOME", xdg.c_str());
    // The resolved path is kept for the whole process, so one left by an earlier test must be
    // dropped before the new environment can count.
    save_forget_path();
    EXPECT_EQ(std::string(save_file_path()), xdg + "/Zandroke2/save.dat");
  }
  EXPECT_EQ(mode_of(tmp.path + "/a"), 0700);
  EXPECT_EQ(mode_of(xdg), 0700);
  EXPECT_EQ(mode_of(xdg + "/Zandroke2"), 0700);
  EXPECT_FALSE(fs::exists(xdg + "/Zandroke2/save.dat"));  // the file itself is not made
  // The environment changed, the path did not.
  {
    EnvVar x("XDG_DATA_HOME", "/elsewhere");
    EXPECT_EQ(std::string(save_file_path()), xdg + "/Zandroke2/save.dat");
  }
  // Otherwise later tests would be given a path inside a directory that tmp is about to remove.
  save_forget_path();
  umask(old_mask);
}

TEST(SavePath, ExistingDirectoriesKeepTheirMode) {
  TempDir tmp;
  fs::create_directory(tmp.path + "/open");
  // chmod ignores the umask, so the directory has exactly 0755 whatever mask the tests run under.
  chmod((tmp.path + "/open").c_str(), 0755);
  // Takes the path of the file, not of its directory, and makes only the missing parents.
  make_save_dirs(tmp.path + "/open/Zandroke2/save.dat");
  EXPECT_EQ(mode_of(tmp.path + "/open"), 0755);
  EXPECT_EQ(mode_of(tmp.path + "/open/Zandroke2"), 0700);
}

TEST(SavePath, HomeCreatesTheDotLocalChain) {
  TempDir tmp;
  {
    // XDG_DATA_HOME wins over HOME when it is set, so it has to be unset for HOME to be used.
    EnvVar x("XDG_DATA_HOME", nullptr);
    EnvVar h("HOME", tmp.path.c_str());
    save_forget_path();
    EXPECT_EQ(std::string(save_file_path()), tmp.path + "/.local/share/Zandroke2/save.dat");
  }
  EXPECT_EQ(mode_of(tmp.path + "/.local"), 0700);
  EXPECT_EQ(mode_of(tmp.path + "/.local/share"), 0700);
  EXPECT_EQ(mode_of(tmp.path + "/.local/share/Zandroke2"), 0700);
  save_forget_path();
}

TEST(SavePath, NeitherSetUsesData2AndCreatesNothing) {
  TempDir tmp;
  fs::path old_cwd = fs::current_path();
  // The fallback path is relative. Working from an empty directory makes the check for data2 below
  // meaningful and keeps it out of the source tree.
  fs::current_path(tmp.path);
  {
    EnvVar x("XDG_DATA_HOME", nullptr);
    EnvVar h("HOME", nullptr);
    save_forget_path();
    EXPECT_STREQ(save_file_path(), "data2/save.dat");
  }
  EXPECT_FALSE(fs::exists(tmp.path + "/data2"));
  // Goes back before the destructor of tmp removes the directory the process is standing in.
  fs::current_path(old_cwd);
  save_forget_path();
}

// ---- Range checks over raw records ----

TEST(SaveCheck, ZeroRecordsAreSound) {
  // A wand checkpoint that was never taken is written as zero bytes and must load again.
  std::vector<uint8_t> state(STATE_RECORD_SIZE, 0), undo(UNDO_RECORD_SIZE, 0);
  // The checks return null for a sound record and a message for a bad one.
  EXPECT_EQ(check_state_record(state.data()), nullptr);
  EXPECT_EQ(check_undo_record(undo.data()), nullptr);
}

// Each row changes one byte of a record of zeros, which the test above shows to be sound, so the
// verdict can only come from that byte. Most limits are tried from both sides, such as column 23
// and 24.
TEST(SaveCheck, StateRecordFields) {
  static const struct {
    const char *name;
    // The sections follow one another, so STATE_OBJECTS - 1 is the last terrain cell and
    // STATE_PROGRESS - 1 the last object.
    size_t offset;
    // An object's kind is in its low three bits: 0xFE is kind 6 with every other bit set and
    // passes, while 0xFF is kind 7 and fails.
    uint8_t value;
    const char *want;  // null: still sound
  } cases[] = {
      {"terrain 19 is the last code", STATE_TERRAIN, 19, nullptr},
      {"terrain 20 first cell", STATE_TERRAIN, 20, SAVE_BAD_TERRAIN_CODE},
      {"terrain 255 last cell", STATE_OBJECTS - 1, 255, SAVE_BAD_TERRAIN_CODE},
      {"kind 6 crawler", STATE_OBJECTS, 6, nullptr},
      {"kind 6 with every other bit", STATE_OBJECTS, 0xFE, nullptr},
      {"kind 7 first object", STATE_OBJECTS, 7, SAVE_BAD_OBJECT_KIND},
      {"kind 7 with colour bits, last object", STATE_PROGRESS - 1, 0xFF, SAVE_BAD_OBJECT_KIND},
      {"saved_x 23", STATE_PROGRESS + PROGRESS_SAVED_X, 23, nullptr},
      {"saved_x 24", STATE_PROGRESS + PROGRESS_SAVED_X, 24, SAVE_BAD_SAVED_COLUMN},
      {"saved_y 23", STATE_PROGRESS + PROGRESS_SAVED_Y, 23, nullptr},
      {"saved_y 200", STATE_PROGRESS + PROGRESS_SAVED_Y, 200, SAVE_BAD_SAVED_ROW},
      {"saved_plane 1", STATE_PROGRESS + PROGRESS_SAVED_PLANE, 1, nullptr},
      {"saved_plane 2", STATE_PROGRESS + PROGRESS_SAVED_PLANE, 2, SAVE_BAD_SAVED_PLANE},
      {"reserved bytes are not checked", STATE_PROGRESS + PROGRESS_RESERVED_A, 0xFF, nullptr},
      {"fed_count -1", STATE_PROGRESS + PROGRESS_FED_COUNT, 0xFF, nullptr},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> rec(STATE_RECORD_SIZE, 0);
    rec[c.offset] = c.value;
    // On the null path the message below streams got only after a failure, when it cannot be null.
    const char *got = check_state_record(rec.data());
    if (c.want)
      EXPECT_STREQ(got, c.want) << c.name;
    else
      EXPECT_EQ(got, nullptr) << c.name << ": have " << got;
  }
}

TEST(SaveCheck, UndoRecordFields) {
  static const struct {
    const char *name;
    size_t offset;
    uint8_t value;
    const char *want;
  } cases[] = {
      {"link bytes carry nothing", UNDO_LINK, 0xFF, nullptr},
      {"saved_x 24", UNDO_PROGRESS + PROGRESS_SAVED_X, 24, SAVE_BAD_SAVED_COLUMN},
      {"saved_y 24", UNDO_PROGRESS + PROGRESS_SAVED_Y, 24, SAVE_BAD_SAVED_ROW},
      {"saved_plane 2", UNDO_PROGRESS + PROGRESS_SAVED_PLANE, 2, SAVE_BAD_SAVED_PLANE},
      {"room column 3", UNDO_ROOM_X, 3, nullptr},
      {"room column 4", UNDO_ROOM_X, 4, SAVE_BAD_ROOM_COLUMN},
      {"room row 3", UNDO_ROOM_Y, 3, nullptr},
      {"room row 4", UNDO_ROOM_Y, 4, SAVE_BAD_ROOM_ROW},
      {"plane 1", UNDO_PLANE, 1, nullptr},
      {"plane 2", UNDO_PLANE, 2, SAVE_BAD_ROOM_PLANE},
      {"door bits 6 and 7 are never read", UNDO_DOORS, 0xFF, nullptr},
      {"row band kind 7", UNDO_ROW_BAND, 7, SAVE_BAD_OBJECT_KIND},
      {"column band kind 7, last byte", UNDO_FILLER - 1, 0x47, SAVE_BAD_OBJECT_KIND},
      {"filler carries nothing", UNDO_FILLER, 0xFF, nullptr},
      {"filler carries nothing, last", UNDO_RECORD_SIZE - 1, 0xFF, nullptr},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> rec(UNDO_RECORD_SIZE, 0);
    // Both bands carry the feeding room's crawler, so moving the record onto row 3 or column 2 of
    // plane 0 stays sound.
    rec[UNDO_ROW_BAND + FEEDING_ROOM_X * ROOM_SIZE] = OBJ_CRAWLER;
    // The rooms of the column band are stacked, so each takes ROOM_SIZE rows of ROOM_SIZE cells.
    // In the row band they stand side by side, so there the next room starts only ROOM_SIZE bytes
    // on.
    rec[UNDO_COLUMN_BAND + FEEDING_ROOM_Y * ROOM_SIZE * ROOM_SIZE] = OBJ_CRAWLER;
    // Written after the crawlers, so the byte under test stands even if it falls on one of them.
    rec[c.offset] = c.value;
    const char *got = check_undo_record(rec.data());
    if (c.want)
      EXPECT_STREQ(got, c.want) << c.name;
    else
      EXPECT_EQ(got, nullptr) << c.name << ": have " << got;
  }
}

// The checks compare against the built-in map, built on first use; building it must leave the live
// world alone. A fresh process (threadsafe style re-runs the binary) makes this the first use.
void first_check_then_exit() {
  memset(terrain, TERRAIN_WALL, sizeof terrain);
  memset(objects, OBJ_BREAKABLE | 0xe0, sizeof objects);
  // Player values chosen to be recognised again below, as the map's cells are; a build of the map
  // that wrote over them would show.
  player_x = 1, player_y = 2, player_plane = 1, player_facing = DIR_LEFT;
  std::vector<uint8_t> state(STATE_RECORD_SIZE, 0);
  // The verdict does not matter here. The call is made for its side effect of building the map.
  check_state_rules(state.data());
  bool same = player_x == 1 && player_y == 2 && player_plane == 1 && player_facing == DIR_LEFT;
  for (int p = 0; p < PLANE_COUNT; p++)
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++)
        same =
            same && terrain[p][y][x] == TERRAIN_WALL && objects[p][y][x] == (OBJ_BREAKABLE | 0xe0);
  // The caller runs this in a child process and cannot see its memory, so the result travels as
  // the exit status.
  exit(same ? 0 : 1);
}

TEST(SaveCheckDeathTest, TheFirstCheckLeavesTheWorldAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_check_then_exit(), testing::ExitedWithCode(0), "");
}

// ---- Replacing a file ----

TEST(SaveWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir tmp;
  std::string path = tmp.path + "/save.dat";
  write_all(path, {1, 2, 3});
  std::vector<uint8_t> bytes(5000);
  // The pattern repeats only every 256 bytes, since 7 and 256 share no factor, so most lost or
  // shifted blocks would show. The new content is also far longer than the old three bytes.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(i * 7);
  std::string error;
  ASSERT_TRUE(write_file_replacing(path, bytes.data(), bytes.size(), &error)) << error;
  EXPECT_EQ(read_all(path), bytes);
  // The directory must hold the save alone, so a temporary file left after success fails here.
  EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"save.dat"});
}

// The wanted modes are 0666 with the mask's bits removed: 022 leaves 0644 and 077 leaves 0600. All
// rounds write the same path, so from the second on they also show that the mode of the replaced
// file is not carried over.
TEST(SaveWrite, FileModeFollowsTheUmask) {
  TempDir tmp;
  std::string path = tmp.path + "/save.dat";
  uint8_t byte = 1;
  std::string error;
  static const struct {
    mode_t mask;
    int want;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const auto &c : cases) {
    mode_t old_mask = umask(c.mask);
    ASSERT_TRUE(write_file_replacing(path, &byte, 1, &error)) << error;
    // Put back at once, because the umask belongs to the whole process.
    umask(old_mask);
    EXPECT_EQ(mode_of(path), c.want) << "umask " << c.mask;
  }
}

TEST(SaveWrite, DirectoryInPlaceOfTheFile) {
  TempDir tmp;
  std::string path = tmp.path + "/save.dat";
  fs::create_directory(path);
  // A file inside makes the directory non-empty and shows that the failed save deleted nothing.
  write_all(path + "/keep", {9});
  std::vector<uint8_t> bytes(100, 1);
  std::string error;
  EXPECT_FALSE(write_file_replacing(path, bytes.data(), bytes.size(), &error));
  // This wording ties the failure to the final replacing step, by which time a temporary file has
  // been written; the last check wants it gone.
  EXPECT_NE(error.find("cannot replace it"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(read_all(path + "/keep"), std::vector<uint8_t>{9});
  EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"save.dat"});
}

// The writer does not make directories. It has to fail at creating its temporary file, and the
// missing directory must still be missing afterwards.
TEST(SaveWrite, MissingDirectory) {
  TempDir tmp;
  std::vector<uint8_t> bytes(10, 1);
  std::string error;
  EXPECT_FALSE(
      write_file_replacing(tmp.path + "/none/save.dat", bytes.data(), bytes.size(), &error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;
  EXPECT_TRUE(names_in(tmp.path).empty());
}

// A full disk, made real with the file size limit, which binds root too: the write of the new file
// fails part way and the old file must survive whole.
struct FileSizeLimit {
  // Keeps both the soft and the hard limit for the destructor.
  rlimit old;
  void (*old_handler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    old_handler = signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of killing the process
    rlimit lim = old;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, but could not raise a lowered hard limit.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit is restored before the handler, so the signal's default action, which ends the
  // process, is never in force under the small limit.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
  }
};

TEST(SaveWrite, FailingWriteKeepsThePreviousFile) {
  TempDir tmp;
  std::string path = tmp.path + "/save.dat";
  std::vector<uint8_t> previous(3000, 0xAB);
  // Written before the limit applies; its 3000 bytes would fit under 4096 anyway.
  write_all(path, previous);
  // The new content has to be longer than the 4096 bytes allowed below, or the write would succeed
  // and the test would show nothing.
  std::vector<uint8_t> bytes(save_record_at(4), 0x11);
  std::string error;
  bool ok;
  {
    // The limit covers the whole process, so it is confined to this block. It is lifted before the
    // checks, whose own output could otherwise run into it when sent to a file.
    FileSizeLimit limit(4096);
    ok = write_file_replacing(path, bytes.data(), bytes.size(), &error);
  }
  EXPECT_FALSE(ok);
  // Shows that the failure came from writing the data and not from creating or renaming the file.
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(read_all(path), previous);
  EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"save.dat"});
}
