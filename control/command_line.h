// Applies the command line to the settings record and picks up the file names.
#pragma once

#include "platform/files.h"

// The input and output names: filled from the command line, completed by the file
// naming (upper case, extensions). They hold the host's longest path.
extern char inputPath[Files::kMaxPath];
extern char outputPath[Files::kMaxPath];

// Lowercases the arguments in place, applies them left to right, validates the record,
// saves it on /SAVE or /RESET, shows the usage screen on request, and finally turns
// Settings::nr into the kept percentage. May end the process.
void parseCommandLine(int argc, char** argv);

[[noreturn]] void showUsage();
