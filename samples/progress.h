// What the walkers show and poll while they copy: how far through the input they are,
// and whether the user has asked to stop.
#pragma once

#include <cstdint>

namespace ProgressTracker {
// Begins a walk's figures afresh: the next update shows its figure whatever it is.
void start();
// Shows how much of the input has been consumed: position bytes of it. In plain mode a
// figure equal to the last one shown is not written again.
void update(std::int64_t position);
}

// Ends the run with error 13 if ESC is waiting; any other waiting key is dropped.
void pollAbortKey();
