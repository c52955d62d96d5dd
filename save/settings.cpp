// The settings file's text and the file itself.
#include "save/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "save/files.h"

namespace {

// Strips only spaces and tabs, so a carriage return survives. Blank text returns early, since
// substr() from npos would throw.
std::string trimmed(const std::string &s) {
  size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

void note_damage(settings_reading *reading, int line_number, const std::string &line,
                 const char *why) {
  // The count rises for each damaged line, but only the call that finds it at 0 goes on to write
  // the description.
  if (reading->damaged_lines++ > 0) return;
  reading->first_damage = "line " + std::to_string(line_number) + " \"" + line + "\": " + why;
}

// Exact, case-sensitive match. The -1 for an unknown name is what makes parse_settings() keep the
// line.
int known_index(const std::string &name, const char *const names[], int n) {
  for (int i = 0; i < n; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

}  // namespace

std::string settings_path_for(const char *xdg_config_home, const char *home) {
  if (xdg_config_home != nullptr && *xdg_config_home != 0) {
    return std::string(xdg_config_home) + "/Zandroke2/settings";
  }
  if (home != nullptr && *home != 0) return std::string(home) + "/.config/Zandroke2/settings";
  return "";
}

settings_reading parse_settings(const std::string &text, const char *const names[], int values[],
                                int n) {
  settings_reading reading;
  if (text.size() > SETTINGS_MAX_BYTES) {
    reading.damaged_lines = 1;
    reading.first_damage = "larger than " + std::to_string(SETTINGS_MAX_BYTES) + " bytes";
    return reading;
  }
  // Searches the whole string by its length, so a zero byte is found even with text after it.
  if (text.find('\0') != std::string::npos) {
    reading.damaged_lines = 1;
    reading.first_damage = "not a text file";
    return reading;
  }
  size_t at = 0;
  for (int line_number = 1; at < text.size(); ++line_number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps over the newline. Without a final newline this passes the end and stops the loop: for
    // "a=1", end is 3 and at becomes 4.
    at = end + 1;
    // Must come before trimming: otherwise "mute=1\r" would yield the value "1\r" and count as
    // damaged.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string bare = trimmed(line);
    if (bare.empty()) continue;
    if (bare[0] == '#') {
      // Keeps the untrimmed line, so its indentation survives a rewrite.
      reading.kept.push_back(line);
      continue;
    }
    // The first = splits the line: "a=b=1" has the name "a" and the value "b=1".
    const size_t eq = bare.find('=');
    if (eq == std::string::npos) {
      note_damage(&reading, line_number, line, "not a name=value line");
      continue;
    }
    const std::string name = trimmed(bare.substr(0, eq));
    const std::string value = trimmed(bare.substr(eq + 1));
    if (name.empty()) {
      note_damage(&reading, line_number, line, "no name before the =");
      continue;
    }
    const int i = known_index(name, names, n);
    if (i < 0) {
      // The value of an unknown name is not checked, as its meaning belongs to another build.
      reading.kept.push_back(line);
    } else if (value == "0" || value == "1") {
      values[i] = value[0] - '0';
    } else {
      note_damage(&reading, line_number, line, "the value is not 0 or 1");
    }
  }
  return reading;
}

std::string format_settings(const char *const names[], const int values[], int n,
                            const std::vector<std::string> &kept) {
  std::string text;
  // Any nonzero value is written as 1, so parse_settings() can read each value back.
  for (int i = 0; i < n; ++i) text += std::string(names[i]) + "=" + (values[i] ? "1" : "0") + "\n";
  for (const std::string &line : kept) text += line + "\n";
  return text;
}

settings_read_result read_settings_file(const std::string &path, std::string *text,
                                        std::string *reason) {
  text->clear();
  if (path.empty()) return SETTINGS_MISSING;
  FILE *file = nullptr;
  switch (open_save_for_reading(path, &file, reason)) {
    case SAVE_OPEN_MISSING: return SETTINGS_MISSING;
    case SAVE_OPEN_UNREADABLE: return SETTINGS_UNREADABLE;
    case SAVE_OPEN_DONE: break;
  }
  // One byte past the limit is enough to know the file is too large.
  char buffer[4096];
  size_t got;
  // The size is tested before each read. Sixteen full buffers make exactly 65536 bytes, still
  // within the limit, so one more read tells a full file from one too large, which
  // parse_settings() then rejects.
  while (text->size() <= SETTINGS_MAX_BYTES && (got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, got);
  }
  // fread() returns 0 both at the end and on an error. The stream must be asked before fclose()
  // ends its life.
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    *reason = "a read failed";
    return SETTINGS_UNREADABLE;
  }
  return SETTINGS_READ;
}

bool write_settings_file(const std::string &path, const std::string &text, std::string *error) {
  // Having nowhere to keep settings counts as success, and *error stays untouched.
  if (path.empty()) return true;
  make_save_dirs(path);
  int err = 0;
  const std::string target = resolve_save_target(path, &err);
  if (target.empty()) {
    *error = std::string("cannot follow its links: ") + strerror(err);
    return false;
  }
  return write_file_replacing(target, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                              error);
}
