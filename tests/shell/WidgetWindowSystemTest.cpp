#include "platform/linux/WidgetWindowSystem.h"
#include "shell/RootViewFrame.h"
#include "support/RunTask.h"
#include "ui/ScreenRoom.h"

#include <QCloseEvent>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QRect &rect, std::ostream *out)
{
    *out << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << ", "
         << rect.height() << ")";
}

// The Linux window system over real (offscreen) widgets.
namespace {

class RefusingWindow : public QWidget {
public:
    bool refuse = true;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (refuse) {
            event->ignore();
        } else {
            QWidget::closeEvent(event);
        }
    }
};

class WidgetWindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows.registerScene(
            QStringLiteral("main"), { QStringLiteral("Quillon"), QSize(430, 820), [this] {
                                         ++built;
                                         auto *content = new QWidget;
                                         content->setMinimumSize(390, 720);
                                         return content;
                                     } });
    }

    void TearDown() override { test::drainEvents(); }

    QWidget *openMain()
    {
        windows.openScene(QStringLiteral("main"));
        return windows.sceneWindow(QStringLiteral("main"));
    }

    WidgetWindowSystem windows;
    int built = 0;
};

TEST_F(WidgetWindowSystemTest, OpeningTheSceneBuildsOneWindowAndBringsItForwardAfterwards)
{
    QWidget *window = openMain();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(430, 820));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon"));

    window->showMinimized();
    windows.openScene(QStringLiteral("main"));

    EXPECT_EQ(built, 1);
    EXPECT_EQ(windows.sceneWindow(QStringLiteral("main")), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(windows.windows(), QList<QObject *> { window });
}

TEST_F(WidgetWindowSystemTest, AClosedSceneWindowIsReleasedAndOpeningBuildsAFreshOne)
{
    QPointer<QWidget> first = openMain();
    int willClose = 0;
    windows.addWillCloseObserver(first, [&willClose] { ++willClose; });

    ASSERT_TRUE(first->close());
    EXPECT_EQ(willClose, 1);
    EXPECT_TRUE(windows.windows().isEmpty());
    EXPECT_FALSE(windows.isVisible(first));
    EXPECT_TRUE(test::spinUntil([&] { return first.isNull(); })) << "closed with its content";

    QWidget *second = openMain();
    EXPECT_EQ(built, 2);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(windows.windows(), QList<QObject *> { second });
}

TEST_F(WidgetWindowSystemTest, ARefusedCloseIsNoWillClose)
{
    RefusingWindow window;
    window.show();
    int willClose = 0;
    windows.addWillCloseObserver(&window, [&willClose] { ++willClose; });

    EXPECT_FALSE(window.close());
    test::drainEvents();
    window.hide(); // hiding later is not closing
    EXPECT_EQ(willClose, 0);

    window.show();
    window.refuse = false;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(willClose, 1);
}

TEST_F(WidgetWindowSystemTest, RemovedObservationsHearNothing)
{
    QWidget window;
    window.show();
    int heard = 0;
    const auto id = windows.addWillCloseObserver(&window, [&heard] { ++heard; });
    windows.removeWillCloseObserver(id);
    windows.removeWillCloseObserver(id);

    window.close();

    EXPECT_EQ(heard, 0);
}

TEST_F(WidgetWindowSystemTest, ViewsKnowTheirWindowOnlyInsideOne)
{
    QWidget window;
    auto *child = new QWidget(&window);
    QWidget loose;

    EXPECT_EQ(windows.windowOf(child), &window);
    EXPECT_EQ(windows.windowOf(&loose), nullptr);
}

