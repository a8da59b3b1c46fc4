#pragma once
// Taking the standard descriptors at the start of a program. A descriptor among 0, 1 and 2
// that is closed would be handed to the next file the process opens (the display connection,
// say), and messages or a child's output would be written into it. Both programs call this
// first thing in main, before any other thread exists.
#include "platform/result.h"

namespace quillo {

// Opens each closed one of 0, 1 and 2 on "/dev/null" for reading and writing, without
// close-on-exec, so that children inherit it. Fails only when "/dev/null" cannot be opened.
Result<void> open_standard_descriptors();

}  // namespace quillo
