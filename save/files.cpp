// The save's files: paths, opening, writing beside and renaming, copies and leftovers.
#include "save/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::string save_path_for(const char *xdg_data_home, const char *home, bool *from_env) {
  *from_env = true;
  // An empty XDG_DATA_HOME is unset (the XDG base directory rule), not the root directory.
  if (xdg_data_home && *xdg_data_home) return std::string(xdg_data_home) + "/Zandroke2/save.dat";
  if (home) return std::string(home) + "/.local/share/Zandroke2/save.dat";
  *from_env = false;
  return "data2/save.dat";
}

void make_save_dirs(const std::string &path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

std::string resolve_save_target(const std::string &path, int *err) {
  std::string p = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      *err = errno;
      return {};
    }
    if (size_t(n) >= buf.size() - 1) {  // grew meanwhile; take it as unreadable
      *err = ENAMETOOLONG;
      return {};
    }
    std::string target(buf.data(), size_t(n));
    if (target.empty()) {
      *err = ENOENT;
      return {};
    }
    if (target[0] != '/') {
      size_t slash = p.rfind('/');
      if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
    }
    p = target;
  }
  *err = ELOOP;
  return {};
}

std::string save_temp_name(const std::string &path, long pid) {
  return path + ".tmp." + std::to_string(pid);
}

namespace {

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ignores SIGXFSZ while it lives: a file size limit then fails the write with EFBIG.
struct ignore_file_size_signal {
  struct sigaction old;
  ignore_file_size_signal() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &old);
  }
  ~ignore_file_size_signal() { sigaction(SIGXFSZ, &old, nullptr); }
};

bool write_all_fd(int fd, const uint8_t *data, size_t size, int *err) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Creates our temporary file for path, locked while we write it. A file of that name can only be a
// leftover of an earlier process that had our pid: it is replaced.
int create_temp(const std::string &temp) {
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST || attempt > 0) return -1;
    unlink(temp.c_str());
  }
  return -1;
}

void sync_dir(const std::string &path) {
  int dfd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// The name "<path>.bad" for i == 0, else "<path>.<i>.bad".
std::string bad_name(const std::string &path, int i) {
  return i == 0 ? path + ".bad" : path + "." + std::to_string(i) + ".bad";
}
constexpr int BAD_NAMES = 1000;

bool same_bytes(int fd_a, int fd_b, off_t size) {
  uint8_t a[65536], b[65536];
  for (off_t at = 0; at < size;) {
    size_t n = size - at < off_t(sizeof a) ? size_t(size - at) : sizeof a;
    if (pread(fd_a, a, n, at) != ssize_t(n) || pread(fd_b, b, n, at) != ssize_t(n)) return false;
    if (memcmp(a, b, n) != 0) return false;
    at += off_t(n);
  }
  return true;
}

}  // namespace

std::string move_save_aside(const std::string &path, int *err) {
  for (int i = 0; i < BAD_NAMES; i++) {
    std::string bad = bad_name(path, i);
    struct stat st;
    if (lstat(bad.c_str(), &st) == 0) continue;
    if (errno != ENOENT) {
      *err = errno;
      return {};
    }
    if (rename(path.c_str(), bad.c_str()) == 0) return bad;
    *err = errno;
    return {};
  }
  *err = EEXIST;
  return {};
}

std::string keep_save_copy(int fd, const std::string &path, int *err) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    return {};
  }
  int first_free = -1;
  for (int i = 0; i < BAD_NAMES && first_free < 0; i++) {
    std::string bad = bad_name(path, i);
    struct stat bst;
    if (lstat(bad.c_str(), &bst) != 0) {
      if (errno == ENOENT) first_free = i;
      continue;
    }
    if (!S_ISREG(bst.st_mode) || bst.st_size != st.st_size) continue;
    int bfd = open(bad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (bfd < 0) continue;
    bool same = same_bytes(fd, bfd, st.st_size);
    close(bfd);
    if (same) return bad;
  }
  if (first_free < 0) {
    *err = EEXIST;
    return {};
  }
  ignore_file_size_signal guard;
  std::string temp = save_temp_name(path, long(getpid()));
  int out = create_temp(temp);
  if (out < 0) {
    *err = errno;
    return {};
  }
  bool ok = true;
  uint8_t buf[65536];
  for (off_t at = 0; ok && at < st.st_size;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      ok = false;
      break;
    }
    ok = write_all_fd(out, buf, size_t(n), err);
    at += n;
  }
  if (ok && fsync(out) != 0) {
    *err = errno;
    ok = false;
  }
  if (close(out) != 0 && ok) {
    *err = errno;
    ok = false;
  }
  std::string kept;
  // link() never replaces a name that appeared meanwhile; try the next one then.
  for (int i = first_free; ok && i < BAD_NAMES; i++) {
    if (link(temp.c_str(), bad_name(path, i).c_str()) == 0) {
      kept = bad_name(path, i);
      break;
    }
    if (errno != EEXIST) {
      *err = errno;
      ok = false;
    }
  }
  if (ok && kept.empty()) *err = EEXIST;
  unlink(temp.c_str());
  if (!kept.empty()) sync_dir(path);
  return kept;
}

save_open_result open_save_for_reading(const std::string &path, FILE **file, std::string *reason) {
  *file = nullptr;
  // Without O_NONBLOCK a FIFO would hold the start until something writes into it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SAVE_OPEN_MISSING;
    *reason = strerror(errno);
    return SAVE_OPEN_UNREADABLE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *reason = "not a regular file";
    return SAVE_OPEN_UNREADABLE;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = fdopen(fd, "rb");
  if (!*file) {
    *reason = strerror(errno);
    close(fd);
    return SAVE_OPEN_UNREADABLE;
  }
  return SAVE_OPEN_DONE;
}

int remove_stale_temps(const std::string &path) {
  const std::string dir = dir_of(path), prefix = base_of(path) + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    // Only a file whose writer is gone is stale: our own pid (we are not writing now) or a process
    // that no longer exists. A live process keeps its file, whatever it is doing.
    if (pid != long(getpid()) && !(pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)) continue;
    const std::string full = dir + "/" + name;
    int fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A writer holds its file locked; a lock we cannot take means someone writes it after all.
    struct stat st;
    bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (stale && unlink(full.c_str()) == 0) removed++;
    close(fd);
  }
  closedir(d);
  return removed;
}

bool write_file_replacing(const std::string &path, const uint8_t *data, size_t size,
                          std::string *error) {
  ignore_file_size_signal guard;
  const std::string temp = save_temp_name(path, long(getpid()));
  int fd = create_temp(temp);
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    return false;
  }
  const char *step = nullptr;
  int err = 0;
  if (!write_all_fd(fd, data, size, &err)) step = "cannot write";
  if (!step && fsync(fd) != 0) {
    step = "cannot flush to disk";
    err = errno;
  }
  if (close(fd) != 0 && !step) {
    step = "cannot close";
    err = errno;
  }
  if (!step && rename(temp.c_str(), path.c_str()) != 0) {
    step = "cannot replace it";
    err = errno;
  }
  if (step) {
    unlink(temp.c_str());
    *error = std::string(step) + ": " + strerror(err);
    return false;
  }
  // Make the rename itself durable; the new file is complete either way, so failure is harmless.
  sync_dir(path);
  return true;
}
