// Fuzz target: the raw deflate entry points (see fuzz/inflate/fuzz_inflate_body.h).
#define FUZZ_INFLATE_RAW 1
#include "fuzz/inflate/fuzz_inflate_body.h"
