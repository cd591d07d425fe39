// The run sequence: one job from the command line to the last key.
#pragma once

#include <cstdint>

// Set by the walkers as soon as they have created (or emptied) the output: from then on
// an error exit deletes it, and a scratch output is deleted at the end of the run.
extern bool outputWritten;

// The panel row of the file being played: 3 for the input, 4 for the output.
extern std::uint8_t playbackRow;

// The program entry: runs one job and returns the exit status (0 for a completed run).
int programMain(int argc, char** argv);

void runJob();
void printBanner();
// The banner's first line alone: name, version and what the program does.
void printVersion();
