/*
 * Checks when the tray hands an icon on by its theme name and when it falls back to a drawing. A
 * name needs three things: a prefix, a panel that accepts names and an installed icon. Each case
 * asks the same image before and after the fixture installs a temporary theme, then with the panel
 * or the prefix taken away. The theme settings belong to the whole process, so the fixture puts
 * them back.
 */
#include "platform/linux/TrayStatusBar.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kPrefix = QStringLiteral("com.brivane.quillon");

// The drawings installed as "-symbolic" icons, by the source name the build installs them from.
QString symbolicSource(const QString &name)
{
    return QStringLiteral(QUILLON_TEST_DATA_DIR "/../../QuillonMac/ui/symbolic/") + name
        + QStringLiteral("-symbolic.svg");
}

// themed is the full icon name expected from the tray; installedFrom is the source drawing's name
// without its "-symbolic.svg" ending.
struct ThemedCase {
    const char *name;
    StatusImage::Source source;
    const char *image;
    const char *themed;
    const char *installedFrom;
};

class TrayThemedIconTest : public ::testing::TestWithParam<ThemedCase> {
protected:
    void TearDown() override
    {
        // Done before the temporary theme folder is deleted, so that later tests do not search a
        // folder that is gone.
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }

    // An icon theme holding the installed icons, as `make install` lays them out.
    void installTheme()
    {
        ASSERT_TRUE(theme.isValid());
        const QString apps = theme.path() + QStringLiteral("/hicolor/symbolic/apps");
        ASSERT_TRUE(QDir().mkpath(apps));
        QFile index(theme.path() + QStringLiteral("/hicolor/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // Icons are searched only in folders listed here. Scalable with sizes 8 to 512 lets one
        // drawing serve the usual tray sizes.
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                    "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        index.close();
        for (const char *source : { "logo", "shield", "shield-fill", "shield-slash" }) {
            const QString from = symbolicSource(QString::fromUtf8(source));
            // "shield-fill" becomes com.brivane.quillon-shield-fill-symbolic.svg, while "logo"
            // adds nothing and becomes com.brivane.quillon-symbolic.svg.
            const QString to = QStringLiteral("%1/%2%3-symbolic.svg")
                                   .arg(apps, kPrefix,
                                       QLatin1String(source) == QLatin1String("logo")
                                           ? QString()
                                           : QStringLiteral("-") + QString::fromUtf8(source));
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        }
        QIcon::setThemeSearchPaths({ theme.path() });
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }

    // Read when the fixture is constructed, before installTheme() can change them.
    QStringList savedPaths = QIcon::themeSearchPaths();
    QString savedTheme = QIcon::themeName();
    QTemporaryDir theme;
};

TrayStatusBar::IconLookup drawn()
{
    // An icon made from a pixmap has no theme name, so an empty name() below means that the
    // drawing was used.
    return [](const QString &) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::white);
        return QIcon(pixmap);
    };
}

TEST_P(TrayThemedIconTest, InstalledSymbolicIconsAreHandedOnByName)
{
    const ThemedCase &param = GetParam();
    const StatusImage image { param.source, QString::fromUtf8(param.image), {}, true };
    EXPECT_EQ(TrayStatusBar::themedIconName(kPrefix, image), QString::fromUtf8(param.themed));
    EXPECT_TRUE(QFile::exists(symbolicSource(QString::fromUtf8(param.installedFrom))));

    // Not installed: the drawn image.
    TrayStatusBar themedBar(drawn(), drawn(), kPrefix, [] { return true; });
    EXPECT_TRUE(themedBar.iconFor(image).name().isEmpty());
    EXPECT_FALSE(themedBar.iconFor(image).isNull());

    installTheme();
    // The same object answered with the drawing above, so the theme must be consulted at each call
    // and not once at construction.
    EXPECT_EQ(themedBar.iconFor(image).name(), QString::fromUtf8(param.themed));
    // A panel that draws what it is given gets the drawing.
    TrayStatusBar plainBar(drawn(), drawn(), kPrefix, [] { return false; });
    EXPECT_TRUE(plainBar.iconFor(image).name().isEmpty());
    // The theme is installed by now, so only the missing prefix can lead to the drawing.
    TrayStatusBar noPrefixBar(drawn(), drawn());
    EXPECT_TRUE(noPrefixBar.iconFor(image).name().isEmpty());
}

// Both logos share one themed icon, and the dot in a symbol's name becomes a dash.
INSTANTIATE_TEST_SUITE_P(Images, TrayThemedIconTest,
    ::testing::Values(ThemedCase { "MenuBarLogo", StatusImage::Source::asset, "MacMenuBarLogo",
                          "com.brivane.quillon-symbolic", "logo" },
        ThemedCase { "AppLogo", StatusImage::Source::asset, "AppLogo",
            "com.brivane.quillon-symbolic", "logo" },
        ThemedCase { "Shield", StatusImage::Source::symbol, "shield",
            "com.brivane.quillon-shield-symbolic", "shield" },
        ThemedCase { "ShieldFill", StatusImage::Source::symbol, "shield.fill",
            "com.brivane.quillon-shield-fill-symbolic", "shield-fill" },
        ThemedCase { "ShieldSlash", StatusImage::Source::symbol, "shield.slash",
            "com.brivane.quillon-shield-slash-symbolic", "shield-slash" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
