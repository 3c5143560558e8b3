#include "UiTestSupport.h"
#include "ui/AppLogoView.h"

#include "ui/AppVersion.h"
#include "ui/BlockingMessageView.h"
#include "ui/DashboardView.h"
#include "ui/Icons.h"
#include "ui/LargeVpnSwitch.h"
#include "ui/Palette.h"
#include "ui/PreparedDrawings.h"
#include "ui/ServerSelectionCard.h"
#include "ui/ServerSelectionRow.h"
#include "ui/VerticalScrollArea.h"
#include "ui/VpnStatusAppearance.h"

#include <QAccessible>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <atomic>

namespace {

VpnServer server(const QString &id, const QString &name)
{
    VpnServer server;
    server.id = id;
    server.name = name;
    return server;
}

bool sameColour(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// ---------------------------------------------------------------------------------------------
// The on/off switch in each status.

struct SwitchCase {
    VpnConnectionStatus status;
    const char *text;
    bool on;
};

class LargeVpnSwitchTest : public ::testing::TestWithParam<SwitchCase> { };

TEST_P(LargeVpnSwitchTest, ShowsTheStatusByKnobPositionColourAndAccessibleValue)
{
    const SwitchCase c = GetParam();
    int presses = 0;
    LargeVpnSwitch vpnSwitch([&] { ++presses; });
    vpnSwitch.setState(VpnStatusAppearance::isOn(c.status), c.status);
    vpnSwitch.show();

    EXPECT_EQ(vpnSwitch.size(), QSize(154, 76));
    EXPECT_EQ(VpnStatusAppearance::isOn(c.status), c.on);

    // The knob is white; a point high on it, clear of the power symbol, shows where it rests.
    const QImage image = uitest::render(&vpnSwitch);
    const QColor track = VpnStatusAppearance::switchColor(c.status);
    const QPoint leading(7 + 31, 12);
    const QPoint trailing(154 - 7 - 31, 12);
    const QPoint knobPoint = c.on ? trailing : leading;
    const QPoint trackPoint = c.on ? leading : trailing;
    EXPECT_TRUE(sameColour(image.pixelColor(knobPoint * image.devicePixelRatio()), Qt::white));
    EXPECT_TRUE(sameColour(image.pixelColor(trackPoint * image.devicePixelRatio()), track));
    // The power symbol on the knob takes the track's colour.
    const QPoint knobCentre = (c.on ? QPoint(154 - 7 - 31, 38) : QPoint(38, 38));
    bool symbolInTrackColour = false;
    for (int dy = -10; dy <= 10 && !symbolInTrackColour; ++dy) {
        const QPoint p = (knobCentre + QPoint(0, dy)) * image.devicePixelRatio();
        symbolInTrackColour = sameColour(image.pixelColor(p), track, 20);
    }
    EXPECT_TRUE(symbolInTrackColour);

    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&vpnSwitch);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("VPN connection"));
    EXPECT_EQ(face->text(QAccessible::Value), QString::fromUtf8(c.text));
    EXPECT_EQ(face->text(QAccessible::Description), QString::fromUtf8(c.text));
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->state().checked, c.on);

    // Pressing never flips the switch by itself: it shows what it is given.
    uitest::pressAccessibly(&vpnSwitch);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(vpnSwitch.isOn(), c.on);
}

INSTANTIATE_TEST_SUITE_P(Statuses, LargeVpnSwitchTest,
    ::testing::Values(SwitchCase { VpnConnectionStatus::disconnected, "Disconnected", false },
        SwitchCase { VpnConnectionStatus::connecting, "Connecting", true },
        SwitchCase { VpnConnectionStatus::connected, "Connected", true },
        SwitchCase { VpnConnectionStatus::reconnecting, "Reconnecting", true }));

TEST(LargeVpnSwitch, PressingAnywhereOnItCallsTheAction)
{
    int presses = 0;
    LargeVpnSwitch vpnSwitch([&] { ++presses; });
    vpnSwitch.show();
    for (const QPoint p : { QPoint(3, 38), QPoint(77, 38), QPoint(150, 70), QPoint(38, 38) }) {
        uitest::clickAt(&vpnSwitch, p);
    }
    EXPECT_EQ(presses, 4);
}

