#include "playback/sound_blaster_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/interval_timer.h"
#include "platform/machine_time.h"
#include "platform/opl2.h"
#include "platform/pc_machine.h"
#include "platform/port_bus.h"
#include "platform/sound_blaster.h"
#include "tests/support/program_state.h"

namespace {

constexpr std::uint16_t kFakeBase = 0x240;

// --- A recorder in front of the 16 ports of a card at kFakeBase ------------------------

struct Access {
    bool write;
    std::uint16_t offset;
    std::uint8_t value;
};
std::vector<Access> accesses;
std::array<PortBus::Reader, 16> behindReaders{};
std::array<PortBus::Writer, 16> behindWriters{};
bool dropCommandF2 = false;       // a DSP that never raises its interrupt
bool writeBufferStuck = false;    // a DSP whose write buffer stays busy

std::uint8_t recordRead(std::uint16_t port) {
    const auto offset = static_cast<std::uint16_t>(port - kFakeBase);
    std::uint8_t value = behindReaders[offset] != nullptr ? behindReaders[offset](port) : 0xFF;
    if (offset == 0x0C && writeBufferStuck) value = 0xFF;
    accesses.push_back({false, offset, value});
    return value;
}

void recordWrite(std::uint16_t port, std::uint8_t value) {
    const auto offset = static_cast<std::uint16_t>(port - kFakeBase);
    accesses.push_back({true, offset, value});
    if (offset == 0x0C && value == 0xF2 && dropCommandF2) return;
    if (behindWriters[offset] != nullptr) behindWriters[offset](port, value);
}

void recordCardPorts() {
    accesses.clear();
    for (std::uint16_t offset = 0; offset < 16; ++offset) {
        const auto port = static_cast<std::uint16_t>(kFakeBase + offset);
        behindReaders[offset] = PortBus::readerAt(port);
        behindWriters[offset] = PortBus::writerAt(port);
        PortBus::install(port, recordRead, recordWrite);
    }
}

std::size_t countAccesses(bool write, std::uint16_t offset) {
    std::size_t count = 0;
    for (const Access& access : accesses) count += access.write == write && access.offset == offset;
    return count;
}

// A card whose data port gives back what was written to its reset port.
std::uint8_t latched = 0xFF;
void latchWrite(std::uint16_t, std::uint8_t value) { latched = value; }
std::uint8_t latchRead(std::uint16_t) { return latched; }

// --- Vectors and mask, to see that the probe puts everything back ----------------------

void markerHandlerA() {}
void markerHandlerB() {}
void markerHandlerC() {}
void markerHandlerD() {}
void markerHandlerE() {}
constexpr std::array<std::uint8_t, 5> kProbedVectors{0x08, 0x0A, 0x0B, 0x0D, 0x0F};
constexpr std::array<InterruptHandler, 5> kMarkers{markerHandlerA, markerHandlerB, markerHandlerC, markerHandlerD,
                                                   markerHandlerE};

class SoundBlasterProbeTest : public ProgramStateTest {
protected:
    void SetUp() override {
        ProgramStateTest::SetUp();
        dropCommandF2 = false;
        writeBufferStuck = false;
        accesses.clear();
    }
    // Distinct handlers on the vectors the probe replaces; the probe's own handlers end
    // their interrupts, so these never run.
    static void markVectors() {
        for (std::size_t i = 0; i < kProbedVectors.size(); ++i) InterruptVectors::set(kProbedVectors[i], kMarkers[i]);
    }
    static void expectVectorsMarked() {
        for (std::size_t i = 0; i < kProbedVectors.size(); ++i) {
            EXPECT_EQ(InterruptVectors::get(kProbedVectors[i]), kMarkers[i]) << "vector " << int{kProbedVectors[i]};
        }
    }
    static void useFakeCard() {
        sbPort = kFakeBase;
        recordCardPorts();
    }
};

TEST_F(SoundBlasterProbeTest, EmulatedCardHasDspAndFmOnLineFive) {
    markVectors();
    EXPECT_EQ(SoundBlasterProbe::checkCard(), CardFlags::Dsp | CardFlags::Fm);
    EXPECT_EQ(fmIndexDelay, 51);
    EXPECT_EQ(fmDataDelay, 357);
    EXPECT_EQ(SoundBlasterProbe::findIrq(), 5);
    EXPECT_EQ(sbIrq.load(), 5);
    EXPECT_EQ(InterruptController::mask(), InterruptController::kPowerOnMask);
    EXPECT_EQ(IntervalTimer::period(), 0xFFFFu);
    expectVectorsMarked();
    EXPECT_TRUE(Cpu::interruptsEnabled());
}

TEST_F(SoundBlasterProbeTest, NoCardGivesNothingAfterEveryPollLimit) {
    useFakeCard();
    EXPECT_EQ(SoundBlasterProbe::checkCard(), CardFlags::None);
    // An empty bus reads 0xFF: every status read shows a byte, and every byte is wrong.
    EXPECT_EQ(countAccesses(false, 0x0E), 32u);         // 32 reset attempts
    EXPECT_EQ(countAccesses(false, 0x0A), 1u + 32u);    // the latch test's first read-back, then each attempt's byte
    EXPECT_EQ(countAccesses(true, 0x0C), 0u);           // no command after a failed reset
    EXPECT_EQ(countAccesses(true, 0x08), 3u);           // registers 1, 4, 4, then the first wait
    EXPECT_EQ(countAccesses(false, 0x08), 64u);
    EXPECT_EQ(fmIndexDelay, 0);
}

// A card whose status port never shows a byte: every read times out.
std::uint8_t nothingWaiting(std::uint16_t) { return 0x00; }

TEST_F(SoundBlasterProbeTest, SilentDspTimesOutAfterEveryRead) {
    PortBus::install(kFakeBase + 0x0E, nothingWaiting, nullptr);
    useFakeCard();
    EXPECT_FALSE(SoundBlasterProbe::resetDsp());
    EXPECT_EQ(countAccesses(false, 0x0E), 32u * 512u);
    EXPECT_EQ(countAccesses(false, 0x0A), 0u);
    accesses.clear();
    EXPECT_EQ(SoundBlasterProbe::readDsp(), std::nullopt);
    EXPECT_EQ(countAccesses(false, 0x0E), 512u);
    accesses.clear();
    EXPECT_EQ(SoundBlasterProbe::checkCard(), CardFlags::None);
    EXPECT_EQ(countAccesses(true, 0x0C), 0u);
}

TEST_F(SoundBlasterProbeTest, LatchCardGetsNoDspTest) {
    struct Case {
        bool withFm;
        CardFlags flags;
    } cases[] = {{false, CardFlags::Latch}, {true, CardFlags::Latch | CardFlags::Fm}};
    for (const Case& c : cases) {
        PcMachine::powerOn();
        if (c.withFm) Opl2::powerOn(kFakeBase);
        PortBus::install(kFakeBase + 0x06, nullptr, latchWrite);
        PortBus::install(kFakeBase + 0x0A, latchRead, nullptr);
        useFakeCard();
        fmIndexDelay = 51;  // what an earlier probe left
        fmDataDelay = 357;
        EXPECT_EQ(SoundBlasterProbe::checkCard(), c.flags);
        EXPECT_EQ(countAccesses(false, 0x0E), 0u);
        EXPECT_EQ(countAccesses(true, 0x0C), 0u);
        EXPECT_EQ(fmIndexDelay, 51);  // no calibration without a DSP
    }
}

TEST_F(SoundBlasterProbeTest, DspWithoutInterruptGivesZeroAndRestoresEverything) {
    SoundBlaster::powerOn(kFakeBase);
    useFakeCard();
    dropCommandF2 = true;
    ASSERT_TRUE(SoundBlasterProbe::checkCard() & CardFlags::Dsp);
    markVectors();
    Cpu::out(0x21, 0x9C);
    const std::uint64_t start = MachineTime::now();
    EXPECT_EQ(SoundBlasterProbe::findIrq(), 0);
    EXPECT_EQ(sbIrq.load(), 0);
    // 65536 reads of the line, each a pass, and a few port accesses around them.
    const std::uint64_t passes = (MachineTime::now() - start) / MachineTime::kBusyPassNs;
    EXPECT_GE(passes, 65536u);
    EXPECT_LE(passes, 65536u + 10u);
    EXPECT_EQ(InterruptController::mask(), 0x9C);
    expectVectorsMarked();
}

TEST_F(SoundBlasterProbeTest, StuckWriteBufferEndsTheScanAfter512Reads) {
    SoundBlaster::powerOn(kFakeBase);
    useFakeCard();
    ASSERT_TRUE(SoundBlasterProbe::checkCard() & CardFlags::Dsp);
    markVectors();
    accesses.clear();
    writeBufferStuck = true;
    EXPECT_EQ(SoundBlasterProbe::findIrq(), 0);
    EXPECT_EQ(countAccesses(false, 0x0C), 512u);
    EXPECT_EQ(countAccesses(true, 0x0C), 0u);
    EXPECT_EQ(InterruptController::mask(), InterruptController::kPowerOnMask);
    expectVectorsMarked();
}

// Another device's interrupt, once the command is out, is taken for the card's.
int otherLine = 0;
void raiseOtherLine() { InterruptController::raise(otherLine); }

TEST_F(SoundBlasterProbeTest, AnotherDevicesInterruptDuringTheScanIsTakenForTheCards) {
    for (int line : {2, 3, 7}) {
        PcMachine::powerOn();
        sbIrq.store(0);
        ASSERT_TRUE(SoundBlasterProbe::checkCard() & CardFlags::Dsp);
        otherLine = line;
        // The scan's mask write, the status read and the command write take 3 us; the
        // card answers 10 us after the command.
        MachineTime::schedule(MachineTime::Event::OtherDevice, MachineTime::now() + 5000, raiseOtherLine);
        EXPECT_EQ(SoundBlasterProbe::findIrq(), line);
    }
}

// The mask during the scan enables lines 2, 3, 5 and 7 and leaves the others as they were.
std::uint8_t maskDuringScan = 0;
void noteMask() { maskDuringScan = InterruptController::mask(); }

TEST_F(SoundBlasterProbeTest, ScanMaskKeepsTheOtherLinesAsTheyWere) {
    struct Case {
        std::uint8_t before;
        std::uint8_t during;
    } cases[] = {{0xB8, 0x10}, {0xFF, 0x53}, {0x00, 0x00}, {0xAC, 0x00}, {0x53, 0x53}, {0xFE, 0x52}};
    for (const Case& c : cases) {
        PcMachine::powerOn();
        ASSERT_TRUE(SoundBlasterProbe::checkCard() & CardFlags::Dsp);
        Cpu::out(0x21, c.before);
        MachineTime::schedule(MachineTime::Event::OtherDevice, MachineTime::now() + 3000, noteMask);
        EXPECT_EQ(SoundBlasterProbe::findIrq(), 5);
        EXPECT_EQ(maskDuringScan, c.during) << std::hex << int{c.before};
        EXPECT_EQ(InterruptController::mask(), c.before);
    }
}

TEST_F(SoundBlasterProbeTest, CalibrationGivesTheSameDelaysEveryRun) {
    markVectors();
    Cpu::out(0x21, 0xB9);
    for (int run = 0; run < 20; ++run) {
        fmIndexDelay = 0;
        fmDataDelay = 0;
        SoundBlasterProbe::calibrateFmDelays();
        EXPECT_EQ(fmIndexDelay, 51) << "run " << run;
        EXPECT_EQ(fmDataDelay, 357) << "run " << run;
        EXPECT_EQ(IntervalTimer::period(), 0xFFFFu);
        EXPECT_EQ(InterruptController::mask(), 0xB9);
    }
    expectVectorsMarked();
}

// A timer whose period, once the calibration loads 7000, is exactly a chosen number of
// busy passes; any other count stops it.
std::uint64_t fakePeriodNs = 0;
std::uint16_t fakeCount = 0;
bool fakeLowByte = true;
void fakeTick() {
    InterruptController::raise(0);
    MachineTime::schedule(MachineTime::Event::Timer0, MachineTime::now() + fakePeriodNs, fakeTick);
}
void fakeTimerMode(std::uint16_t, std::uint8_t) {
    fakeLowByte = true;
    MachineTime::cancel(MachineTime::Event::Timer0);
}
void fakeTimerCount(std::uint16_t, std::uint8_t value) {
    if (fakeLowByte) {
        fakeCount = value;
    } else {
        fakeCount = static_cast<std::uint16_t>(fakeCount | (value << 8));
        if (fakeCount == 7000) MachineTime::schedule(MachineTime::Event::Timer0, MachineTime::now() + fakePeriodNs, fakeTick);
    }
    fakeLowByte = !fakeLowByte;
}

TEST_F(SoundBlasterProbeTest, DelayFormulaWrapsItsSixteenBitProduct) {
    struct Case {
        std::uint64_t passes;  // counted in one timer period, as in these comments
        std::uint16_t index;
        std::uint16_t data;
    } cases[] = {
        {5867, 51, 357},  // 9 x 5867 = 52803
        {1000, 8, 56},
        {113, 0, 0},      // 1017 >> 10 is 0
        {114, 1, 7},
        {7281, 63, 441},  // 65529: the largest before the product wraps
        {7282, 0, 0},     // 65538 wraps to 2
        {8000, 6, 42},    // 72000 wraps to 6464
        {14563, 63, 441}, // 131067 wraps to 65531
        {65535, 63, 441}, // 589815 wraps to 65527
    };
    for (const Case& c : cases) {
        PcMachine::powerOn();
        PortBus::install(0x43, nullptr, fakeTimerMode);
        PortBus::install(0x40, nullptr, fakeTimerCount);
        // The calibration handler's end-of-interrupt write takes one access of each period.
        fakePeriodNs = c.passes * MachineTime::kBusyPassNs + MachineTime::kPortAccessNs;
        SoundBlasterProbe::calibrateFmDelays();
        EXPECT_EQ(fmIndexDelay, c.index) << c.passes << " passes";
        EXPECT_EQ(fmDataDelay, c.data) << c.passes << " passes";
    }
}

TEST_F(SoundBlasterProbeTest, FmWritesWaitTheirDelaysAndZeroMeans65536Passes) {
    struct Case {
        std::uint16_t index;
        std::uint16_t data;
        std::uint64_t passes;
    } cases[] = {{51, 357, 408}, {1, 7, 8}, {0, 0, 131072}, {0, 7, 65543}, {63, 0, 65599}};
    Cpu::out(0x21, 0xFF);  // no timer interrupts in the measured time
    for (const Case& c : cases) {
        fmIndexDelay = c.index;
        fmDataDelay = c.data;
        const std::uint64_t start = MachineTime::now();
        SoundBlasterProbe::writeFm(0x20, 0x01);
        EXPECT_EQ(MachineTime::now() - start, 2 * MachineTime::kPortAccessNs + c.passes * MachineTime::kBusyPassNs)
            << c.index << "/" << c.data;
    }
}

TEST_F(SoundBlasterProbeTest, ResetAndDspByteOperations) {
    EXPECT_TRUE(SoundBlasterProbe::resetDsp());
    EXPECT_TRUE(SoundBlasterProbe::writeDsp(0xE0));
    EXPECT_TRUE(SoundBlasterProbe::writeDsp(0x5A));
    EXPECT_EQ(SoundBlasterProbe::readDsp(), std::optional<std::uint8_t>(0xA5));
    EXPECT_EQ(SoundBlasterProbe::readDsp(), std::nullopt);  // nothing more to read
    EXPECT_TRUE(SoundBlasterProbe::waitFmStatus(0x1F));      // only the top three bits count
}

// Every probe of a run starts from scratch, and none may miss the card, whatever the
// other core is doing.
TEST_F(SoundBlasterProbeTest, FindsLineFiveEveryTimeWhileTheOtherCoreIsBusy) {
    std::atomic<bool> done{false};
    std::thread busy([&done] {
        volatile std::uint64_t spin = 0;
        while (!done.load(std::memory_order_relaxed)) spin = spin + 1;
    });
    int found = 0;
    for (int run = 0; run < 1000; ++run) {
        sbPort = 0x220;
        if ((SoundBlasterProbe::checkCard() & CardFlags::Dsp) != 0 && SoundBlasterProbe::findIrq() == 5) ++found;
    }
    done.store(true);
    busy.join();
    EXPECT_EQ(found, 1000);
    EXPECT_EQ(InterruptController::mask(), InterruptController::kPowerOnMask);
}

}  // namespace
