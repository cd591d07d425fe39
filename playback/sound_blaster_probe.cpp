#include "playback/sound_blaster_probe.h"

#include <array>
#include <cstddef>

#include "platform/cpu.h"
#include "platform/interrupt_vectors.h"

// The card's base port, its interrupt line, and the FM register delays in busy-wait passes.
std::uint16_t sbPort = 0x220;
std::atomic<std::uint16_t> sbIrq{0};
std::uint16_t fmIndexDelay = 0;
std::uint16_t fmDataDelay = 0;

namespace SoundBlasterProbe {
void resetState() {
    sbPort = 0x220;
    sbIrq.store(0);
    fmIndexDelay = 0;
    fmDataDelay = 0;
}
}  // namespace SoundBlasterProbe

namespace {

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint16_t kTimerMode = 0x43;
constexpr std::uint16_t kTimerCounter0 = 0x40;
constexpr std::uint8_t kTimerVector = 0x08;
constexpr std::uint8_t kTimerSquareWave = 0x36;  // counter 0, low byte then high, mode 3

// The card's ports, as offsets from its base port.
constexpr std::uint16_t kDspReset = 0x06;
constexpr std::uint16_t kFmStatusAndIndex = 0x08;  // the on-card FM pair
constexpr std::uint16_t kFmData = 0x09;
constexpr std::uint16_t kDspReadData = 0x0A;
constexpr std::uint16_t kDspWrite = 0x0C;        // commands and data out; bit 7 of a read: busy
constexpr std::uint16_t kDspReadStatus = 0x0E;   // bit 7: a byte waiting; the read acknowledges
constexpr std::uint8_t kDspStatusBit = 0x80;

// What the DSP is told, and what it answers.
constexpr std::uint8_t kDspIdentify = 0xE0;          // answers the complement of its argument
constexpr std::uint8_t kDspRaiseInterrupt = 0xF2;
constexpr std::uint8_t kDspReady = 0xAA;             // the first byte after a reset
constexpr std::uint8_t kIdentifyArgument = 0xC6;
constexpr std::uint8_t kIdentifyAnswer = 0x39;       // ~0xC6

// FM registers and the values the timer test writes.
constexpr std::uint8_t kFmTest = 0x01;
constexpr std::uint8_t kFmTimer1Count = 0x02;
constexpr std::uint8_t kFmTimerControl = 0x04;
constexpr std::uint8_t kFmMaskBothTimers = 0x60;
constexpr std::uint8_t kFmResetFlags = 0x80;
constexpr std::uint8_t kFmStartTimer1 = 0x21;  // timer 2 stays masked
constexpr std::uint8_t kFmStatusFlags = 0xE0;  // IRQ, timer 1 and timer 2 expired
constexpr std::uint8_t kFmTimer1Expired = 0xC0;

// How long each wait on the card may last, in polls (reads of its status) or busy-wait
// passes: the bounds of a machine that times nothing.
constexpr int kDspPolls = 512;              // a byte to read, room to write
constexpr std::uint16_t kResetHold = 256;   // reset line high, in passes
constexpr int kResetAnswerReads = 32;       // reads of the data port for the ready byte
constexpr int kFmStatusPolls = 64;
constexpr std::uint32_t kInterruptWait = 65536;  // passes waiting for the test interrupt
constexpr std::uint16_t kCalibrationCount = 7000;  // the timer's count: about 5.867 ms a period

// The interrupt controller's mask byte, saved for the line scan and the calibration.
std::uint8_t savedMask = 0;
// Complemented by the calibration's timer handler at every tick.
std::atomic<std::uint16_t> tickFlag{0};
// The vectors that the line scan and the calibration replace, saved for putting back.
std::array<InterruptHandler, 4> savedLineVectors{};
InterruptHandler savedTimerVector = nullptr;

std::uint16_t cardPort(std::uint16_t offset) { return static_cast<std::uint16_t>(sbPort + offset); }

// Reading and replacing a vector each run with interrupts disabled, and leave the
// interrupt flag as the caller had it.
InterruptHandler readVector(std::uint8_t number) {
    const bool enabled = Cpu::interruptsEnabled();
    Cpu::disableInterrupts();
    const InterruptHandler handler = InterruptVectors::get(number);
    if (enabled) Cpu::enableInterrupts();
    return handler;
}

void replaceVector(std::uint8_t number, InterruptHandler handler) {
    const bool enabled = Cpu::interruptsEnabled();
    Cpu::disableInterrupts();
    InterruptVectors::set(number, handler);
    if (enabled) Cpu::enableInterrupts();
}

// A countdown of 16-bit passes; a count of 0 wraps on the first decrement (65536 passes).
void busyWait(std::uint16_t passes) {
    do {
        Cpu::noOperation();
        --passes;
    } while (passes != 0);
}

void programTimer(std::uint16_t count) {
    Cpu::out(kTimerMode, kTimerSquareWave);
    Cpu::out(kTimerCounter0, static_cast<std::uint8_t>(count & 0xFF));
    Cpu::out(kTimerCounter0, static_cast<std::uint8_t>(count >> 8));
}

void calibrationHandler() {
    tickFlag.store(static_cast<std::uint16_t>(~tickFlag.load()));
    Cpu::out(kPicCommand, kEndOfInterrupt);
}

// One body for the four lines: whichever line interrupts first is taken for the card's.
void lineHandler(std::uint16_t line) {
    sbIrq.store(line);
    Cpu::in(cardPort(kDspReadStatus));  // acknowledges the DSP
    Cpu::out(kPicCommand, kEndOfInterrupt);
}
void lineHandler2() { lineHandler(2); }
void lineHandler3() { lineHandler(3); }
void lineHandler5() { lineHandler(5); }
void lineHandler7() { lineHandler(7); }

struct ScannedLine {
    std::uint8_t vector;
    InterruptHandler handler;
};
constexpr std::array<ScannedLine, 4> kScannedLines{{
    {0x0A, lineHandler2},
    {0x0B, lineHandler3},
    {0x0D, lineHandler5},
    {0x0F, lineHandler7},
}};

// The FM timer test: both timers stopped and reset must read 0; timer 1 started at 0xFF
// must have expired (bits 7 and 6) after the value write's delay.
bool fmTimerAnswers() {
    SoundBlasterProbe::writeFm(kFmTest, 0x00);
    SoundBlasterProbe::writeFm(kFmTimerControl, kFmMaskBothTimers);
    SoundBlasterProbe::writeFm(kFmTimerControl, kFmResetFlags);
    if (!SoundBlasterProbe::waitFmStatus(0x00)) return false;
    SoundBlasterProbe::writeFm(kFmTimer1Count, 0xFF);
    SoundBlasterProbe::writeFm(kFmTimerControl, kFmStartTimer1);
    if (!SoundBlasterProbe::waitFmStatus(kFmTimer1Expired)) return false;
    SoundBlasterProbe::writeFm(kFmTimerControl, kFmMaskBothTimers);
    SoundBlasterProbe::writeFm(kFmTimerControl, kFmResetFlags);
    return true;
}

// A card whose data port returns what was written to the reset port is a plain latch.
bool latchEchoes(std::uint8_t value) {
    Cpu::out(cardPort(kDspReset), value);
    Cpu::out(cardPort(kDspReadData), 0);
    return Cpu::in(cardPort(kDspReadData)) == value;
}

bool dspIdentifies() {
    if (!SoundBlasterProbe::resetDsp()) return false;
    if (!SoundBlasterProbe::writeDsp(kDspIdentify)) return false;
    if (!SoundBlasterProbe::writeDsp(kIdentifyArgument)) return false;
    const std::optional<std::uint8_t> answer = SoundBlasterProbe::readDsp();
    return answer.has_value() && *answer == kIdentifyAnswer;
}

}  // namespace

