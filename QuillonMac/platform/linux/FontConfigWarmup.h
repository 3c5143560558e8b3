#pragma once

#include <thread>

// Loads the fontconfig configuration (its XML files and font caches) on a thread of its own, so
// that the first text the window lays out finds it ready instead of reading it on the main
// thread. Qt asks fontconfig for the same configuration later; fontconfig keeps one per process
// and hands the loaded one out, and a first call made while this one still runs loads its own
// and keeps whichever comes first. Without a thread to spare the configuration is loaded when Qt
// asks for it, as it would be without this.
class FontConfigWarmup {
public:
    FontConfigWarmup();
    ~FontConfigWarmup();
    FontConfigWarmup(const FontConfigWarmup &) = delete;
    FontConfigWarmup &operator=(const FontConfigWarmup &) = delete;

    // Waits until the configuration is loaded (at once when it is).
    void wait();

private:
    std::thread m_thread;
};
