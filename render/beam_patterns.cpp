/*
 * Holds the process-wide pattern switch that the panel code reads each frame.
 */
#include "render/beam_patterns.h"

int beam_patterns = 1;
