// The gate in vectors of up to 64 bytes, built for AVX-512 (byte and word instructions).
#include "samples/hiss_gate_kernel_lanes.h"

template void HissGateKernel::gate<64>(std::uint8_t*, std::int32_t, const Job&);