namespace SoundBlasterProbe {

std::optional<std::uint8_t> readDsp() {
    for (int poll = 0; poll < kDspPolls; ++poll) {
        if ((Cpu::in(cardPort(kDspReadStatus)) & kDspStatusBit) != 0) return Cpu::in(cardPort(kDspReadData));
    }
    return std::nullopt;
}

bool writeDsp(std::uint8_t value) {
    for (int poll = 0; poll < kDspPolls; ++poll) {
        if ((Cpu::in(cardPort(kDspWrite)) & kDspStatusBit) == 0) {
            Cpu::out(cardPort(kDspWrite), value);
            return true;
        }
    }
    return false;
}

bool resetDsp() {
    Cpu::out(cardPort(kDspReset), 1);
    busyWait(kResetHold);
    Cpu::out(cardPort(kDspReset), 0);
    for (int attempt = 0; attempt < kResetAnswerReads; ++attempt) {
        const std::optional<std::uint8_t> answer = readDsp();
        if (answer.has_value() && *answer == kDspReady) return true;
    }
    return false;
}

void writeFm(std::uint8_t index, std::uint8_t value) {
    Cpu::out(cardPort(kFmStatusAndIndex), index);
    busyWait(fmIndexDelay);
    Cpu::out(cardPort(kFmData), value);
    busyWait(fmDataDelay);
}

bool waitFmStatus(std::uint8_t pattern) {
    for (int poll = 0; poll < kFmStatusPolls; ++poll) {
        if ((Cpu::in(cardPort(kFmStatusAndIndex)) & kFmStatusFlags) == (pattern & kFmStatusFlags)) return true;
    }
    return false;
}

void calibrateFmDelays() {
    savedTimerVector = readVector(kTimerVector);

    Cpu::disableInterrupts();
    savedMask = Cpu::in(kPicMask);
    Cpu::out(kPicMask, 0xFE);
    programTimer(kCalibrationCount);
    replaceVector(kTimerVector, calibrationHandler);

    tickFlag.store(0);
    std::uint16_t count = 0;
    Cpu::enableInterrupts();
    while (tickFlag.load() == 0) Cpu::noOperation();
    while (tickFlag.load() != 0) Cpu::noOperation();
    do {
        Cpu::noOperation();
        ++count;
    } while (tickFlag.load() == 0);

    Cpu::disableInterrupts();
    Cpu::out(kPicMask, savedMask);
    programTimer(0xFFFF);
    Cpu::enableInterrupts();
    replaceVector(kTimerVector, savedTimerVector);

    // 9/1024 of the passes in 5.867 ms is about 51.6 us; the product is 16-bit and wraps.
    fmIndexDelay = static_cast<std::uint16_t>(static_cast<std::uint16_t>(9u * count) >> 10);
    fmDataDelay = static_cast<std::uint16_t>(7u * fmIndexDelay);
}

CardFlags checkCard() {
    CardFlags flags = CardFlags::None;
    if (latchEchoes(kIdentifyArgument) && latchEchoes(kIdentifyAnswer)) {
        flags = CardFlags::Latch;
    } else if (dspIdentifies()) {
        flags = CardFlags::Dsp;
        calibrateFmDelays();
    }
    if (fmTimerAnswers()) flags = flags | CardFlags::Fm;
    return flags;
}

std::uint16_t findIrq() {
    for (std::size_t i = 0; i < kScannedLines.size(); ++i) {
        savedLineVectors[i] = readVector(kScannedLines[i].vector);
        replaceVector(kScannedLines[i].vector, kScannedLines[i].handler);
    }
    savedMask = Cpu::in(kPicMask);
    Cpu::out(kPicMask, static_cast<std::uint8_t>(savedMask & 0x53));  // lines 2, 3, 5, 7 enabled

    sbIrq.store(0);
    // The DSP has just answered the identification, so its write buffer frees at once; a
    // card that stays busy gets the same 512-read bound as every other write and counts
    // as raising no interrupt.
    const bool commandSent = writeDsp(kDspRaiseInterrupt);
    if (commandSent) {
        for (std::uint32_t passes = 0; passes < kInterruptWait; ++passes) {
            if (sbIrq.load() != 0) break;
            Cpu::noOperation();
        }
    }

    Cpu::out(kPicMask, savedMask);
    for (std::size_t i = kScannedLines.size(); i-- > 0;) replaceVector(kScannedLines[i].vector, savedLineVectors[i]);
    if (!commandSent) sbIrq.store(0);
    return sbIrq.load();
}

}  // namespace SoundBlasterProbe
