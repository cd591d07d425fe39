// The program's folders form floors: each includes only folders below it, so an area can
// be read and tested without anything above it. A new include that points up fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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

// A unit is a file pair (name.h and name.cpp) of the program's folders; it includes
// another when either of its files includes the other's header.
using Includes = std::map<std::string, std::set<std::string>>;

Includes unitIncludes() {
    const std::filesystem::path source = KLARON_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+/[a-z0-9_]+)\.h")");
    Includes includes;
    for (const std::string& folder : kFloors) {
        for (const auto& entry : std::filesystem::directory_iterator(source / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            const std::string unit = folder + "/" + entry.path().stem().string();
            std::set<std::string>& targets = includes[unit];
            std::ifstream file(entry.path());
            std::string line;
            while (std::getline(file, line)) {
                std::smatch found;
                if (!std::regex_search(line, found, include) || found[1] == unit) continue;
                if (floorOf(found[1].str().substr(0, found[1].str().find('/'))) >= 0) targets.insert(found[1]);
            }
        }
    }
    return includes;
}

// The units that lie on one include circle with unit: those it reaches that reach it back.
std::set<std::string> circleThrough(const Includes& includes, const std::string& unit) {
    const auto reached = [&](const std::string& from) {
        std::set<std::string> seen;
        std::vector<std::string> next = {from};
        while (!next.empty()) {
            const std::string at = next.back();
            next.pop_back();
            const auto out = includes.find(at);
            if (out == includes.end()) continue;
            for (const std::string& target : out->second) {
                if (seen.insert(target).second) next.push_back(target);
            }
        }
        return seen;
    };
    std::set<std::string> circle;
    for (const std::string& other : reached(unit)) {
        if (other == unit || reached(other).count(unit) > 0) circle.insert(other);
    }
    return circle;
}

// No two units reach each other by their includes, inside a folder too. Where two seem to
// need each other, one of them is the lower: the adapter's monitor reads the adapter's
// memory and the program switches the monitor on and tells it of its stores, so the
// adapter includes nothing of its monitor; the port bus only decodes, and the processor's
// IN and OUT go through it and charge machine time; the vector table is plain memory that
// the machine's power-on fills with the BIOS's handlers; and the program's start powers
// the machine on, so no chip calls back up to do it at first use.
TEST(Layout, NoIncludeCircles) {
    const Includes includes = unitIncludes();
    ASSERT_GT(includes.size(), 50u);  // the folders were found
    std::set<std::set<std::string>> circles;
    for (const auto& [unit, targets] : includes) {
        std::set<std::string> circle = circleThrough(includes, unit);
        if (!circle.empty()) circles.insert(circle);
    }
    for (const std::set<std::string>& circle : circles) {
        std::string members;
        for (const std::string& unit : circle) members += " " + unit;
        ADD_FAILURE() << "an include circle:" << members;
    }
}

}  // namespace
