// Fuzz target: the zlib-stream entry points (see fuzz_inflate_body.h).
#define FUZZ_INFLATE_RAW 0
#include "fuzz/inflate/fuzz_inflate_body.h"
