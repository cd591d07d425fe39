/*
 * Wraps a nonblocking eventfd. signal adds one to its counter, and take reads it, which returns
 * and zeroes the whole count, so several signals end only one wait. When nothing is signalled, the
 * read fails at once instead of blocking.
 */
#include "platform/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace Wake {

int create() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void signal(int wake) {
    const std::uint64_t one = 1;
    if (::write(wake, &one, sizeof one) < 0) {
        // Only a counter at its limit refuses, and that is signalled already.
    }
}

bool take(int wake) {
    std::uint64_t count = 0;
    return ::read(wake, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool waitFor(int wake, std::chrono::nanoseconds span) {
    if (span < std::chrono::nanoseconds::zero()) span = std::chrono::nanoseconds::zero();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // The span is split for ppoll, so 1.5 s becomes 1 s and 500,000,000 ns. A negative span was
    // clamped to zero, so the poll only checks.
    const timespec timeout{static_cast<std::time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
    pollfd source{wake, POLLIN, 0};
    return ppoll(&source, 1, &timeout, nullptr) > 0 && take(wake);
}

}  // namespace Wake
