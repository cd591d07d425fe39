/*
 * Formats one 78-column line ending with the notice; printVersion prints it alone, and printBanner
 * adds a blank line before it and a 78-character rule after it.
 */
#include "control/banner.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

constexpr int kBannerWidth = 78;
constexpr const char* kBannerNotice = "8-bit sample hiss reduction";

void formatVersionLine(char (&line)[kBannerWidth + 1]) {
    // The name is padded to 78 minus the notice's length (51 columns), so the notice fills the
    // last 27.
    std::snprintf(line, sizeof line, "%-*s%s", kBannerWidth - static_cast<int>(std::strlen(kBannerNotice)),
                  "Klaron 1.3", kBannerNotice);
}

}  // namespace

void printVersion() {
    char line[kBannerWidth + 1];
    formatVersionLine(line);
    Console::print("%s\n", line);
}

void printBanner() {
    char line[kBannerWidth + 1];
    formatVersionLine(line);
    Console::print("\n%s\n", line);
    for (int i = 0; i < kBannerWidth; ++i) Console::write("\u2500");
    Console::write("\n");
}
