#include "UiTestSupport.h"

#include "fakes/FakeSystemInformation.h"
#include "fakes/RecordingUrlOpener.h"
#include "ui/ContactActionButton.h"
#include "ui/SettingsCard.h"
#include "ui/SettingsInfoRow.h"
#include "ui/SettingsScreen.h"
#include "ui/TextStyle.h"

#include <gtest/gtest.h>

namespace {

class SettingsScreenTest : public ::testing::Test {
protected:
    void open()
    {
        screen = std::make_unique<SettingsScreen>(
            SettingsEnvironment { opener, info, contacts }, [this] { ++dismissals; });
        screen->resize(430, 720);
        uitest::showAndSettle(screen.get());
    }

    void press(const char *name)
    {
        auto *button = uitest::findByName<QAbstractButton>(screen.get(), QString::fromUtf8(name));
        ASSERT_NE(button, nullptr) << name;
        uitest::clickAt(button, button->rect().center());
    }

    RecordingUrlOpener opener;
    FakeSystemInformation info;
    SupportContacts contacts { QStringLiteral("help@example.com"),
        QStringLiteral("https://social.example.com/brivane"), QStringLiteral("Brivane VPN") };
    std::unique_ptr<SettingsScreen> screen;
    int dismissals = 0;
};

TEST_F(SettingsScreenTest, ShowsTheFaqSupportAndAboutCardsInOrder)
{
    info.info = { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.3") },
        { QStringLiteral("CFBundleVersion"), QStringLiteral("41") } };
    open();

    QStringList cards;
    for (auto *card : screen->findChildren<SettingsCard *>()) {
        cards.append(card->title());
    }
    EXPECT_EQ(cards, (QStringList { "FAQ", "Support", "About" }));

    QStringList rows;
    for (auto *row : screen->findChildren<SettingsInfoRow *>()) {
        rows.append(row->label() + QStringLiteral(" | ") + row->value());
    }
    EXPECT_EQ(rows,
        (QStringList {
            "How do I change server? | Open the server card on the main screen, select a server, "
            "then tap SAVE.",
            "Does iOS support app selection? | iOS does not allow normal apps to list installed "
            "apps, so Brivane protects all traffic.",
            "Speed is slow | Try switching to another server, then reconnect the VPN.",
            "App Version | 2.3 (41)" }));

    EXPECT_EQ(uitest::shownTexts(screen.get()).first(), QStringLiteral("Settings"));
    EXPECT_NE(uitest::findByName<QAbstractButton>(screen.get(), QStringLiteral("Close")), nullptr);
    const QStringList texts = uitest::shownTexts(screen.get());
    for (const char *text :
        { "Email Support", "help@example.com", "Facebook Page", "Brivane VPN" }) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    }
}

TEST_F(SettingsScreenTest, TheVersionLineReadsTheBundleWithEitherKeyAbsent)
{
    info.info = { { QStringLiteral("CFBundleVersion"), QStringLiteral("7") } };
    open();
    const auto rows = screen->findChildren<SettingsInfoRow *>();
    EXPECT_EQ(rows.last()->value(), QStringLiteral("1.0 (7)"));
}

TEST_F(SettingsScreenTest, ContactButtonsOpenTheirLinksAndLeaveTheScreenOpen)
{
    open();
    press("Email Support");
    press("Facebook Page");
    ASSERT_EQ(opener.opened.size(), 2);
    EXPECT_EQ(opener.opened.at(0).toString(), QStringLiteral("mailto:help@example.com"));
    EXPECT_EQ(opener.opened.at(1), QUrl(QStringLiteral("https://social.example.com/brivane")));
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(SettingsScreenTest, ALinkTheDesktopRefusesIsIgnored)
{
    opener.accepts = false;
    open();
    press("Email Support");
    EXPECT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(SettingsScreenTest, AnAddressThatFormsNoLinkIsNotHandedOn)
{
    contacts.socialUrl = QStringLiteral("http://[broken");
    contacts.supportEmail.clear();
    open();
    press("Facebook Page");
    press("Email Support");
    // "mailto:" alone is still a link the mail client can take; the broken page address is not.
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened.first().toString(), QStringLiteral("mailto:"));
}

TEST_F(SettingsScreenTest, CloseCallsOnDismiss)
{
    open();
    press("Close");
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(SettingsScreenTest, LongAnswersWrapAndTheCardGrows)
{
    const QString longAnswer = QString(QStringLiteral("A long answer. ")).repeated(20);
    SettingsCard shortCard(QStringLiteral("FAQ"),
        { new SettingsInfoRow(QStringLiteral("Q"), QStringLiteral("Short.")) });
    SettingsCard longCard(
        QStringLiteral("FAQ"), { new SettingsInfoRow(QStringLiteral("Q"), longAnswer) });
    const int width = 430 - 2 * 24;
    const int line = QFontMetrics(TextStyles::font(TextStyle::subheadline)).lineSpacing();
    // Twenty sentences take several lines at this width, and the card makes room for all of them.
    EXPECT_GE(longCard.heightForWidth(width), shortCard.heightForWidth(width) + 4 * line);

    longCard.resize(width, longCard.heightForWidth(width));
    uitest::showAndSettle(&longCard);
    QLabel *answer = nullptr;
    for (QLabel *label : longCard.findChildren<QLabel *>()) {
        if (label->text() == longAnswer) {
            answer = label;
        }
    }
    ASSERT_NE(answer, nullptr);
    EXPECT_LE(answer->geometry().right(), width);
    EXPECT_GE(answer->height(), answer->heightForWidth(answer->width()));
}

TEST_F(SettingsScreenTest, ContactButtonsAreAtLeast64High)
{
    open();
    for (auto *button : screen->findChildren<ContactActionButton *>()) {
        EXPECT_GE(button->height(), 64);
    }
}

} // namespace
