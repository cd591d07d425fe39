// The disk voice driver: plays a Creative Voice File from an open file handle on its own
// thread, reading the file through the handle into its buffer, and reports through a
// status word (0xFFFF when output starts, a marker's value as output passes it, 0 when
// output ends). Entered, like the original, by function number with one argument.
#pragma once

#include <cstdint>

namespace DiskVoiceDriver {

enum Function : std::uint16_t {
    SetPort = 1,          // argument: the card's base port
    SetInterrupt = 2,     // argument: its interrupt line
    Initialise = 3,       // argument: buffer size in 4 KB units; result nonzero on failure
    Speaker = 4,          // argument: 1 on, 0 off
    SetStatusWord = 5,    // argument: address of a std::atomic<std::uint16_t>
    Play = 6,             // argument: Files::Handle open at the file's start; result nonzero if not started
    Stop = 8,             // asks output to end; returns at once, from any thread at any moment
    Terminate = 9,        // ends output, frees the buffer; ready for a new initialisation.
                          // Nonzero when the player was stuck in a sound device that stopped
                          // answering and was left behind: no more output this run
    Pause = 10,
    Resume = 11,
    LastError = 14,       // result: the error code below
};

enum Error : std::uint16_t {
    None = 0,
    NoDsp = 1,              // no DSP answers at the port
    BadInterruptLine = 2,   // a line the card cannot use
    NoBuffer = 3,           // the buffer cannot be had (0 or more than 16 units)
    NotInitialised = 4,
    Busy = 5,               // output is already running
    NotVoiceFile = 6,
    PackedData = 7,         // compressed samples
    BadBlock = 8,           // a block that cannot be played (unknown sound format, data before any format)
    ReadFailed = 9,
    OutputFailed = 10,      // the host's sound output failed
    NoThread = 11,          // the thread that plays cannot be had (a process or memory limit)
};

constexpr std::uint16_t kUnknownFunction = 0xFFFF;

std::uint16_t call(std::uint16_t function, std::uintptr_t argument);

}  // namespace DiskVoiceDriver
