/*
 * Builds the settings page once, in the constructor, as a header and three cards in one scrolling
 * column. Contacts and version text come from the stored environment, whose opener and system
 * information are references and so must outlive the screen. Both contact buttons go through one
 * method that filters links before the opener sees them, while "Close" only runs the callback and
 * leaves the closing to its receiver.
 */
#include "ui/SettingsScreen.h"

#include "platform/UrlOpener.h"
#include "ui/AppVersion.h"
#include "ui/ContactActionButton.h"
#include "ui/Palette.h"
#include "ui/SettingsCard.h"
#include "ui/SettingsInfoRow.h"
#include "ui/StyledLabel.h"
#include "ui/TextButton.h"
#include "ui/VerticalScrollArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

SettingsScreen::SettingsScreen(
    SettingsEnvironment environment, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent), m_environment(std::move(environment)), m_onDismiss(std::move(onDismiss))
{
    const QColor white = Palette::white();
    setAccessibleName(QStringLiteral("Settings"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Created without a parent; the scroll area receives it at the end, once the column is filled.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new StyledLabel(
        QStringLiteral("Settings"), TextStyle::title2, QFont::Bold, white, content));
    header->addStretch(1);
    auto *close
        = new TextButton(QStringLiteral("Close"), TextStyle::body, QFont::DemiBold, white, content);
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a screen built without a callback ignores
        // the click.
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
    header->addWidget(close);
    column->addLayout(header);

    column->addWidget(new SettingsCard(QStringLiteral("FAQ"),
        { new SettingsInfoRow(QStringLiteral("How do I change server?"),
              QStringLiteral("Open the server card on the main screen, select a server, then "
                             "tap SAVE.")),
            new SettingsInfoRow(QStringLiteral("Does iOS support app selection?"),
                QStringLiteral("iOS does not allow normal apps to list installed apps, so "
                               "Brivane protects all traffic.")),
            new SettingsInfoRow(QStringLiteral("Speed is slow"),
                QStringLiteral("Try switching to another server, then reconnect the VPN.")) },
        content));

    const SupportContacts &contacts = m_environment.contacts;
    // Neither contact button has a parent yet; the "Support" card adopts both. The click handlers
    // read the contacts from the member, not from the local reference, which ends with the
    // constructor.
    auto *email = new ContactActionButton(QStringLiteral("@"), QStringLiteral("Email Support"),
        contacts.supportEmail, Palette::brivaneNavy(),
        [this] { open(QUrl(QStringLiteral("mailto:") + m_environment.contacts.supportEmail)); });
    auto *social = new ContactActionButton(QStringLiteral("f"), QStringLiteral("Facebook Page"),
        contacts.socialName, Palette::socialBadge(),
        [this] { open(QUrl(m_environment.contacts.socialUrl)); });
    column->addWidget(new SettingsCard(QStringLiteral("Support"), { email, social }, content));

    column->addWidget(new SettingsCard(QStringLiteral("About"),
        { new SettingsInfoRow(
            QStringLiteral("App Version"), appVersionText(m_environment.systemInformation)) },
        content));
    // Takes up the spare height in a tall window, so the cards stay together at the top.
    column->addStretch(1);

    outer->addWidget(new VerticalScrollArea(content, this));
}

void SettingsScreen::open(const QUrl &url)
{
    // Both tests are needed. An empty string gives an invalid QUrl, but a bare word such as "page"
    // parses as a valid relative URL and is stopped only by its empty scheme.
    if (!url.isValid() || url.scheme().isEmpty()) {
        return;
    }
    m_environment.urlOpener.openUrl(url);
}

void SettingsScreen::paintEvent(QPaintEvent * /*event*/)
{
    // Paints the navy ground that the white heading and "Close" need to be readable.
    QPainter painter(this);
    painter.fillRect(rect(), Palette::brivaneNavy());
}
