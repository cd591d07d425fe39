/*
 * Counts every file operation the service reports through stepFails and logs the first 65536 of
 * them. It also arms a countdown so that the chosen operation reports failure. failCall restarts
 * both the count and the log.
 */
#include "tests/support/files_faults.h"

#include <algorithm>
#include <atomic>

#include "platform/files_disk.h"
#include "tests/support/files_memory.h"

namespace {

std::atomic<long> faultCountdown{0};
std::atomic<long> operationsMade{0};
constexpr long kCallLog = 65536;
std::atomic<FilesFaults::Call> callLog[kCallLog];

}  // namespace

namespace FilesFaults {

void failCall(long nth) {
    faultCountdown.store(nth);
    operationsMade.store(0);
}

long callsMade() { return operationsMade.load(); }

std::vector<Call> callsSoFar() {
    std::vector<Call> calls;
    for (long n = 0; n < std::min(operationsMade.load(), kCallLog); ++n) calls.push_back(callLog[n].load());
    return calls;
}

void forgetCreated() {
    FilesDisk::forgetCreated();
    FilesMemory::forgetCreated();
}

bool stepFails(Call call) {
    const long made = operationsMade.fetch_add(1, std::memory_order_relaxed);
    if (made < kCallLog) callLog[made].store(call, std::memory_order_relaxed);
    long left = faultCountdown.load(std::memory_order_relaxed);
    if (left <= 0) return false;
    // With failCall(3) the countdown goes 3 to 2, then 2 to 1, then 1 to 0. Only the third call
    // sees 1 and fails; later calls find 0 and return early.
    return faultCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

}  // namespace FilesFaults
