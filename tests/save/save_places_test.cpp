// The odd places a save path can lead to: things that cannot be read, links, leftovers of
// interrupted saves, a file size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game/shell.h"
#include "save/save.h"
#include "save_fixture.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/world.h"

namespace fs = std::filesystem;

namespace {

void fresh_start() {
  reset_game_globals();
  new_game();
}

bool is_fifo(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A pid that no process has: a child that has been waited for.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

// Whatever exists at the save path but cannot be read is moved aside, whole and unchanged; the game
// starts new and its next save goes to the path.
TEST(SavePlaces, UnreadableThingsAreMovedAside) {
  static const char *const kinds[] = {"fifo", "directory", "link loop"};
  for (const char *kind : kinds) {
    SCOPED_TRACE(kind);
    SaveDir d;
    std::string k = kind;
    if (k == "fifo") {
      ASSERT_EQ(mkfifo(d.file.c_str(), 0600), 0);
    } else if (k == "directory") {
      fs::create_directories(d.file + "/inside");
    } else {
      fs::create_symlink("save.dat", d.file);
    }
    fresh_start();
    auto t0 = std::chrono::steady_clock::now();
    std::string err = stderr_of(load_saved_game);  // a FIFO must not hold it
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(lines_in(err), 1) << err;
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_NE(err.find(d.file + ".bad"), std::string::npos) << err;
    EXPECT_EQ(game_in_progress, 0);
    EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat.bad"});
    if (k == "fifo") {
      EXPECT_TRUE(is_fifo(d.file + ".bad"));
    } else if (k == "directory") {
      EXPECT_TRUE(fs::is_directory(d.file + ".bad/inside"));
    } else {
      EXPECT_TRUE(fs::is_symlink(d.file + ".bad"));
    }
    game_in_progress = 1;
    EXPECT_TRUE(try_save_game(nullptr));
    EXPECT_EQ(fs::file_size(d.file), 2u * STATE_RECORD_SIZE);
  }
}

// When it cannot even be moved (every ".bad" name is taken), it is left alone and never replaced;
// once the player removes it, saving works again.
TEST(SavePlaces, WhatCannotBeMovedIsNeverReplaced) {
  SaveDir d;
  ASSERT_EQ(mkfifo(d.file.c_str(), 0600), 0);
  for (int i = 0; i < 1000; i++)
    write_file(i == 0 ? d.file + ".bad" : d.file + "." + std::to_string(i) + ".bad", {});
  fresh_start();
  std::string err = stderr_of(load_saved_game);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_NE(err.find("left alone"), std::string::npos) << err;
  game_in_progress = 1;
  std::string why;
  bool ok = true;
  err = stderr_of([&] { ok = try_save_game(&why); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_NE(why.find(d.file), std::string::npos) << why;
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
  EXPECT_TRUE(is_fifo(d.file));
  unlink(d.file.c_str());
  EXPECT_TRUE(try_save_game(nullptr));
  EXPECT_EQ(fs::file_size(d.file), 2u * STATE_RECORD_SIZE);
}

// A save that is a link (here relative, into another directory) is read through it, and saving
// replaces the file it leads to; the link stays a link and nothing is left beside either.
TEST(SavePlaces, SavingThroughALinkReplacesItsTarget) {
  SaveDir d;
  fs::create_directories(d.root + "/synced");
  const std::string target = d.root + "/synced/real.dat";
  fs::create_symlink("../synced/real.dat", d.file);
  fresh_start();
  game_in_progress = 1;
  player_x = 13;
  ASSERT_TRUE(try_save_game(nullptr));  // a dangling link: the target is made
  EXPECT_TRUE(fs::is_symlink(d.file));
  ASSERT_EQ(fs::file_size(target), 2u * STATE_RECORD_SIZE);
  fresh_start();
  EXPECT_EQ(stderr_of(load_saved_game), "");
  EXPECT_EQ(player_x, 13);
  player_x = 14;
  ASSERT_TRUE(try_save_game(nullptr));
  EXPECT_TRUE(fs::is_symlink(d.file));
  EXPECT_EQ(read_file(target)[STATE_PROGRESS + PROGRESS_SAVED_X], 14);
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
  std::vector<std::string> synced;
  for (auto &e : fs::directory_iterator(d.root + "/synced"))
    synced.push_back(e.path().filename().string());
  EXPECT_EQ(synced, std::vector<std::string>{"real.dat"});
}

// Damage found through a link is kept beside the file the link leads to.
TEST(SavePlaces, DamageBehindALinkIsKeptBesideTheTarget) {
  SaveDir d;
  fs::create_directories(d.root + "/synced");
  const std::string target = d.root + "/synced/real.dat";
  fs::create_symlink(target, d.file);
  fresh_start();
  game_in_progress = 1;
  ASSERT_TRUE(try_save_game(nullptr));
  std::vector<uint8_t> f = read_file(target);
  f.resize(f.size() - 10);  // inside the checkpoint
  write_file(target, f);
  fresh_start();
  std::string err = stderr_of(load_saved_game);
  EXPECT_NE(err.find(target + ".bad"), std::string::npos) << err;
  EXPECT_EQ(read_file(target + ".bad"), f);
  EXPECT_TRUE(fs::is_symlink(d.file));
}

TEST(SavePlaces, StaleTemporaryFilesGoOthersStay) {
  SaveDir d;
  const std::string dead = save_temp_name(d.file, dead_pid());
  const std::string mine = save_temp_name(d.file, getpid());
  const std::string live = save_temp_name(d.file, 1);  // init never goes away
  write_file(dead, std::vector<uint8_t>(100000, 1));
  write_file(mine, {2});
  write_file(live, {3});
  // Names that are not ours are never touched, whatever they look like.
  for (const char *other : {"save.dat.tmp.", "save.dat.tmp.12x", "save.dat.Ab12Cd", "save.dat.bad",
                            "save.dat.1.bad", "other.tmp.1"})
    write_file(d.dir + "/" + other, {4});
  // A temporary file that a writer holds locked is never removed, even when its name says stale.
  int fd = open(mine.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(remove_stale_temps(d.file), 1);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(live));
  close(fd);
  // At start: the loader removes them too.
  fresh_start();
  load_saved_game();
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(d.names(), (std::vector<std::string>{"other.tmp.1", "save.dat.1.bad", "save.dat.Ab12Cd",
                                                 "save.dat.bad", "save.dat.tmp.", "save.dat.tmp.1",
                                                 "save.dat.tmp.12x"}));
}

// A file size limit sends SIGXFSZ, which ends a process by default: the save must fail cleanly
// instead, keeping the previous file and leaving no temporary file.
TEST(SavePlacesDeathTest, FileSizeLimitFailsTheSaveCleanly) {
  SaveDir d;
  fresh_start();
  game_in_progress = 1;
  ASSERT_TRUE(try_save_game(nullptr));
  std::vector<uint8_t> previous = read_file(d.file);
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_DFL);
        rlimit lim;
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &lim);
        player_x = 3;
        std::string why;
        bool ok = try_save_game(&why);
        fprintf(stderr, "why: %s\n", why.c_str());
        exit(ok ? 1 : 0);
      },
      testing::ExitedWithCode(0), "File too large");
  EXPECT_EQ(read_file(d.file), previous);
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
}
