// SIGINT, SIGTERM and SIGHUP end a render cleanly: the handler only records
// the signal; the render loop and the writers see it, stop, and the
// destructors remove what was half written. SIGPIPE and SIGXFSZ are ignored
// so that a closed pipe and a file size limit show as write errors.
#pragma once

namespace vxtool {

void install_interrupt_handlers();
// The signal that arrived, or 0.
int interrupted();
// "interrupted by SIGTERM" and the like.
const char* interruption_text();

} // namespace vxtool
