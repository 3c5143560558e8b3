#include "UiTestSupport.h"

#include "fakes/FakeSystemInformation.h"
#include "fakes/RecordingUrlOpener.h"
#include "ui/BlockingMessageView.h"
#include "ui/Palette.h"
#include "ui/ServerSelectionScreen.h"
#include "ui/SettingsScreen.h"
#include "ui/StartupLoadingView.h"

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Renders each screen at the window's size into <build>/tests/ui-screens/ so that a person can
// compare it with the design, and checks that the navy background reaches every corner.
namespace {

QString screensDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/ui-screens");
    QDir().mkpath(dir);
    return dir;
}

void renderAndCheck(QWidget *screen, const QSize &size, const QString &name)
{
    screen->resize(size);
    screen->show();
    QCoreApplication::processEvents();
    const QImage image = uitest::render(screen);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
    const QColor navy = Palette::brivaneNavy();
    const int w = image.width() - 1;
    const int h = image.height() - 1;
    for (const QPoint corner : { QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h) }) {
        EXPECT_EQ(image.pixelColor(corner).rgb(), navy.rgb()) << name.toStdString();
    }
}

QList<VpnServer> servers()
{
    QList<VpnServer> list;
    for (const auto &[id, name] : { std::pair { "sg", "Singapore" }, std::pair { "de", "Germany" },
             std::pair { "us", "United States" }, std::pair { "jp", "Japan" } }) {
        VpnServer server;
        server.id = QString::fromUtf8(id);
        server.name = QString::fromUtf8(name);
        list.append(server);
    }
    return list;
}

TEST(ScreenRendering, StartupScreens)
{
    // The root view paints the background; the startup screens sit on it.
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, Palette::brivaneNavy());
    root.setPalette(palette);
    root.setAutoFillBackground(true);
    auto *loading = new StartupLoadingView;
    layout->addWidget(loading);
    renderAndCheck(&root, QSize(430, 820), QStringLiteral("loading"));

    delete loading;
    layout->addWidget(new BlockingMessageView(QStringLiteral("Unable To Load Configuration"),
        QStringLiteral("Please check your connection and try again."), QStringLiteral("Retry"),
        [] {}));
    renderAndCheck(&root, QSize(430, 820), QStringLiteral("failure"));
}

TEST(ScreenRendering, ServerSelection)
{
    ServerSelectionScreen screen(
        servers(), QStringLiteral("de"), [] {}, [](const VpnServer &) {});
    renderAndCheck(&screen, QSize(430, 620), QStringLiteral("server-selection"));
    auto *japan = uitest::findByName<QAbstractButton>(&screen, QStringLiteral("Japan"));
    ASSERT_NE(japan, nullptr);
    uitest::clickAt(japan, QPoint(40, 20));
    renderAndCheck(&screen, QSize(430, 620), QStringLiteral("server-selection-marked"));
}

TEST(ScreenRendering, Settings)
{
    RecordingUrlOpener opener;
    FakeSystemInformation info;
    SettingsScreen screen(
        SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() }, [] {});
    renderAndCheck(&screen, QSize(430, 720), QStringLiteral("settings"));
}

} // namespace
