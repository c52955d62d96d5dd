// Seeds of the BMP, TGA, PSD, PIC and HDR decoders, written beside the PNG seeds.
#ifndef FUZZ_LOAD_BUFFER_RAW_SEEDS_H
#define FUZZ_LOAD_BUFFER_RAW_SEEDS_H

#include <filesystem>

// Writes DIR/png/NAME (the file) and DIR/callback/NAME (a source-shaping byte, then the file) for
// each seed; both directories must exist. Returns the number of seeds.
int write_raw_seeds(const std::filesystem::path &dir);

#endif
