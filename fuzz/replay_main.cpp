// Replays fuzz inputs without libFuzzer: every file named on the command line, and every file inside
// a directory named there, goes through the target once. A missing directory counts as empty, and a
// replay of no input at all fails: it would pass whatever the decoder does, so every target ships a
// few inputs in its regressions/ folder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void replay(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // A block of exactly the input's size, as libFuzzer passes it: the vector's spare capacity would
  // hide a read past the end from the address sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

int main(int argc, char **argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto &entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) {
          replay(entry.path());
          ++count;
        }
    } else if (std::filesystem::exists(arg, ec)) {
      replay(arg);
      ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  if (count == 0) {
    // Named after the first argument: the ordinary trees pass only the target's regressions/.
    std::fprintf(stderr, "fuzz replay: %s: no input to replay, so the test proves nothing\n",
                 argc > 1 ? argv[1] : "(no folder named)");
    return 1;
  }
  return 0;
}
