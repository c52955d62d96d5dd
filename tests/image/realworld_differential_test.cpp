// BMP, TGA, GIF, HDR and PSD files from public test suites against two references, Pillow and
// ImageMagick, run as programs at test time (nothing of theirs is kept in the repository):
//   - every file that a reference decodes must equal at least one of them: same size, same
//     alpha, the same colour wherever the alpha is above 0 (HDR: the same floats within
//     ImageMagick's 16-bit precision, ours clamped to 1 as its build clamps);
//   - files the suites mark broken (bmp/b, tests/bad) must be refused with a reason or give a
//     picture of a sane size, and are not scored;
//   - the few files where we and the references part on purpose sit in one table, each with its
//     reason.
// The figures (tried, matching, excused) are printed and recorded as test properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vek_image/vek_image.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

struct excuse {
  const char *path_end;  // the end of the file's path
  const char *reason;
  // The references' answer changes between their releases (a security update of ImageMagick
  // changed it under us once): the file may match or not, and neither fails the test.
  bool reference_varies = false;
};

// Where we part from both references on purpose, or a reference has a known quirk.
const excuse excused[] = {
    {"bmp/images/V3_X4_R4_G4_B4.bmp",
     "ImageMagick widens 4-bit channels by shifting (15 gives 240); we repeat the bits (255)"},
    {"bmp/images/V3_X4_R4_G4_B4_Top_Down.bmp", "as V3_X4_R4_G4_B4.bmp"},
    {"bmp/images/rgb16-231.bmp", "ImageMagick widens 2- and 3-bit channels by shifting"},
    {"bmp/q/rgb16-231.bmp", "as rgb16-231.bmp"},
    {"bmp/images/rgba16-1924.bmp", "ImageMagick widens narrow channels by shifting"},
    {"bmp/images/rgba32-61754.bmp", "ImageMagick widens narrow channels by shifting"},
    {"bmp/q/rgba16-4444.bmp", "ImageMagick widens 4-bit channels by shifting"},
    {"bmp/images/V3_X8_R8_G8_B8.bmp",
     "ImageMagick 6.9 takes the unused fourth byte as alpha 0; Pillow refuses the masks"},
    {"bmp/images/V3_X8_R8_G8_B8_Top_Down.bmp", "as V3_X8_R8_G8_B8.bmp"},
    {"bmp/images/rgb32bf.bmp", "ImageMagick 6.9 takes the unused fourth byte as alpha 0"},
    {"bmp/g/rgb32bf.bmp", "as bmp/images/rgb32bf.bmp"},
    {"bmp/q/rgb32h52.bmp", "ImageMagick 6.9 takes the unused fourth byte as alpha 0"},
    {"bmp/images/rgb32-111110.bmp",
     "ImageMagick 6.9 takes the unused bits as alpha 0 and widens by shifting"},
    {"bmp/q/rgb32-111110.bmp", "as bmp/images/rgb32-111110.bmp"},
    {"bmp/images/V5_A1_R5_G5_B5.bmp",
     "1-bit alpha: Pillow drops it, ImageMagick gives 128 for 1; we give 255"},
    {"bmp/images/V5_A8_R8_G8_B8_Rgb.bmp",
     "no compression but alpha bytes set: we keep them as alpha, Pillow drops them"},
    {"bmp/images/pal4rletrns.bmp",
     "pixels no RLE code reaches: ours transparent black, ImageMagick palette entry 0, Pillow 9.4 "
     "places the rows after a delta elsewhere"},
    {"bmp/q/pal4rletrns.bmp", "as bmp/images/pal4rletrns.bmp"},
    {"bmp/q/pal8rletrns.bmp", "as bmp/images/pal4rletrns.bmp"},
    {"bmp/images/pal4rlecut.bmp", "as bmp/images/pal4rletrns.bmp: the file stops early"},
    {"bmp/images/pal4rle.bmp",
     "ours checked by hand against the RLE4 codes; Pillow 9.4 blacks every other pixel and some "
     "ImageMagick 6.9.11 builds make some pixels transparent",
     true},
    {"bmp/g/pal4rle.bmp", "as bmp/images/pal4rle.bmp", true},
    {"bmp/images/pal8badindex.bmp", "indices past the palette: we give black, Pillow grey"},
    {"lenient/badplanes.bmp", "planes other than 1 stay refused (\"bad BMP\")"},
    {"lenient/rgb16-880.bmp", "a zero colour mask stays refused (\"bad masks\")"},
    {"lenient/badrle.bmp", "broken RLE data: the decoders each stop somewhere else"},
    {"images/clipboard.dib", "no BMP file header: not a BMP file"},
    {"images/mmap_error.bmp",
     "the pixel offset lies inside the palette; we read forward only and refuse (\"invalid\")"},
    {"tga/testsuite/b5-cmap.tga", "both references misread 15-bit colour-map entries"},
    {"tga/testsuite/b5-unused-cmap.tga",
     "Pillow applies the colour map to true-colour pixels; we skip it"},
    {"tga/testsuite/bottom_left.tga",
     "ImageMagick 6.9 misplaces run-length packets in this orientation (ours is top_left.tga "
     "flipped)"},
    {"tga/testsuite/bottom_right.tga", "as bottom_left.tga"},
    {"tga/testsuite/top_right.tga", "as bottom_left.tga"},
};

