// What loading and saving decide: which of a file's bytes the game takes, what it keeps aside, what
// it refuses to replace, and the one line it says about each.
#include "save/save.h"

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "save/checks.h"
#include "save/files.h"
#include "world/history.h"
#include "world/world.h"

int game_in_progress = 0;

namespace {

// Resolved once per run; empty until the first save_file_path().
std::string save_path;
bool save_path_known = false;

// Set when the save could not be read and could not be kept aside either: it must not be replaced.
std::string blocked_path;
std::string blocked_reason;

bool all_zero(const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (bytes[i]) return false;
  return true;
}

// Refuses every later save over what could not be read or kept.
void block_saving(const std::string &path, const std::string &reason) {
  blocked_path = path;
  blocked_reason = reason;
}

// Something exists at the save path that cannot be read: it is moved aside, or left alone and never
// replaced. One line either way.
void unreadable_save(const std::string &path, const std::string &reason) {
  int err = 0;
  std::string bad = move_save_aside(path, &err);
  if (!bad.empty()) {
    fprintf(stderr,
            "zandroke2: save file %s cannot be read (%s); moved to %s, starting a new game\n",
            path.c_str(), reason.c_str(), bad.c_str());
    return;
  }
  fprintf(stderr,
          "zandroke2: save file %s cannot be read (%s) nor moved aside (%s); it is left alone and "
          "will not be saved over, starting a new game\n",
          path.c_str(), reason.c_str(), strerror(err));
  block_saving(path, "the save file there cannot be read (" + reason + ") and is left alone");
}

}  // namespace

const char *save_file_path() {
  if (!save_path_known) {
    bool from_env;
    save_path = save_path_for(SDL_getenv("XDG_DATA_HOME"), SDL_getenv("HOME"), &from_env);
    if (from_env) make_save_dirs(save_path);
    save_path_known = true;
  }
  return save_path.c_str();
}

void save_forget_path() {
  save_path.clear();
  save_path_known = false;
  blocked_path.clear();
  blocked_reason.clear();
}

bool wand_checkpoint_usable() { return !all_zero(wand_checkpoint.bytes, STATE_RECORD_SIZE); }

// ---- Judging a file ----

namespace {

// Reads a save piece by piece; a source is either an open file or bytes in memory.
struct save_source {
  FILE *file = nullptr;
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  // Bytes read into dst, at most n.
  size_t read(uint8_t *dst, size_t n) {
    if (file) return fread(dst, 1, n, file);
    size_t k = size - at < n ? size - at : n;
    if (k) memcpy(dst, data + at, k);  // an empty buffer may have no address at all
    at += k;
    return k;
  }
};

// The result of reading a save. The history is built as a chain of records, newest first, owned here
// until it is handed to the world.
struct parsed_save {
  enum { EMPTY, CUT_STATE, BAD_STATE, LOADED } outcome = EMPTY;
  state_record state;
  state_record checkpoint;  // all zero when none or dropped
  bool checkpoint_dropped = false;
  undo_record *head = nullptr, *tail = nullptr;
  int records = 0;       // kept
  int records_read = 0;  // every whole record of the file
  int bad_record = 0;    // 1-based index of the first bad record, 0 when none
  bool out_of_memory = false;
  std::string why;  // the reason for everything dropped, one line's worth

