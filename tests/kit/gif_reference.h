// The control decoder for GIF tests: giflib reads the first image's indices, its tables and the
// control extension; the canvas is then drawn here, independently of our decoder: the logical
// screen in the background colour with alpha 0 (all zero without a global table), the frame's
// pixels opaque from the table in use, transparent ones left as they are.
#ifndef TESTS_KIT_GIF_REFERENCE_H
#define TESTS_KIT_GIF_REFERENCE_H

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gif_reference {

struct decoded {
  bool ok = false;
  std::string error;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  // The frame, and how many of its rows (in stream order) were drawn: on a failure in the raster,
  // the canvas holds those rows and the background.
  int left = 0, top = 0, frame_w = 0, frame_h = 0;
  bool interlaced = false;
  int rows_done = 0;
};

struct mem_source {
  const uint8_t *data;
  size_t size, at;
};

inline int read_mem(GifFileType *gif, GifByteType *out, int n) {
  auto *src = (mem_source *)gif->UserData;
  size_t k = src->size - src->at < (size_t)n ? src->size - src->at : (size_t)n;
  std::memcpy(out, src->data + src->at, k);
  src->at += k;
  return (int)k;
}

// Frame row of each stored row: in order, or the four interlace passes.
inline std::vector<int> frame_rows(int h, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int r = 0; r < h; ++r) rows.push_back(r);
    return rows;
  }
  const int offsets[4] = {0, 4, 2, 1}, jumps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int r = offsets[pass]; r < h; r += jumps[pass]) rows.push_back(r);
  return rows;
}

inline decoded decode(const std::vector<uint8_t> &file) {
  decoded d;
  mem_source src{file.data(), file.size(), 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&src, read_mem, &err);
  if (gif == nullptr) {
    d.error = GifErrorString(err);
    return d;
  }
  auto fail = [&](const char *where) {
    d.error =
        std::string(where) + ": " + (GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "?");
    DGifCloseFile(gif, &err);
    return d;
  };
  d.w = gif->SWidth;
  d.h = gif->SHeight;
  const ColorMapObject *global = gif->SColorMap;
  d.rgba.assign((size_t)d.w * d.h * 4, 0);
  if (global) {
    for (size_t p = 0; p < (size_t)d.w * d.h; ++p) {
      int bg = gif->SBackGroundColor;
      if (bg < global->ColorCount) {
        d.rgba[p * 4 + 0] = global->Colors[bg].Red;
        d.rgba[p * 4 + 1] = global->Colors[bg].Green;
        d.rgba[p * 4 + 2] = global->Colors[bg].Blue;
      }
    }
  }
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail("record type");
    if (type == TERMINATE_RECORD_TYPE) return fail("no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail("extension");
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4)
        transparent = (ext[1] & 1) ? ext[4] : -1;
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail("extension data");
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return fail("unexpected record");
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail("image descriptor");
    const GifImageDesc &desc = gif->Image;
    d.left = desc.Left, d.top = desc.Top, d.frame_w = desc.Width, d.frame_h = desc.Height;
    d.interlaced = desc.Interlace;
    const ColorMapObject *table = desc.ColorMap ? desc.ColorMap : global;
    if (table == nullptr) return fail("no table");
    std::vector<GifPixelType> line((size_t)desc.Width + 1);
    for (int row : frame_rows(desc.Height, desc.Interlace)) {
      if (desc.Width > 0 && DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
        return fail("line");
      for (int x = 0; x < desc.Width; ++x) {
        int index = line[x];
        // Indices past a local table have no colour and stay transparent; past the global table
        // they are opaque black.
        bool known = index < table->ColorCount;
        if (index == transparent || (!known && table == desc.ColorMap)) continue;
        // A frame reaching beyond the logical screen is clipped to it.
        if ((long)desc.Top + row >= d.h || (long)desc.Left + x >= d.w) continue;
        uint8_t *p = &d.rgba[(((size_t)desc.Top + row) * d.w + desc.Left + x) * 4];
        p[0] = known ? table->Colors[index].Red : 0;
        p[1] = known ? table->Colors[index].Green : 0;
        p[2] = known ? table->Colors[index].Blue : 0;
        p[3] = 255;
      }
      ++d.rows_done;
    }
    break;
  }
  DGifCloseFile(gif, &err);
  d.ok = true;
  return d;
}

}  // namespace gif_reference

#endif
