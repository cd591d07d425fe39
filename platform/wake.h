// A wake: an event one thread signals and another waits for, alone or in a poll() beside
// other descriptors. It counts, so a signal given while no one waits ends the next wait.
#pragma once

#include <chrono>

namespace Wake {

// A new wake, not signalled: a descriptor that polls readable once signalled.
int create();
// From any thread.
void signal(int wake);
// Whether it was signalled since the last take; clears it.
bool take(int wake);
// Sleeps up to span, or until the wake is signalled; true when it was (and clears it).
bool waitFor(int wake, std::chrono::nanoseconds span);

}  // namespace Wake
