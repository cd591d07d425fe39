// The run sequence: one job from the command line to the last key.
#pragma once

// The program entry: runs one job and returns the exit status (0 for a completed run).
int programMain(int argc, char** argv);

void runJob();