TEST(VpnStatusAppearance, StatusLineColours)
{
    EXPECT_EQ(VpnStatusAppearance::statusTextColor(VpnConnectionStatus::connected),
        QColor::fromRgbF(0.52f, 0.95f, 0.68f));
    for (const auto status : { VpnConnectionStatus::disconnected, VpnConnectionStatus::connecting,
             VpnConnectionStatus::reconnecting }) {
        const QColor colour = VpnStatusAppearance::statusTextColor(status);
        EXPECT_EQ(colour.rgb(), QColor(Qt::white).rgb());
        EXPECT_NEAR(colour.alphaF(), 0.84, 0.01);
    }
}

// ---------------------------------------------------------------------------------------------
// The server card.

TEST(ServerSelectionCard, WithOneServerShowsNoChevronAndIgnoresPresses)
{
    int selects = 0;
    ServerSelectionCard card(server("de", "Germany"), false, [&] { ++selects; });
    card.resize(382, card.sizeHint().height());
    card.show();

    EXPECT_FALSE(card.isChevronShown());
    EXPECT_FALSE(uitest::accessibleTreeHolds(&card, QStringLiteral("chevron.right")));
    uitest::clickAt(&card, card.rect().center());
    uitest::pressAccessibly(&card);
    EXPECT_EQ(selects, 0);
    EXPECT_EQ(uitest::shownTexts(&card),
        (QStringList {
            QStringLiteral("SERVER"), QStringLiteral("Germany"), QStringLiteral("All traffics") }));
}

TEST(ServerSelectionCard, WhenTheServerCanChangeShowsTheChevronAndCallsOnSelect)
{
    int selects = 0;
    ServerSelectionCard card(server("de", "Germany"), true, [&] { ++selects; });
    card.resize(382, card.sizeHint().height());
    card.show();

    EXPECT_TRUE(card.isChevronShown());
    EXPECT_TRUE(uitest::anyNamed(&card, QStringLiteral("chevron.right")));
    uitest::clickAt(&card, card.rect().center());
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(uitest::accessibleName(&card), QStringLiteral("Server"));

    card.setSelectedServer(server("nl", "Netherlands"));
    EXPECT_EQ(card.serverNameText(), QStringLiteral("Netherlands"));
    card.setCanChangeServer(false);
    uitest::clickAt(&card, card.rect().center());
    EXPECT_EQ(selects, 1);
    EXPECT_FALSE(card.isChevronShown());
    EXPECT_FALSE(uitest::accessibleTreeHolds(&card, QStringLiteral("chevron.right")));
}

TEST(ServerSelectionCard, ShowsMarkupInServerNamesAsPlainText)
{
    const QString markup = QStringLiteral("<b>Bold</b>  & <img src=\"/dev/zero\">");
    ServerSelectionCard card(server("x", markup), false, [] {});
    const auto labels = card.findChildren<QLabel *>();
    const auto name = std::find_if(
        labels.begin(), labels.end(), [&](QLabel *label) { return label->text() == markup; });
    ASSERT_NE(name, labels.end());
    EXPECT_EQ((*name)->textFormat(), Qt::PlainText);

    // The tooltips of the card and of a row in the sheet show the name as it reads, and assistive
    // technology reads it as it is.
    ServerSelectionRow row(server("x", markup), false, [] {});
    for (PlainButton *button : std::initializer_list<PlainButton *> { &card, &row }) {
        QTextDocument shown;
        shown.setHtml(button->toolTip());
        EXPECT_EQ(shown.toPlainText(), markup);
        EXPECT_TRUE(Qt::mightBeRichText(button->toolTip()));
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description), markup);
    }
}

// ---------------------------------------------------------------------------------------------
// The blocking message.

struct BlockingCase {
    const char *name;
    bool hasTitle;
    bool hasAction;
    bool buttonShown;
};

class BlockingMessageViewTest : public ::testing::TestWithParam<BlockingCase> { };

