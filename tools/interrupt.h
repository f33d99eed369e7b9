// SIGINT, SIGTERM and SIGHUP end a render cleanly: the handler only records
// the signal; the render loop and the writers see it, stop, and the
// destructors remove what was half written. SIGPIPE is ignored so that a
// closed pipe shows as a write error.
#pragma once

namespace vxtool {

void install_interrupt_handlers();
// The signal that arrived, or 0.
int interrupted();
// "interrupted by SIGTERM" and the like.
const char* interruption_text();

} // namespace vxtool
