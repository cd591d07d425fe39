// The gate in vectors of up to 32 bytes, built for AVX2.
#include "samples/hiss_gate_kernel_lanes.h"

template void HissGateKernel::gate<32>(std::uint8_t*, std::int32_t, const Job&);
