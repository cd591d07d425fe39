// Copying a Creative Voice File block by block, gating its sound blocks.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace VocWalker {
void run();
// Whether the open VOC file of length bytes holds only sound the gate cannot take: a type 9 block of
// 16 bits or a codec other than 8-bit PCM, and no type 1 block, no 8-bit type 9 block and
// no type 2 block continuing either. Found by a walk of the block headers alone; kind
// then says what was found ("VOC file with 16-bit samples"). A file with no sound block
// at all is not such a file.
// The file's position is left anywhere.
bool unsupportedSound(Files::Handle file, std::int64_t length, char (&kind)[64]);
}

// The sample rate in hertz of the first type-1 block of a VOC file, 0 if none.
std::int32_t probeVocRate(const char* path);
