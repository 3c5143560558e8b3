#include "support/SanitizerDefaults.h"
#include "ui/ScreenRoom.h"

#include <QApplication>

#include <gtest/gtest.h>

// Every test executable runs inside a Qt application, so that queued completions, timers and
// widgets behave as in the program. Without a display the offscreen platform is used.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The offscreen screen is 800 x 600; windows and popups are laid out as on a full-HD desktop
    // unless a test gives the room itself.
    ScreenRoom::setContentHeightForTesting(1040);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
