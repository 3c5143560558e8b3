// The server selection sheet as the dashboard opens it, from the call to its first painted frame
// (offscreen platform). Closing it is not measured.

#include "BenchData.h"
#include "ui/ServerSelectionScreen.h"
#include "ui/Sheet.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void BM_OpenServerSelection(benchmark::State &state)
{
    const auto count = static_cast<int>(state.range(0));
    const QList<VpnServer> servers = benchdata::servers(count);
    QWidget presenter;
    presenter.resize(430, 820);
    presenter.show();
    settle();

    for (auto _ : state) {
        PaintCounter counter;
        const auto started = std::chrono::steady_clock::now();
        auto *screen = new ServerSelectionScreen(
            servers, servers.first().id, [] {}, [](const VpnServer &) {});
        screen->installEventFilter(&counter);
        QPointer<QDialog> sheet = presentSheet(&presenter, screen, QStringLiteral("Select Server"));
        for (int i = 0; i < 100 && counter.paints == 0; ++i) {
            settle();
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (counter.paints == 0) {
            state.SkipWithError("the sheet was never painted");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());

        screen->removeEventFilter(&counter);
        sheet->done(QDialog::Rejected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (sheet) {
            delete sheet;
        }
    }
}
BENCHMARK(BM_OpenServerSelection)
    ->Arg(10)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
