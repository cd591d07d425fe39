// The banner plain mode starts with, and the version line of --version.
#pragma once

void printBanner();
// The banner's first line alone: name, version and what the program does.
void printVersion();
