#include "ui/PreparedDrawings.h"

#include <QCoreApplication>
#include <QHash>
#include <QPixmapCache>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The drawings under way, by key; only the main thread reads or changes it.
QHash<QString, std::shared_future<QImage>> &underWay()
{
    static QHash<QString, std::shared_future<QImage>> drawings;
    return drawings;
}

// The threads that draw. They are waited for when the application object goes (a program that
// quits at once must not tear Qt down under a drawing), or at the latest when the program ends.
class Workers {
public:
    ~Workers() { joinAll(); }

    void add(std::thread thread)
    {
        if (!m_postRoutineAdded) {
            m_postRoutineAdded = true;
            qAddPostRoutine([] { instance().joinAll(); });
        }
        m_threads.push_back(std::move(thread));
    }

    static Workers &instance()
    {
        static Workers workers;
        return workers;
    }

private:
    void joinAll()
    {
        for (std::thread &thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        m_threads.clear();
    }

    std::vector<std::thread> m_threads;
    bool m_postRoutineAdded = false;
};

} // namespace

namespace PreparedDrawings {

void prepare(QList<Keyed> drawings)
{
    std::vector<std::pair<std::promise<QImage>, Drawing>> work;
    QList<std::pair<QString, std::shared_future<QImage>>> started;
    for (auto &drawing : drawings) {
        const QString &key = drawing.first;
        QPixmap cached;
        if (underWay().contains(key) || QPixmapCache::find(key, &cached)
            || std::any_of(started.cbegin(), started.cend(),
                [&key](const auto &entry) { return entry.first == key; })) {
            continue;
        }
        std::promise<QImage> promise;
        started.append({ key, promise.get_future().share() });
        work.emplace_back(std::move(promise), std::move(drawing.second));
    }
    if (work.empty()) {
        return;
    }
    try {
        Workers::instance().add(std::thread([work = std::move(work)]() mutable {
            for (auto &[promise, draw] : work) {
                promise.set_value(draw());
            }
        }));
    } catch (const std::system_error &) {
        return; // no thread: the paints draw them
    }
    for (const auto &[key, future] : started) {
        underWay().insert(key, future);
    }
}

QPixmap take(const QString &key, const Drawing &draw)
{
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    QImage image;
    if (const auto started = underWay().constFind(key); started != underWay().constEnd()) {
        image = started->get();
        underWay().erase(started);
    } else {
        image = draw();
    }
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace PreparedDrawings
