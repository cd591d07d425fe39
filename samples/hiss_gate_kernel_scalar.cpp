// The gate one sample at a time, for a processor without the vector widths the other
// kernel files build; on one with SSE2 this file holds nothing.
#if !defined(__SSE2__)
#include "samples/hiss_gate_kernel_lanes.h"

template void HissGateKernel::gate<1>(std::uint8_t*, std::int32_t, const Job&);
#endif
