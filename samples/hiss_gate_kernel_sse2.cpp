// The gate in vectors of up to 16 bytes, built for every x86-64 processor.
#include "samples/hiss_gate_kernel_lanes.h"

template void HissGateKernel::gate<16>(std::uint8_t*, std::int32_t, const Job&);
