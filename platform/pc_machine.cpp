#include "platform/pc_machine.h"

#include "platform/cpu.h"
#include "platform/interrupt_controller.h"
#include "platform/interrupt_vectors.h"
#include "platform/interval_timer.h"
#include "platform/machine_time.h"
#include "platform/opl2.h"
#include "platform/port_bus.h"
#include "platform/sound_blaster.h"

namespace {

// Set once the machine has been powered on, by the program's first use or a test.
bool poweredOn = false;

}  // namespace

namespace PcMachine {

void powerOn() {
    poweredOn = true;  // first, as the chips' own power-on uses the bus
    MachineTime::powerOn();
    PortBus::powerOn();
    Cpu::powerOn();
    InterruptVectors::powerOn();
    InterruptController::powerOn();
    IntervalTimer::powerOn();
    SoundBlaster::powerOn();
    Opl2::powerOn();
}

void ensurePoweredOn() {
    if (!poweredOn) powerOn();
}

}  // namespace PcMachine
