// The options record: one live copy for the whole run, whose initial bytes are the
// defaults stored in the program file itself (see defaults_store.h). Its byte image is
// a file format, so the layout is fixed: 18 bytes, packed, little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct Settings {
    std::int8_t nr;        // noise reduction in percent as typed; after parseCommandLine
                           // the live copy holds 100 minus it (the share that remains)
    std::uint16_t min;     // lower hiss limit + 128, i.e. the raw sample value
    std::uint16_t max;     // upper hiss limit + 128
    std::int16_t time;     // playback timer in seconds (not validated)
    std::int32_t size;     // minimum hiss duration in samples; blocks are size + 1 long
    std::uint8_t fancy;    // 1: the full-screen panel may be used
    std::uint8_t process;  // 1: process the input into the output
    std::uint8_t play;     // 0 none, 1 input, 2 output, 3 input then output
    std::uint8_t over;     // 1: overwrite an existing output without asking
    std::uint16_t port;    // Sound Blaster base port
    std::uint8_t pause;    // 1: a full-screen run ends with a wait for a key
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little,
              "the record is stored as the host lays it out, so the host must be little-endian");
static_assert(sizeof(Settings) == 18);
static_assert(offsetof(Settings, nr) == 0);
static_assert(offsetof(Settings, min) == 1);
static_assert(offsetof(Settings, max) == 3);
static_assert(offsetof(Settings, time) == 5);
static_assert(offsetof(Settings, size) == 7);
static_assert(offsetof(Settings, fancy) == 11);
static_assert(offsetof(Settings, process) == 12);
static_assert(offsetof(Settings, play) == 13);
static_assert(offsetof(Settings, over) == 14);
static_assert(offsetof(Settings, port) == 15);
static_assert(offsetof(Settings, pause) == 17);

// The live record. Initialised data of the executable: /SAVE patches these very bytes
// in the program file, and the loader brings them back on the next start.
extern Settings settings;

// The factory values, never written; /RESET copies them over the live record.
extern const Settings factorySettings;
