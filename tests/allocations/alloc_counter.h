/* Counts the heap allocations made by the objects linked with the --wrap options of this
 * directory's CMakeLists (the agent's static core, not the stand-in libraries) while a window
 * is open. Process-wide counters; single-threaded use only. */
#ifndef YONDRA_TESTS_ALLOC_COUNTER_H
#define YONDRA_TESTS_ALLOC_COUNTER_H

#include <stddef.h>

namespace alloc_counter {

void open_window();
/* Closes the window and returns the allocations counted while it was open. */
size_t close_window();

} /* namespace alloc_counter */

#endif