const excuse *excuse_for(const std::string &path) {
  for (const excuse &e : excused) {
    std::string end = e.path_end;
    if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
      return &e;
  }
  return nullptr;
}

bool broken_by_design(const std::string &path) {
  return path.find("/bmp/b/") != std::string::npos || path.find("/tests/bad/") != std::string::npos;
}

std::string lower_extension(const fs::path &p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string shell_quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct picture {
  bool ok = false;
  int w = 0, h = 0;
  bytes rgba;
};

// An 8-bit RGBA PAM file, or nothing.
picture read_pam(const std::string &path) {
  picture p;
  std::string d = slurp(path);
  size_t end = d.find("ENDHDR\n");
  if (d.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return p;
  std::istringstream head(d.substr(3, end - 3));
  std::string key;
  int depth = 0, maxval = 0;
  while (head >> key) {
    if (key == "WIDTH") head >> p.w;
    if (key == "HEIGHT") head >> p.h;
    if (key == "DEPTH") head >> depth;
    if (key == "MAXVAL") head >> maxval;
    if (key == "TUPLTYPE") head >> key;
  }
  size_t n = (size_t)p.w * p.h * 4;
  if (depth != 4 || maxval != 255 || d.size() - (end + 7) < n) return p;
  p.rgba.assign(d.begin() + (long)(end + 7), d.begin() + (long)(end + 7 + n));
  p.ok = true;
  return p;
}

// "" when equal: sizes, alpha everywhere, colour where the alpha is above 0.
std::string compare(const picture &have, const picture &want) {
  if (have.w != want.w || have.h != want.h)
    return "size " + std::to_string(have.w) + "x" + std::to_string(have.h) + ", want " +
           std::to_string(want.w) + "x" + std::to_string(want.h);
  for (size_t i = 0; i < have.rgba.size(); i += 4) {
    bool same = have.rgba[i + 3] == want.rgba[i + 3];
    if (same && want.rgba[i + 3] > 0)
      same = std::equal(&have.rgba[i], &have.rgba[i + 3], &want.rgba[i]);
    if (!same) {
      std::ostringstream o;
      o << "pixel " << i / 4 << ": have";
      for (int k = 0; k < 4; ++k) o << " " << (int)have.rgba[i + k];
      o << ", want";
      for (int k = 0; k < 4; ++k) o << " " << (int)want.rgba[i + k];
      return o.str();
    }
  }
  return "";
}

// ImageMagick's float output of an HDR file, rows top to bottom, 3 floats a pixel.
bool read_pfm(const std::string &path, int *w, int *h, std::vector<float> *px) {
  std::string d = slurp(path);
  std::vector<std::string> lines;
  size_t at = 0;
  while (lines.size() < 3) {
    size_t e = d.find('\n', at);
    if (e == std::string::npos) return false;
    std::string line = d.substr(at, e - at);
    at = e + 1;
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  if (lines[0] != "PF") return false;
  std::istringstream(lines[1]) >> *w >> *h;
  double scale = std::atof(lines[2].c_str());
  size_t n = (size_t)*w * *h * 3;
  if (d.size() - at < n * 4) return false;
  px->resize(n);
  for (int y = 0; y < *h; ++y)  // stored bottom row first
    for (size_t i = 0; i < (size_t)*w * 3; ++i) {
      const unsigned char *b =
          (const unsigned char *)&d[at + (((size_t)(*h - 1 - y) * *w * 3) + i) * 4];
      uint32_t bits = scale < 0 ? (uint32_t)(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24)
                                : (uint32_t)((uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
      float f;
      std::memcpy(&f, &bits, 4);
      (*px)[(size_t)y * *w * 3 + i] = f;
    }
  return true;
}

bool have_program(const char *path) { return access(path, X_OK) == 0; }

TEST(RealWorld, BmpTgaGifHdrPsdMatchPillowOrImageMagick) {
  const std::string root = REALWORLD_DIR;
  if (!fs::exists(root)) GTEST_SKIP() << root << " is absent";
  const char *python = "/usr/bin/python3";
  const char *convert = "/usr/bin/convert";
  if (!have_program(python) || !have_program(convert))
    GTEST_SKIP() << "python3 or ImageMagick's convert is not installed";
  // python3 alone is not enough: without Pillow the reference script fails on every file.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 has no Pillow (Debian's python3-pil); the Pillow reference cannot run";

  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string e = lower_extension(entry.path());
    if (e == ".bmp" || e == ".dib" || e == ".tga" || e == ".gif" || e == ".hdr" || e == ".psd")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // Pillow once over the whole list.
  // Its own folder, so that two checkouts testing at once never read each other's references.
  std::string templ = ::testing::TempDir() + "/realworld_refs.XXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr) << templ;
  const std::string scratch = templ;
  {
    std::ofstream list(scratch + "/list");
    for (const std::string &f : files) list << f << "\n";
  }
  std::string pillow_cmd = std::string(python) + " " + shell_quoted(PILLOW_SCRIPT) + " " +
                           shell_quoted(scratch + "/list") + " " + shell_quoted(scratch) +
                           " 2>/dev/null";
  ASSERT_EQ(std::system(pillow_cmd.c_str()), 0) << pillow_cmd;

  int tried = 0, matching = 0, excused_count = 0, broken = 0, broken_refused = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string &path = files[k];
    const bool hdr = lower_extension(path) == ".hdr";
    const bool gif = lower_extension(path) == ".gif";
    int w = 0, h = 0, n = 0;

    if (broken_by_design(path)) {
      ++broken;
      unsigned char *p = veki_load_path(path.c_str(), &w, &h, &n, 4);
      if (p == nullptr) {
        const char *why = veki_last_failure();
        EXPECT_TRUE(why != nullptr && *why != 0) << path << ": refused without a reason";
        ++broken_refused;
      } else {
        EXPECT_TRUE(w > 0 && h > 0 && (int64_t)w * h <= (int64_t)1 << 28) << path;
        veki_free_pixels(p);
      }
      continue;
    }

    std::vector<std::pair<std::string, picture>> refs;
    std::vector<float> ref_floats;
    int ref_w = 0, ref_h = 0;
    picture pillow = read_pam(scratch + "/" + std::to_string(k) + ".pam");
    if (pillow.ok) refs.push_back({"Pillow", pillow});
    std::string magick_out = scratch + "/magick." + (hdr ? "pfm" : "pam");
    fs::remove(magick_out);
    std::string cmd = std::string(convert) + " " + shell_quoted(path + "[0]") +
                      (gif ? " -coalesce" : "") +
                      (hdr ? " " + shell_quoted("pfm:" + magick_out)
                           : " -depth 8 -alpha on " + shell_quoted("pam:" + magick_out)) +
                      " >/dev/null 2>&1";
    bool magick_ok = std::system(cmd.c_str()) == 0;
    bool hdr_ref = false;
    if (magick_ok && hdr) {
      hdr_ref = read_pfm(magick_out, &ref_w, &ref_h, &ref_floats);
    } else if (magick_ok) {
      picture m = read_pam(magick_out);
      if (m.ok) refs.push_back({"ImageMagick", m});
    }
    if (refs.empty() && !hdr_ref) continue;  // no reference reads it: nothing to score
    ++tried;

    std::string verdict;  // "" when it matches a reference
    if (hdr) {
      float *f = veki_load_float_path(path.c_str(), &w, &h, &n, 3);
      if (f == nullptr) {
        verdict = std::string("refused: ") + (veki_last_failure() ? veki_last_failure() : "?");
      } else if (w != ref_w || h != ref_h) {
        verdict = "size differs from ImageMagick's";
      } else {
        for (size_t i = 0; i < ref_floats.size() && verdict.empty(); ++i) {
          // ImageMagick's 16-bit build clamps at 1 and keeps 16 bits.
          float ours = std::min(f[i], 1.0f);
          if (std::fabs(ours - ref_floats[i]) > 2.0f / 65535)
            verdict = "float " + std::to_string(i) + ": have " + std::to_string(f[i]) +
                      ", ImageMagick " + std::to_string(ref_floats[i]);
        }
      }
      if (f) veki_free_pixels(f);
    } else {
      picture ours;
      unsigned char *p = veki_load_path(path.c_str(), &ours.w, &ours.h, &n, 4);
      if (p == nullptr) {
        verdict = std::string("refused: ") + (veki_last_failure() ? veki_last_failure() : "?");
      } else {
        ours.rgba.assign(p, p + (size_t)ours.w * ours.h * 4);
        veki_free_pixels(p);
        for (const auto &[name, ref] : refs) {
          std::string d = compare(ours, ref);
          if (d.empty()) {
            verdict.clear();
            break;
          }
          verdict += (verdict.empty() ? "" : "; ") + name + ": " + d;
        }
      }
    }
    const excuse *why = excuse_for(path);
    if (verdict.empty()) {
      ++matching;
      // An excuse is kept only while it is needed.
      if (why != nullptr && !why->reference_varies)
        ADD_FAILURE() << path << " matches now: drop its excuse (" << why->reason << ")";
    } else if (why != nullptr) {
      ++excused_count;
    } else {
      ADD_FAILURE() << path << ": " << verdict;
    }
  }
  std::printf(
      "real-world files: %zu found, %d scored against a reference, %d matching, %d excused; "
      "%d broken by design (%d refused, %d decoded sanely)\n",
      files.size(), tried, matching, excused_count, broken, broken_refused,
      broken - broken_refused);
  ::testing::Test::RecordProperty("tried", tried);
  ::testing::Test::RecordProperty("matching", matching);
  ::testing::Test::RecordProperty("excused", excused_count);
  EXPECT_GT(tried, 0);
  fs::remove_all(scratch);
}

}  // namespace
