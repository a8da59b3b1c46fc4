#pragma once

namespace quillo_node {

// Makes sure descriptors 0, 1 and 2 are open, taking each missing one on /dev/null, so that
// neither our messages nor the runtime's output land in a file opened later by accident.
// Aborts the process when /dev/null cannot be opened.
void take_standard_descriptors();

}  // namespace quillo_node