  ~parsed_save() { free_chain(); }
  void free_chain() {
    while (head) {
      undo_record *next = undo_next(head);
      free_undo_record(head);
      head = next;
    }
    tail = nullptr;
  }
};

void add_reason(std::string &why, const std::string &part) {
  if (!why.empty()) why += "; ";
  why += part;
}

// Reads and checks everything before any of it reaches the world. keep_records false counts the
// records without keeping them (for judging bytes only).
void parse_save(save_source &src, parsed_save &out, bool keep_records) {
  // The file is read in its order (save.h): the state, the checkpoint, then the records.
  static_assert(SAVE_STATE_AT == 0 && SAVE_CHECKPOINT_AT == SAVE_STATE_AT + STATE_RECORD_SIZE &&
                SAVE_RECORDS_AT == SAVE_CHECKPOINT_AT + STATE_RECORD_SIZE);
  size_t got = src.read(out.state.bytes, STATE_RECORD_SIZE);
  if (got == 0) return;
  if (got < STATE_RECORD_SIZE) {
    out.outcome = parsed_save::CUT_STATE;
    out.why = "current state cut short";
    return;
  }
  if (const char *why = check_state_rules(out.state.bytes)) {
    out.outcome = parsed_save::BAD_STATE;
    out.why = std::string("current state: ") + why;
    return;
  }
  out.outcome = parsed_save::LOADED;
  got = src.read(out.checkpoint.bytes, STATE_RECORD_SIZE);
  if (got < STATE_RECORD_SIZE) {
    // A file written by the game always holds it whole: the rest of the file is gone too.
    out.checkpoint_dropped = true;
    add_reason(out.why, "wand checkpoint cut short, dropped");
  } else if (!all_zero(out.checkpoint.bytes, STATE_RECORD_SIZE)) {
    if (const char *why = check_state_rules(out.checkpoint.bytes)) {
      out.checkpoint_dropped = true;
      add_reason(out.why, std::string("wand checkpoint: ") + why + ", dropped");
    }
  }
  if (out.checkpoint_dropped) {
    memset(out.checkpoint.bytes, 0, STATE_RECORD_SIZE);
    if (got < STATE_RECORD_SIZE) return;
  }
  undo_record rec;
  // A cut-off last record is not a record: it is ignored.
  while (src.read(rec.bytes, SAVE_RECORD_SIZE) == SAVE_RECORD_SIZE) {
    const int index = ++out.records_read;
    if (out.bad_record) continue;  // only counting the older ones that go with it
    if (const char *why = check_undo_rules(rec.bytes)) {
      out.bad_record = index;
      add_reason(out.why, "undo record " + std::to_string(index) + ": " + why);
      continue;
    }
    if (!keep_records) {
      out.records++;
      continue;
    }
    if (out.out_of_memory) continue;
    undo_record *mem = alloc_undo_record();
    if (!mem) {
      out.out_of_memory = true;  // keep the newest records that fit, drop the older ones
      continue;
    }
    memcpy(mem->bytes, rec.bytes, UNDO_RECORD_SIZE);
    set_undo_next(mem, nullptr);
    if (out.tail)
      set_undo_next(out.tail, mem);
    else
      out.head = mem;
    out.tail = mem;
    out.records++;
  }
}

// Number of records from the first bad one to the oldest.
int records_dropped(const parsed_save &s) {
  return s.bad_record ? s.records_read - s.bad_record + 1 : 0;
}

}  // namespace

save_verdict judge_save_bytes(const uint8_t *data, size_t size) {
  save_source src;
  src.data = data;
  src.size = size;
  parsed_save s;
  parse_save(src, s, false);
  save_verdict v;
  v.state_ok = s.outcome == parsed_save::LOADED;
  v.checkpoint_dropped = s.checkpoint_dropped;
  v.records_kept = s.records;
  v.records_dropped = records_dropped(s);
  v.why = s.why;
  return v;
}

