// Defaults stored inside the program file: /SAVE writes the live settings record over
// the bytes the loader initialises it from.
#pragma once

// Ends the run with error 9 if the program file cannot be replaced.
void saveDefaults(const char* programPath);
