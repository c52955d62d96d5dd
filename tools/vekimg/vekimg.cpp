// vekimg: the image library from the command line.
//   vekimg info FILE                          prints "W H N", exit 0
//   vekimg decode [-c N] FILE OUT.pam         8-bit PAM (P7)
//   vekimg decode --16 [-c N] FILE OUT.pam    16-bit PAM (MAXVAL 65535, samples high byte first)
//   vekimg decode --float [-c N] FILE OUT.raw little-endian float32 pixels, no header
//   vekimg frames [-c N] FILE OUT.pam         every frame of a GIF animation, one PAM image each,
//                                             one after the other; prints "W H N FRAMES" and then
//                                             each frame's delay in milliseconds, one a line
//   vekimg --help | --version                 prints the usage or the version, exit 0
// Failure: "vekimg: FILE: <reason>" on stderr, exit 1. Bad usage: a usage line, exit 2.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek_image/vek_image.h"

namespace {

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

const char usage_text[] =
    "usage: vekimg info FILE | vekimg decode [--float | --16] [-c N] FILE OUT | vekimg frames "
    "[-c N] FILE OUT\n";
const char help_text[] =
    "  info FILE                   print width, height and component count\n"
    "  decode FILE OUT             write the pixels as an 8-bit PAM file\n"
    "  decode --float FILE OUT     write them as little-endian 32-bit floats, no header\n"
    "  decode --16 FILE OUT        write them as a 16-bit PAM file (16-bit PNG files keep all\n"
    "                              their bits, everything else is widened)\n"
    "  frames FILE OUT             write every frame of a GIF animation as PAM images, one after\n"
    "                              the other, and print the size, count and delays\n"
    "  -c N                        convert to N components (1 to 4) first\n"
    "  --help, --version           print this help or the version and exit\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

int fail(const char *file, const char *reason) {
  std::fprintf(stderr, "vekimg: %s: %s\n", file, reason ? reason : "unknown failure");
  return 1;
}

int info(const char *file) {
  int w, h, n;
  unsigned char *p = veki_load_path(file, &w, &h, &n, 0);
  if (!p) return fail(file, veki_last_failure());
  veki_free_pixels(p);
  std::printf("%d %d %d\n", w, h, n);
  return 0;
}

const char *tuple_type(int n) {
  static const char *const names[5] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return names[n];
}

int write_all(const char *out_path, const std::string &header, const void *data, size_t size) {
  FILE *f = std::fopen(out_path, "wb");
  if (!f) return fail(out_path, std::strerror(errno));
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            std::fwrite(data, 1, size, f) == size;
  ok = (std::fclose(f) == 0) && ok;
  return ok ? 0 : fail(out_path, "write failed");
}

std::string pam_header(int w, int h, int n, int maxval) {
  return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
         std::to_string(n) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tuple_type(n) +
         "\nENDHDR\n";
}

// The whole file in memory: the frame decoder reads from a block.
bool read_file(const char *file, std::string *data) {
  FILE *f = std::fopen(file, "rb");
  if (!f) return false;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data->append(chunk, got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int frames(const char *file, const char *out_path, int req_comp) {
  std::string data;
  if (!read_file(file, &data)) return fail(file, std::strerror(errno));
  if (data.size() > INT32_MAX) return fail(file, "too large");
  int w, h, n, count;
  int *delays = nullptr;
  unsigned char *p = veki_load_gif_frames((const unsigned char *)data.data(), (int)data.size(), &w,
                                          &h, &count, &delays, &n, req_comp);
  if (!p) return fail(file, veki_last_failure());
  int out_n = req_comp ? req_comp : n;
  size_t frame_bytes = (size_t)w * h * out_n;
  std::string all;
  for (int k = 0; k < count; ++k) {
    all += pam_header(w, h, out_n, 255);
    all.append((const char *)p + frame_bytes * k, frame_bytes);
  }
  veki_free_pixels(p);
  int rc = write_all(out_path, "", all.data(), all.size());
  if (rc == 0) {
    std::printf("%d %d %d %d\n", w, h, n, count);
    for (int k = 0; k < count; ++k) std::printf("%d\n", delays[k]);
  }
  std::free(delays);
  return rc;
}

enum class sample_kind { bytes, sixteen, floats };

int decode_16(const char *file, const char *out_path, int req_comp) {
  int w, h, n;
  unsigned short *p = veki_load_16_path(file, &w, &h, &n, req_comp);
  if (!p) return fail(file, veki_last_failure());
  int out_n = req_comp ? req_comp : n;
  size_t count = (size_t)w * h * out_n;
  // PAM samples above 255 take two bytes, the high one first, whatever the host.
  unsigned char *be = (unsigned char *)std::malloc(count * 2 + 1);
  if (!be) {
    veki_free_pixels(p);
    return fail(file, "outofmem");
  }
  for (size_t i = 0; i < count; ++i) {
    be[i * 2] = (unsigned char)(p[i] >> 8);
    be[i * 2 + 1] = (unsigned char)p[i];
  }
  veki_free_pixels(p);
  int rc = write_all(out_path, pam_header(w, h, out_n, 65535), be, count * 2);
  std::free(be);
  return rc;
}

int decode(const char *file, const char *out_path, int req_comp, sample_kind kind) {
  int w, h, n;
  if (kind == sample_kind::sixteen) return decode_16(file, out_path, req_comp);
  if (kind == sample_kind::floats) {
    float *p = veki_load_float_path(file, &w, &h, &n, req_comp);
    if (!p) return fail(file, veki_last_failure());
    int out_n = req_comp ? req_comp : n;
    size_t count = (size_t)w * h * out_n;
    // Little-endian on every host: bytes of each float written low first.
    unsigned char *le = (unsigned char *)std::malloc(count * 4 + 1);
    if (!le) {
      veki_free_pixels(p);
      return fail(file, "outofmem");
    }
    for (size_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &p[i], 4);
      for (int k = 0; k < 4; ++k) le[i * 4 + k] = (unsigned char)(bits >> (8 * k));
    }
    veki_free_pixels(p);
    int rc = write_all(out_path, "", le, count * 4);
    std::free(le);
    return rc;
  }
  unsigned char *p = veki_load_path(file, &w, &h, &n, req_comp);
  if (!p) return fail(file, veki_last_failure());
  int out_n = req_comp ? req_comp : n;
  int rc = write_all(out_path, pam_header(w, h, out_n, 255), p, (size_t)w * h * out_n);
  veki_free_pixels(p);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "--help") {
    std::fputs(usage_text, stdout);
    std::fputs(help_text, stdout);
    return std::fflush(stdout) != 0;
  }
  if (command == "--version") {
    std::printf("vekimg %s\n", ZK_VERSION);
    return std::fflush(stdout) != 0;
  }
  if (command == "info") {
    if (argc != 3) return usage();
    return info(argv[2]);
  }
  if (command != "decode" && command != "frames") return usage();
  sample_kind kind = sample_kind::bytes;
  int req_comp = 0;
  int i = 2;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--float" || a == "--16") && command == "decode") {
      if (kind != sample_kind::bytes) return usage();  // one sample kind at a time
      kind = a == "--float" ? sample_kind::floats : sample_kind::sixteen;
    } else if (a == "-c") {
      if (i + 1 >= argc) return usage();
      std::string v = argv[++i];
      if (v.size() != 1 || v[0] < '1' || v[0] > '4') return usage();
      req_comp = v[0] - '0';
    } else {
      break;
    }
  }
  if (argc - i != 2) return usage();
  if (command == "frames") return frames(argv[i], argv[i + 1], req_comp);
  return decode(argv[i], argv[i + 1], req_comp, kind);
}
