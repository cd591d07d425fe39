// The status panel's own global state, shared with its tests.
#pragma once

#include <cstdint>

namespace PanelState {
constexpr int kSavedBytes = 7 * 80 * 2;  // rows 1 to 7
constexpr std::uint8_t kNothingSaved = 0xFF;
}  // namespace PanelState

// Rows 1 to 7 as they were before the panel was drawn. A first byte of 0xFF marks it as
// holding nothing; the save replaces it with the code of the top-left cell.
extern std::uint8_t savedRows[PanelState::kSavedBytes];
// The spinner's step, shared by its styles, and the tick of its last step.
extern std::uint8_t spinStep;
extern std::uint32_t spinLastTick;
