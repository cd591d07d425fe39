// Applies the command line to the settings record and picks up the file names
// (inputPath and outputPath, in base/job.h).
#pragma once

// Lowercases the arguments in place, applies them left to right, validates the record,
// saves it on /SAVE or /RESET, shows the usage screen on request, and finally turns
// Settings::nr into the kept percentage. May end the process.
void parseCommandLine(int argc, char** argv);

[[noreturn]] void showUsage();
