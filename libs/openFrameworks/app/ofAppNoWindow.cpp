#include "ofAppNoWindow.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// An eventfd: writing to it is async-signal-safe, unlike a condition
// variable's notify. Created before main runs, so a handler never races its
// creation.
const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}  // namespace

void ofAppNoWindow::waitEvents(double timeoutSeconds) {
    if (wakeFd < 0 || timeoutSeconds <= 0) return;
    pollfd p{wakeFd, POLLIN, 0};
    const int ms = static_cast<int>(timeoutSeconds * 1000.0 + 0.999);
    if (poll(&p, 1, ms) > 0) {
        uint64_t drained = 0;
        while (read(wakeFd, &drained, sizeof drained) < 0 && errno == EINTR) {
        }
    }
}

void ofAppNoWindow::postEmptyEvent() {
    if (wakeFd < 0) return;
    const int saved = errno;
    const uint64_t one = 1;
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = saved;
}
