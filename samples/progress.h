// What the walkers show and poll while they copy: how far through the input they are,
// and whether the user has asked to stop.
#pragma once

#include "platform/files.h"

namespace ProgressTracker {
// Shows how much of the input has been consumed: the open input's position.
void update(Files::Handle file);
}

// Ends the run with error 13 if ESC is waiting; any other waiting key is dropped.
void pollAbortKey();
