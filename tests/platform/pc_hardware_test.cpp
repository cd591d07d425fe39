#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu.h"
#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/interval_timer.h"
#include "platform/machine_time.h"
#include "platform/pc_machine.h"
#include "platform/port_bus.h"
#include "tests/support/program_state.h"

namespace {

// Lines taken, in the order the processor took them.
std::vector<int> taken;
// Whether the recording handlers end their interrupt.
bool endInterrupts = true;

template <int Line>
void recordLine() {
    taken.push_back(Line);
    if (endInterrupts) Cpu::out(0x20, 0x20);
}

class PcHardware : public ProgramStateTest {
protected:
    void SetUp() override {
        ProgramStateTest::SetUp();
        taken.clear();
        endInterrupts = true;
        InterruptVectors::set(0x08, recordLine<0>);
        InterruptVectors::set(0x0B, recordLine<3>);
        InterruptVectors::set(0x0D, recordLine<5>);
        InterruptVectors::set(0x0F, recordLine<7>);
    }
    static void passes(int count) {
        for (int i = 0; i < count; ++i) Cpu::noOperation();
    }
};

TEST_F(PcHardware, PortsWithoutADeviceReadFFAndIgnoreWrites) {
    for (int port : {0x000, 0x201, 0x221, 0x22B, 0x22F, 0x240, 0x3FF, 0xFFFF}) {
        Cpu::out(static_cast<std::uint16_t>(port), 0x12);
        EXPECT_EQ(Cpu::in(static_cast<std::uint16_t>(port)), 0xFF) << std::hex << port;
    }
}

// Power-on frees every port claimed since the last, by a device or in front of one, and
// gives each device back its own.
TEST_F(PcHardware, PowerOnLeavesOnlyTheMachinesOwnPortsClaimed) {
    const auto answer = [](std::uint16_t) -> std::uint8_t { return 0x42; };
    const auto ignore = [](std::uint16_t, std::uint8_t) {};
    PortBus::install(0x300, answer, nullptr);
    PortBus::install(0x301, nullptr, ignore);
    PortBus::install(0x21, answer, ignore);  // in front of the 8259's mask register
    PortBus::release(0x300);
    PortBus::install(0x300, answer, nullptr);
    PcMachine::powerOn();
    EXPECT_EQ(PortBus::readerAt(0x300), nullptr);
    EXPECT_EQ(PortBus::writerAt(0x301), nullptr);
    EXPECT_NE(PortBus::readerAt(0x21), answer);
    Cpu::out(0x21, 0x5A);
    EXPECT_EQ(Cpu::in(0x21), 0x5A) << "the 8259 answers at its mask register again";
}

TEST_F(PcHardware, MachineTimeMovesOnlyWithPortAccessesAndBusyPasses) {
    const std::uint64_t start = MachineTime::now();
    Cpu::interruptsEnabled();
    InterruptVectors::get(0x08);
    EXPECT_EQ(MachineTime::now(), start);
    Cpu::in(0x300);
    Cpu::out(0x300, 1);
    Cpu::noOperation();
    EXPECT_EQ(MachineTime::now(), start + 2 * MachineTime::kPortAccessNs + MachineTime::kBusyPassNs);
}

TEST_F(PcHardware, MaskedLineWaitsUntilUnmasked) {
    Cpu::out(0x21, 0xFF);
    InterruptController::raise(5);
    passes(10);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(InterruptController::pending(), 0x20);
    Cpu::out(0x21, 0xDF);
    EXPECT_EQ(taken, std::vector<int>{5});
    EXPECT_EQ(InterruptController::pending(), 0);
}

TEST_F(PcHardware, DisabledInterruptsWaitForTheFlag) {
    Cpu::out(0x21, 0x00);
    Cpu::disableInterrupts();
    InterruptController::raise(3);
    passes(10);
    EXPECT_TRUE(taken.empty());
    Cpu::enableInterrupts();
    EXPECT_EQ(taken, std::vector<int>{3});
}

TEST_F(PcHardware, LinesAreTakenByPriorityAndHeldBackUntilEndOfInterrupt) {
    Cpu::out(0x21, 0x00);
    Cpu::disableInterrupts();
    InterruptController::raise(7);
    InterruptController::raise(3);
    InterruptController::raise(5);
    endInterrupts = false;
    Cpu::enableInterrupts();
    EXPECT_EQ(taken, std::vector<int>{3});  // 5 and 7 wait for the end of 3
    EXPECT_EQ(InterruptController::inService(), 0x08);
    Cpu::out(0x20, 0x20);
    EXPECT_EQ(taken, (std::vector<int>{3, 5}));
    endInterrupts = true;
    Cpu::out(0x20, 0x20);
    EXPECT_EQ(taken, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(InterruptController::inService(), 0);
}

// The machine's power-on leaves the BIOS's handler on every hardware line: it ends the
// interrupt, so a line the program never took over holds back no line below it.
TEST_F(PcHardware, AtPowerOnTheBiosEndsTheInterruptOfEveryLine) {
    PcMachine::powerOn();  // the fixture's recorders off their lines
    Cpu::out(0x21, 0x00);
    for (int line = 7; line >= 0; --line) {
        InterruptController::raise(line);
        passes(1);
        EXPECT_EQ(InterruptController::pending(), 0) << "line " << line << " not taken";
        EXPECT_EQ(InterruptController::inService(), 0) << "line " << line << " not ended";
    }
    EXPECT_TRUE(taken.empty());
}

TEST_F(PcHardware, CommandPortReadsRequestsOrInService) {
    Cpu::out(0x21, 0xFF);
    InterruptController::raise(2);
    Cpu::out(0x20, 0x0A);
    EXPECT_EQ(Cpu::in(0x20), 0x04);
    Cpu::out(0x20, 0x0B);
    EXPECT_EQ(Cpu::in(0x20), 0x00);
}

// Counter 0 raises line 0 once a period of count / 1,193,182 s, the first one period
// after its count is loaded.
TEST_F(PcHardware, TimerRaisesLineZeroAtItsProgrammedRate) {
    struct Case {
        std::uint32_t count;  // as written; 0 stands for 65536
        int passes;           // 1 us each
        std::size_t ticks;
    } cases[] = {
        {7000, 5866, 0}, {7000, 5867, 1}, {7000, 100000, 17}, {1193, 10000, 10},
        {0xFFFF, 54924, 0}, {0xFFFF, 54925, 1}, {0, 54925, 0}, {0, 54926, 1},
    };
    for (const Case& c : cases) {
        PcMachine::powerOn();
        InterruptVectors::set(0x08, recordLine<0>);
        Cpu::out(0x21, 0xFE);
        taken.clear();
        Cpu::out(0x43, 0x36);
        Cpu::out(0x40, static_cast<std::uint8_t>(c.count & 0xFF));
        Cpu::out(0x40, static_cast<std::uint8_t>(c.count >> 8));  // the count starts with this write
        passes(c.passes - 1);  // the write's own cost is the first microsecond
        EXPECT_EQ(taken.size(), c.ticks) << "count " << c.count << ", " << c.passes << " us";
        EXPECT_EQ(IntervalTimer::period(), c.count == 0 ? 65536u : c.count);
    }
}

TEST_F(PcHardware, TimerStopsAtAControlWordUntilItsCount) {
    Cpu::out(0x21, 0xFE);
    Cpu::out(0x43, 0x36);
    passes(70000);  // more than a BIOS period
    EXPECT_TRUE(taken.empty());
    Cpu::out(0x40, 0x10);
    EXPECT_TRUE(taken.empty());
    Cpu::out(0x40, 0x00);  // count 16
    passes(100);
    EXPECT_FALSE(taken.empty());
}

TEST_F(PcHardware, TimerRunsAtTheBiosRateFromPowerOn) {
    Cpu::out(0x21, 0xFE);
    passes(549254);  // ten BIOS periods of 54925.4 us, plus a little
    EXPECT_EQ(taken.size(), 10u);
}

// --- The Sound Blaster's DSP ----------------------------------------------------------

std::uint8_t readDspByte() {
    for (int poll = 0; poll < 1000; ++poll) {
        if ((Cpu::in(0x22E) & 0x80) != 0) return Cpu::in(0x22A);
    }
    ADD_FAILURE() << "no DSP byte";
    return 0;
}

void writeDspByte(std::uint8_t value) {
    for (int poll = 0; poll < 1000 && (Cpu::in(0x22C) & 0x80) != 0; ++poll) {
    }
    Cpu::out(0x22C, value);
}

void resetDsp() {
    Cpu::out(0x226, 1);
    Cpu::out(0x226, 0);
}

TEST_F(PcHardware, DspAnswersResetAndIdentification) {
    EXPECT_EQ(Cpu::in(0x22E) & 0x80, 0);  // nothing waiting at power-on
    resetDsp();
    EXPECT_EQ(readDspByte(), 0xAA);
    for (int value : {0x00, 0xC6, 0x39, 0xFF}) {
        writeDspByte(0xE0);
        writeDspByte(static_cast<std::uint8_t>(value));
        EXPECT_EQ(readDspByte(), static_cast<std::uint8_t>(~value));
    }
    writeDspByte(0xE1);
    EXPECT_EQ(readDspByte(), 2);
    EXPECT_EQ(readDspByte(), 1);
}

TEST_F(PcHardware, DspWriteBufferIsBusyJustAfterAByteAndDuringReset) {
    resetDsp();
    Cpu::out(0x22C, 0xD1);
    EXPECT_NE(Cpu::in(0x22C) & 0x80, 0);
    EXPECT_EQ(Cpu::in(0x22C) & 0x80, 0);
    Cpu::out(0x226, 1);
    EXPECT_NE(Cpu::in(0x22C) & 0x80, 0);
}

TEST_F(PcHardware, DataPortDoesNotEchoTheResetPort) {
    resetDsp();
    readDspByte();
    for (int value : {0xC6, 0x39}) {
        Cpu::out(0x226, static_cast<std::uint8_t>(value));
        Cpu::out(0x22A, 0);
        EXPECT_NE(Cpu::in(0x22A), value);
    }
}

TEST_F(PcHardware, CommandF2RaisesLineFiveShortlyAfterAndTheStatusReadAcknowledges) {
    Cpu::out(0x21, 0x00);
    endInterrupts = true;
    resetDsp();
    readDspByte();
    writeDspByte(0xF2);
    EXPECT_TRUE(taken.empty());  // not yet: it comes a few microseconds later
    passes(20);
    EXPECT_EQ(taken, std::vector<int>{5});

    writeDspByte(0xF2);  // the line is still up: no new request
    passes(20);
    EXPECT_EQ(taken.size(), 1u);

    Cpu::in(0x22E);
    writeDspByte(0xF2);
    passes(20);
    EXPECT_EQ(taken, (std::vector<int>{5, 5}));
}

// --- The FM chip's timers -------------------------------------------------------------

void writeFm(std::uint8_t index, std::uint8_t value) {
    Cpu::out(0x228, index);
    Cpu::out(0x229, value);
}

TEST_F(PcHardware, FmTimerStatusBitsFollowTheChip) {
    struct Case {
        const char* what;
        std::uint8_t countRegister;
        std::uint8_t count;
        std::uint8_t control;
        int passes;
        std::uint8_t status;  // top three bits
    } cases[] = {
        {"stopped", 0x02, 0xFF, 0x00, 1000, 0x00},
        {"timer 1 before expiry", 0x02, 0xFF, 0x01, 70, 0x00},
        {"timer 1 expired", 0x02, 0xFF, 0x01, 80, 0xC0},
        {"timer 1 at count 0xF0", 0x02, 0xF0, 0x01, 1270, 0x00},
        {"timer 1 at count 0xF0 expired", 0x02, 0xF0, 0x01, 1290, 0xC0},
        {"timer 1 masked", 0x02, 0xFF, 0x41, 1000, 0x00},
        {"timer 2 before expiry", 0x03, 0xFF, 0x02, 310, 0x00},
        {"timer 2 expired", 0x03, 0xFF, 0x02, 330, 0xA0},
        {"timer 2 masked", 0x03, 0xFF, 0x22, 1000, 0x00},
    };
    for (const Case& c : cases) {
        PcMachine::powerOn();
        writeFm(0x04, 0x60);
        writeFm(0x04, 0x80);
        writeFm(c.countRegister, c.count);
        writeFm(0x04, c.control);
        passes(c.passes);
        const std::uint8_t status = Cpu::in(0x228);
        EXPECT_EQ(status & 0xE0, c.status) << c.what;
        EXPECT_EQ(status & 0x1F, 0x06) << c.what;
    }
}

TEST_F(PcHardware, FmIrqResetClearsTheFlagsAndIgnoresTheOtherBits) {
    writeFm(0x02, 0xFF);
    writeFm(0x04, 0x01);
    passes(100);
    EXPECT_EQ(Cpu::in(0x228) & 0xE0, 0xC0);
    writeFm(0x04, 0x81);  // with bit 7 set, the start and mask bits do nothing
    EXPECT_EQ(Cpu::in(0x228) & 0xE0, 0x00);
    passes(100);  // still running: it expires again
    EXPECT_EQ(Cpu::in(0x388) & 0xE0, 0xC0);
}

}  // namespace
