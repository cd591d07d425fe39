// The program's folders form floors: each includes only folders below it, so an area can
// be read and tested without anything above it. A new include that points up fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Top to bottom, as the README's layout table lists them.
const std::vector<std::string> kFloors = {"control", "playback", "samples", "screen", "base", "platform"};

int floorOf(const std::string& folder) {
    for (std::size_t i = 0; i < kFloors.size(); ++i) {
        if (kFloors[i] == folder) return static_cast<int>(i);
    }
    return -1;
}

TEST(Layout, IncludesPointDown) {
    const std::filesystem::path source = KLARON_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/[^"]+")");
    int filesRead = 0;
    for (const std::string& folder : kFloors) {
        for (const auto& entry : std::filesystem::directory_iterator(source / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            ++filesRead;
            std::ifstream file(entry.path());
            std::string line;
            while (std::getline(file, line)) {
                std::smatch found;
                if (!std::regex_search(line, found, include)) continue;
                const int target = floorOf(found[1]);
                if (target < 0) continue;  // not one of the program's folders
                EXPECT_GE(target, floorOf(folder)) << folder << "/" << entry.path().filename().string()
                                                   << " includes " << found[1] << "/, a floor above it";
            }
        }
    }
    EXPECT_GT(filesRead, 50);  // the folders were found
}

}  // namespace