void load_saved_game() {
  const std::string path = save_file_path();
  blocked_path.clear();
  blocked_reason.clear();
  int err = 0;
  const std::string target = resolve_save_target(path, &err);
  if (target.empty()) {
    unreadable_save(path, std::string("its links cannot be followed: ") + strerror(err));
    return;
  }
  remove_stale_temps(target);
  if (target != path) remove_stale_temps(path);

  FILE *f = nullptr;
  std::string reason;
  switch (open_save_for_reading(target, &f, &reason)) {
    case SAVE_OPEN_MISSING: return;  // no save yet
    case SAVE_OPEN_UNREADABLE: unreadable_save(target, reason); return;
    case SAVE_OPEN_DONE: break;
  }
  save_source src;
  src.file = f;
  parsed_save s;
  parse_save(src, s, true);

  if (s.outcome == parsed_save::EMPTY) {
    fclose(f);
    game_in_progress = 1;  // nothing to load, but a game may be continued (the fresh one)
    return;
  }
  if (s.outcome != parsed_save::LOADED) {
    // Nothing of the file can be used: it goes aside whole and the game starts new.
    fclose(f);
    err = 0;
    std::string bad = move_save_aside(target, &err);
    if (!bad.empty()) {
      fprintf(stderr, "zandroke2: save file %s is damaged (%s); moved to %s, starting a new game\n",
              target.c_str(), s.why.c_str(), bad.c_str());
    } else {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s) and cannot be moved aside (%s); it is left "
              "alone and will not be saved over, starting a new game\n",
              target.c_str(), s.why.c_str(), strerror(err));
      block_saving(target, "the damaged save file there could not be kept aside");
    }
    // A file too short to hold a state still lets the fresh game be continued.
    if (s.outcome == parsed_save::CUT_STATE) game_in_progress = 1;
    return;
  }

  if (!s.why.empty()) {
    // Something is dropped: the file as it is stays beside the save before anything else happens.
    const int dropped = records_dropped(s);
    std::string what = s.why;
    if (dropped > 0)
      what += dropped == 1 ? ", dropped"
                           : ", dropped with the " + std::to_string(dropped - 1) +
                                 (dropped == 2 ? " older one" : " older ones");
    err = 0;
    std::string kept = keep_save_copy(fileno(f), target, &err);
    if (!kept.empty()) {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s); the rest is loaded, the file as it was is "
              "kept as %s\n",
              target.c_str(), what.c_str(), kept.c_str());
    } else {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s); the rest is loaded, but the file as it was "
              "cannot be kept (%s), so it will not be saved over\n",
              target.c_str(), what.c_str(), strerror(err));
      block_saving(target, "the damaged save file there could not be kept aside");
    }
  }
  fclose(f);

  load_state(s.state);
  wand_checkpoint = s.checkpoint;
  clear_undo();
  // The chain is already newest first; the stack takes it over whole.
  undo_stack = s.head;
  s.head = s.tail = nullptr;
  game_in_progress = 1;
}

std::vector<uint8_t> saved_game_bytes() {
  std::vector<uint8_t> file(save_record_at(undo_depth() + 1));
  state_record now;
  save_state(now);
  memcpy(&file[SAVE_STATE_AT], now.bytes, STATE_RECORD_SIZE);
  memcpy(&file[SAVE_CHECKPOINT_AT], wand_checkpoint.bytes, STATE_RECORD_SIZE);
  int n = 1;
  for (const undo_record *r = undo_stack; r; r = undo_next(r)) {
    const size_t at = save_record_at(n++);
    memcpy(&file[at], r->bytes, UNDO_RECORD_SIZE);
    // The link is a memory address and the filler is meaningless: write zeros, not stray bytes.
    memset(&file[at + UNDO_LINK], 0, UNDO_LINK_SIZE);
    memset(&file[at + UNDO_FILLER], 0, UNDO_RECORD_SIZE - UNDO_FILLER);
  }
  return file;
}

bool try_save_game(std::string *why) {
  if (!game_in_progress) return true;
  const std::string path = save_file_path();
  std::string file_name = path, error;
  if (!blocked_path.empty()) {
    // What could not be read is never replaced; once it is gone, saving works again.
    struct stat st;
    if (lstat(blocked_path.c_str(), &st) != 0 && errno == ENOENT) {
      blocked_path.clear();
      blocked_reason.clear();
    } else {
      file_name = blocked_path;
      error = blocked_reason;
    }
  }
  if (error.empty()) {
    int err = 0;
    std::string target = resolve_save_target(path, &err);
    if (target.empty()) {
      error = std::string("cannot follow its links: ") + strerror(err);
    } else {
      file_name = target;
      std::vector<uint8_t> file = saved_game_bytes();
      if (write_file_replacing(target, file.data(), file.size(), &error)) return true;
    }
  }
  fprintf(stderr, "zandroke2: cannot save the game to %s (%s); the previous save is kept\n",
          file_name.c_str(), error.c_str());
  if (why) *why = file_name + ": " + error;
  return false;
}

void save_game() { try_save_game(nullptr); }
