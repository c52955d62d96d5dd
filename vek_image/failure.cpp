// The process-wide failure reason and the internal assertion.
#include <cstdio>
#include <cstdlib>

#include "vek_image/failure.h"
#include "vek_image/vek_image.h"

namespace veki {

// The reason is each thread's own: decodes on different threads never see each other's.
static thread_local const char *failure_reason = nullptr;  // last stored reason; never reset

int set_failure(const char *text) {
  failure_reason = text;
  return 0;
}

void veki_assert_fail(const char *what, const char *function) {
  std::fprintf(stderr, "vek_image: %s: assertion failed: %s\n", function, what);
  std::abort();
}

}  // namespace veki

extern "C" const char *veki_last_failure(void) { return veki::failure_reason; }
