#pragma once

#include <optional>

class QWidget;

// How much room the screen leaves a window's content. Small screens (1366 x 768 with a panel,
// 1080p at 150 %) have less height than the screens are designed for; there a window or popup
// takes the room there is and its content scrolls, and everywhere else it keeps its own size.
namespace ScreenRoom {

// The height content can take in a window on `widget`'s screen (the primary screen when the
// widget is on none): the screen's available height, without panels, less the window's frame.
int contentHeight(const QWidget *widget);

// `wanted` where it fits the room, the room otherwise.
int fitHeight(int wanted, const QWidget *widget);

// Tests fix the room instead of reading it from the screen; nullopt reads the screen again.
void setContentHeightForTesting(std::optional<int> height);

} // namespace ScreenRoom