TEST_P(BlockingMessageViewTest, ShowsTheButtonOnlyWithBothCaptionAndAction)
{
    const BlockingCase c = GetParam();
    int actions = 0;
    std::function<void()> action;
    if (c.hasAction) {
        action = [&] { ++actions; };
    }
    BlockingMessageView view(QStringLiteral("Title"), QStringLiteral("Message"),
        c.hasTitle ? std::optional<QString>(QStringLiteral("Retry")) : std::nullopt, action);
    view.resize(430, 820);
    view.show();

    EXPECT_EQ(view.hasActionButton(), c.buttonShown);
    EXPECT_EQ(uitest::shownTexts(&view),
        (QStringList { QStringLiteral("Title"), QStringLiteral("Message") }));
    auto *button = uitest::findByName<QAbstractButton>(&view, QStringLiteral("Retry"));
    EXPECT_EQ(button != nullptr, c.buttonShown);
    EXPECT_TRUE(view.findChildren<QAbstractButton *>().isEmpty() != c.buttonShown);
    if (button) {
        uitest::clickAt(button, button->rect().center());
        EXPECT_EQ(actions, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BlockingMessageViewTest,
    ::testing::Values(BlockingCase { "both", true, true, true },
        BlockingCase { "captionOnly", true, false, false },
        BlockingCase { "actionOnly", false, true, false },
        BlockingCase { "neither", false, false, false }),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The version line.

struct VersionCase {
    const char *name;
    QVariant version;
    QVariant build;
    const char *expected;
};

class AppVersionTextTest : public ::testing::TestWithParam<VersionCase> { };

TEST_P(AppVersionTextTest, ReadsVersionAndBuild)
{
    const VersionCase c = GetParam();
    EXPECT_EQ(appVersionText(c.version, c.build), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, AppVersionTextTest,
    ::testing::Values(
        VersionCase { "versionAndBuild", QStringLiteral("2.3"), QStringLiteral("41"), "2.3 (41)" },
        VersionCase { "emptyBuild", QStringLiteral("2.3"), QStringLiteral(""), "2.3" },
        VersionCase { "noBuild", QStringLiteral("2.3"), QVariant(), "2.3" },
        VersionCase { "noVersion", QVariant(), QStringLiteral("41"), "1.0 (41)" },
        VersionCase { "neither", QVariant(), QVariant(), "1.0" },
        VersionCase { "versionNotText", QVariant(2), QStringLiteral("41"), "1.0 (41)" },
        VersionCase { "buildNotText", QStringLiteral("2.3"), QVariant(41), "2.3" }),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The drawings.

class IconsTest : public ::testing::TestWithParam<const char *> { };

bool hasInk(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > 200) {
                return true;
            }
        }
    }
    return false;
}

TEST_P(IconsTest, EverySymbolIsDrawnInTheAskedColour)
{
    const QString name = QString::fromUtf8(GetParam());
    ASSERT_TRUE(Icons::hasSymbol(name));
    const QPixmap pixmap = Icons::symbol(name, QSize(24, 24), QColor(Qt::red));
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_TRUE(hasInk(pixmap));
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Symbols, IconsTest,
    ::testing::Values("power", "shield", "shield.fill", "shield.slash", "chevron.right",
        "line.3.horizontal", "circle", "largecircle.fill.circle"));

TEST(Icons, ImageAssetsAndUnknownNames)
{
    for (const char *asset : { "AppLogo", "MacMenuBarLogo", "AppIcon" }) {
        EXPECT_TRUE(hasInk(Icons::image(QString::fromUtf8(asset), QSize(64, 64)))) << asset;
        EXPECT_FALSE(Icons::imageIcon(QString::fromUtf8(asset)).isNull()) << asset;
    }
    EXPECT_TRUE(Icons::symbol(QStringLiteral("no.such.symbol"), QSize(24, 24), Qt::red).isNull());
    EXPECT_FALSE(Icons::hasImage(QStringLiteral("NoSuchImage")));
    EXPECT_TRUE(Icons::symbolIcon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
}

// Drawings started early are the ones painted later: the paint's own drawing is not run, the
// result is kept in the pixmap cache, and a drawing cached or under way is not started again.
TEST(PreparedDrawings, APreparedDrawingIsTakenOnceAndKept)
{
    QPixmapCache::clear();
    std::atomic<int> prepared { 0 };
    const PreparedDrawings::Drawing red = [&prepared] {
        ++prepared;
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    };
    PreparedDrawings::prepare({ { QStringLiteral("test/red"), red } });
    PreparedDrawings::prepare({ { QStringLiteral("test/red"), red } }); // under way: not again
    int drawnHere = 0;
    const PreparedDrawings::Drawing inPlace = [&drawnHere] {
        ++drawnHere;
        return QImage();
    };
    const QPixmap taken = PreparedDrawings::take(QStringLiteral("test/red"), inPlace);
    EXPECT_EQ(taken.toImage().pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(
        PreparedDrawings::take(QStringLiteral("test/red"), inPlace).cacheKey(), taken.cacheKey());
    PreparedDrawings::prepare({ { QStringLiteral("test/red"), red } }); // cached: not again
    EXPECT_EQ(drawnHere, 0);

    // Nobody started it: the paint draws it.
    EXPECT_TRUE(PreparedDrawings::take(QStringLiteral("test/other"), inPlace).isNull());
    EXPECT_EQ(drawnHere, 1);
    QPixmapCache::clear();
    EXPECT_EQ(prepared.load(), 1);
}

// A dashboard's first views painted from the drawings prepared for it look exactly as when they
// draw everything themselves.
TEST(PreparedDrawings, TheDashboardsViewsLookTheSameFromPreparedDrawings)
{
    const auto paintViews = [] {
        LargeVpnSwitch vpnSwitch([] {});
        AppLogoView logo;
        ServerSelectionCard card(
            server(QStringLiteral("a"), QStringLiteral("Singapore")), true, [] {});
        card.resize(360, 92);
        return QList<QImage> { uitest::render(&vpnSwitch), uitest::render(&logo),
            uitest::render(&card) };
    };
    QPixmapCache::clear();
    const QList<QImage> drawnInPlace = paintViews();
    QPixmapCache::clear();
    DashboardView::prepareDrawings(1.0);
    EXPECT_EQ(paintViews(), drawnInPlace);
}

// The scroll indicator shows as soon as the content is taller than the area and not before: a
// screen's first frame is laid out as it stays, without waiting for the loop's next turn.
TEST(VerticalScrollArea, TheIndicatorFollowsTheContentAtOnce)
{
    QWidget window;
    window.resize(300, 400);
    auto *content = new QWidget;
    content->setMinimumHeight(200);
    auto *area = new VerticalScrollArea(content, &window);
    area->setGeometry(window.rect());
    window.show();
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_EQ(content->width(), 300);

    content->setMinimumHeight(900);
    area->resize(300, 401); // a new size lays the area out, as the window does
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    EXPECT_LT(content->width(), 300);
}

// The logo's artwork is drawn on another thread for the first view; every view paints the same
// picture: the drawing inside the rounded frame, the shadow below it, nothing in the corners.
TEST(AppLogoView, PaintsTheFramedDrawingWithItsShadow)
{
    QPixmapCache::clear();
    const auto first = std::make_unique<AppLogoView>();
    const QImage painted = uitest::render(first.get());
    const QRect frame = first->frameRect();
    const QColor background = painted.pixelColor(0, 0);

    const QImage drawing = Icons::renderImage(
        Icons::imageSource(QStringLiteral("AppLogo")), frame.size(), painted.devicePixelRatio());
    const QPoint inside(frame.width() / 2, frame.height() / 4);
    EXPECT_EQ(painted.pixelColor(frame.topLeft() + inside).rgb(), drawing.pixelColor(inside).rgb());
    // The frame's corners are cut round; below the frame the shadow darkens the background.
    EXPECT_EQ(painted.pixelColor(frame.topLeft()), background);
    const QColor shadow = painted.pixelColor(frame.center().x(), frame.bottom() + 4);
    EXPECT_LT(shadow.lightness(), background.lightness());

    const auto second = std::make_unique<AppLogoView>();
    EXPECT_EQ(uitest::render(second.get()), painted);
}

// Icons offer every size a desktop asks for, draw a size only when it is asked for, and keep
// each drawing: asking again hands back the same pixmap.
TEST(Icons, IconsDrawEachSizeOnceWhenAskedFor)
{
    const QIcon icon = Icons::symbolIcon(QStringLiteral("shield.fill"), Qt::red);
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    const QPixmap first = icon.pixmap(QSize(48, 48), 1.0);
    EXPECT_EQ(first.size(), QSize(48, 48));
    EXPECT_TRUE(hasInk(first));
    EXPECT_EQ(icon.pixmap(QSize(48, 48), 1.0).cacheKey(), first.cacheKey());
    const QIcon same = Icons::symbolIcon(QStringLiteral("shield.fill"), Qt::red);
    EXPECT_EQ(same.pixmap(QSize(48, 48), 1.0).cacheKey(), first.cacheKey());
    // A disabled menu entry's icon is derived from the same drawing.
    const QPixmap disabled = icon.pixmap(QSize(48, 48), 1.0, QIcon::Disabled);
    EXPECT_EQ(disabled.size(), QSize(48, 48));
    EXPECT_NE(disabled.cacheKey(), first.cacheKey());
}

} // namespace
