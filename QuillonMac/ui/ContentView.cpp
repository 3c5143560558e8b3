#include "ui/ContentView.h"

#include "startup/StartupViewModel.h"
#include "ui/BlockingMessageView.h"
#include "ui/DashboardView.h"
#include "ui/Palette.h"
#include "ui/StartupLoadingView.h"

#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

QString ContentView::failureTitle()
{
    return QStringLiteral("Unable To Load Configuration");
}

QString ContentView::failureMessage()
{
    return QStringLiteral("Please check your connection and try again.");
}

QString ContentView::retryTitle()
{
    return QStringLiteral("Retry");
}

ContentView::ContentView(DashboardViewModel &vpnViewModel,
    StartupViewModelFactory makeStartupViewModel, SessionStore &sessionStore,
    SettingsEnvironment settings, QWidget *parent)
    : QWidget(parent), m_vpnViewModel(vpnViewModel),
      m_makeStartupViewModel(std::move(makeStartupViewModel)), m_sessionStore(sessionStore),
      m_settings(std::move(settings))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // No screen yet: the first one is built by the controller's first load, on the turn after
    // the view comes on screen, before the window's first frame.
}

ContentView::~ContentView()
{
    // The screens refer to the controllers; take them down first.
    delete m_screen;
    if (m_viewModel) {
        // A verification under way still saves what it gets once the window is gone.
        m_viewModel->disconnect(this);
        StartupViewModel::release(std::move(m_viewModel));
    }
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (!m_viewModel && m_makeStartupViewModel) {
        m_viewModel = m_makeStartupViewModel();
        if (m_viewModel) {
            connect(m_viewModel.get(), &StartupViewModel::stateChanged, this, &ContentView::render);
        }
    }
    if (!m_viewModel) {
        showFirstScreen();
        return;
    }
    if (!m_screen) {
        // A cached session makes the first screen the dashboard: its drawings start now, beside
        // the reading of the session and the building of the screen.
        DashboardView::prepareDrawings(devicePixelRatioF());
    }
    // Each time the view comes on screen the controller loads again. Queued, so that the call
    // runs on the next turn of the main thread's loop, as a started task would; `load` itself
    // returns at once. The first screen waits for that load: a cached session makes it the
    // dashboard, and the loading screen is built only when the session is still being checked.
    // That turn comes before the window's first frame, which is drawn for the window system's
    // expose event after it.
    QTimer::singleShot(0, this, [this] {
        if (m_viewModel) {
            m_viewModel->load();
        }
        showFirstScreen();
    });
}

void ContentView::showFirstScreen()
{
    if (!m_screen) {
        render();
    }
    if (!m_screen) {
        // Until the startup controller has a session its state is `checking`.
        replaceScreen(new StartupLoadingView);
    }
}

void ContentView::render()
{
    if (!m_viewModel) {
        return;
    }
    const StartupState &state = m_viewModel->state();
    switch (state.kind()) {
    case StartupState::Kind::checking:
        if (!qobject_cast<StartupLoadingView *>(m_screen)) {
            replaceScreen(new StartupLoadingView);
        }
        return;
    case StartupState::Kind::ready:
        if (!state.session()) {
            return;
        }
        if (auto *dashboard = qobject_cast<DashboardView *>(m_screen)) {
            dashboard->setSession(*state.session());
        } else {
            replaceScreen(
                new DashboardView(*state.session(), m_vpnViewModel, m_sessionStore, m_settings));
        }
        return;
    case StartupState::Kind::configurationLoadFailed:
        if (qobject_cast<BlockingMessageView *>(m_screen)) {
            return;
        }
        replaceScreen(
            new BlockingMessageView(failureTitle(), failureMessage(), retryTitle(), [this] {
                if (m_viewModel) {
                    m_viewModel->retry();
                }
            }));
        return;
    }
}

void ContentView::replaceScreen(QWidget *screen)
{
    if (m_screen) {
        // The old screen may be the one whose button got us here; let it finish first.
        layout()->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    screen->setParent(this);
    layout()->addWidget(screen);
    screen->show();
}

void ContentView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::brivaneNavy());
}
