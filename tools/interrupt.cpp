#include "tools/interrupt.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace vxtool {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void note_signal(int signo) {
    received = signo;
}

} // namespace

void install_interrupt_handlers() {
#if defined(_WIN32) || defined(__wasi__)
    // The console's Ctrl+C and a termination request; Windows has no SIGPIPE
    // (and WebAssembly only an emulation where no signal arrives).
    for (int s : {SIGINT, SIGTERM})
        std::signal(s, note_signal);
#else
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked read, write or open returns EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &sa, nullptr);
    // A closed pipe and a file size limit (ulimit -f) show as write errors
    // (EPIPE, EFBIG), answered like a full disk, instead of killing the tool
    // with the temporary file left behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int interrupted() {
    return received;
}

const char* interruption_text() {
    switch (received) {
    case SIGINT:
        return "interrupted by SIGINT";
    case SIGTERM:
        return "interrupted by SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "interrupted by SIGHUP";
#endif
    default:
        return "interrupted";
    }
}

} // namespace vxtool