TEST_F(WidgetWindowSystemTest, StylingIsRepeatableAndLeavesOneBackgroundDrag)
{
    QWidget window;
    WindowStyle style;
    style.darkAppearance = true;
    style.backgroundRed = 0.082;
    style.backgroundGreen = 0.11;
    style.backgroundBlue = 0.337;
    style.movableByBackground = true;

    windows.applyStyle(&window, style);
    windows.applyStyle(&window, style);

    EXPECT_TRUE(window.autoFillBackground());
    const QColor background = window.palette().color(QPalette::Window);
    EXPECT_EQ(background, QColor::fromRgbF(0.082f, 0.11f, 0.337f));
    EXPECT_EQ(window.palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(window.findChildren<QObject *>(QStringLiteral("quillon-background-drag")).size(), 1);
}

TEST_F(WidgetWindowSystemTest, BringingToFrontShowsAndDeminiaturizes)
{
    QWidget window;
    window.showMinimized();
    ASSERT_TRUE(windows.isMiniaturized(&window));

    windows.bringToFront(&window);

    EXPECT_FALSE(windows.isMiniaturized(&window));
    EXPECT_TRUE(windows.isVisible(&window));
}

TEST_F(WidgetWindowSystemTest, CtrlQInTheWindowEndsTheProgram)
{
    QWidget *window = openMain();
    ASSERT_TRUE(window);
    QShortcut *quit = nullptr;
    for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            quit = shortcut;
        }
    }
    ASSERT_TRUE(quit);

    // The application's loop ends, as it does on the tray menu's quit.
    QTimer::singleShot(0, quit, [quit] { emit quit->activated(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(WidgetWindowSystemTest, NextTurnWorkIsNeverInlineAndDroppedWithItsContext)
{
    int ran = 0;
    auto context = std::make_unique<QObject>();
    windows.runOnNextTurn(context.get(), [&ran] { ++ran; });
    windows.runOnNextTurn(nullptr, [&ran] { ran += 10; });
    EXPECT_EQ(ran, 0);
    context.reset();

    test::drainEvents();
    EXPECT_EQ(ran, 10);
}

// --- The root view's frame ---------------------------------------------------------------------

struct FrameCase {
    QSize room;
    QRect expected;
};

class RootViewFrameTest : public ::testing::TestWithParam<FrameCase> { };

TEST_P(RootViewFrameTest, TheRootViewStaysWithinItsBoundsAndCentred)
{
    RootViewFrame frame;
    auto *view = new QWidget;
    frame.setRootView(view);

    frame.resize(GetParam().room);
    frame.show();

    EXPECT_EQ(view->geometry(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rooms, RootViewFrameTest,
    ::testing::Values(FrameCase { QSize(430, 820), QRect(0, 0, 430, 820) },
        FrameCase { QSize(400, 720), QRect(0, 0, 400, 720) },
        FrameCase { QSize(1000, 1200), QRect(285, 0, 430, 1200) },
        FrameCase { QSize(350, 600), QRect(-20, -60, 390, 720) }));

// The main scene as the program declares it (430 x 820), an empty view in the root view frame.
QWidget *openFramedScene(WidgetWindowSystem &windows)
{
    windows.registerScene(QStringLiteral("main"), { QStringLiteral("Quillon"), QSize(430, 820), [] {
                                                       auto *frame = new RootViewFrame;
                                                       frame->setRootView(new QWidget);
                                                       return frame;
                                                   } });
    windows.openScene(QStringLiteral("main"));
    return windows.sceneWindow(QStringLiteral("main"));
}

TEST(RootViewFrame, AWindowAroundItCannotShrinkBelowTheMinimum)
{
    WidgetWindowSystem windows;
    QWidget *window = openFramedScene(windows);
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(window->minimumSizeHint().expandedTo(window->minimumSize()), QSize(390, 720));
    EXPECT_EQ(window->size(), QSize(430, 820));
    window->close();
    test::drainEvents();
}

// On a screen with less room than the designed minimum the window fits the room and its screens
// scroll; where the room suffices, the designed sizes hold exactly.
struct ScreenRoomCase {
    const char *name;
    int room;
    QSize minimum;
    QSize ideal;
};

class RootViewFrameRoomTest : public ::testing::TestWithParam<ScreenRoomCase> {
protected:
    void TearDown() override { ScreenRoom::setContentHeightForTesting(1040); }
};

TEST_P(RootViewFrameRoomTest, TheMinimumHeightFitsTheScreen)
{
    ScreenRoom::setContentHeightForTesting(GetParam().room);
    WidgetWindowSystem windows;
    QWidget *window = openFramedScene(windows);
    ASSERT_NE(window, nullptr);
    auto *frame = window->findChild<RootViewFrame *>();
    ASSERT_NE(frame, nullptr);

    EXPECT_EQ(window->minimumSizeHint().expandedTo(window->minimumSize()), GetParam().minimum);
    EXPECT_EQ(frame->sizeHint(), GetParam().ideal);
    // It opens at its usual size where that fits, at the room there is where it does not.
    EXPECT_EQ(window->size(), GetParam().ideal);
    window->resize(GetParam().minimum);
    test::drainEvents();
    EXPECT_EQ(frame->rootView()->geometry(), QRect(QPoint(0, 0), GetParam().minimum));
    window->close();
    test::drainEvents();
}

INSTANTIATE_TEST_SUITE_P(Screens, RootViewFrameRoomTest,
    ::testing::Values(ScreenRoomCase { "FullHd", 1040, QSize(390, 720), QSize(430, 820) },
        ScreenRoomCase { "JustTheIdeal", 820, QSize(390, 720), QSize(430, 820) },
        ScreenRoomCase { "Laptop768WithPanel", 690, QSize(390, 690), QSize(430, 690) },
        ScreenRoomCase { "FullHdAt150", 640, QSize(390, 640), QSize(430, 640) }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
