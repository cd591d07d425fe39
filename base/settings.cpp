#include "base/settings.h"

// Both records start as the factory values; the live one is what /SAVE rewrites in the
// program file, so after a save the loader brings in the saved values instead.
Settings settings = {100, 118, 138, 3600, 200, 1, 1, 3, 0, 0x220, 1};
const Settings factorySettings = {100, 118, 138, 3600, 200, 1, 1, 3, 0, 0x220, 1};
