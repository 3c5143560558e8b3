// Loaded with LD_PRELOAD into a Qt program on X11 (xcb), it notes when the program hands window
// content to the X server, so that the time to the first frame can be measured from outside
// without any change to the program. It wraps the three calls through which Qt's xcb backing
// store puts pixels on the server (a shared-memory put, a plain image put, and the copy from its
// server-side pixmap to the window) and writes one line per call for the first calls:
//
//   <call> <CLOCK_MONOTONIC ns> <CLOCK_REALTIME ns> <CLOCK_PROCESS_CPUTIME_ID ns> <wait ns>
//
// to the file named by QUILLON_FRAME_PROBE (nothing when it is unset). <wait> is the time the
// calling thread (the main thread, for every line) has spent ready to run while no processor was
// free for it, from the kernel's scheduler statistics (-1 where the kernel keeps none): what the
// other processes of a busy machine took from it. For the breakdown of the time before the first
// frame it also notes, in the same form, three moments of the start: "loaded" (the libraries are
// loaded and relocated, the probe's own initialiser runs), "main" (the C library calls main) and
// "application" (the QApplication constructor has returned).
// The X protocol types are declared here to keep the probe free of the xcb development headers.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Cookie {
    unsigned int sequence;
};
struct Connection;
struct Image;

constexpr int kMaxLines = 64;
std::atomic<int> lines { 0 };

// The calling thread's time on a run queue so far, in ns: the second of the three figures of
// /proc/thread-self/schedstat (time run, time waited, time slices); -1 when there is no such file.
long long waitForProcessor()
{
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[96] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long run = 0;
    long long waited = 0;
    return got > 0 && std::sscanf(text, "%lld %lld", &run, &waited) == 2 ? waited : -1;
}

void note(const char *call)
{
    static const int fd = [] {
        const char *path = std::getenv("QUILLON_FRAME_PROBE");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0 || lines.fetch_add(1) >= kMaxLines) {
        return;
    }
    timespec monotonic {};
    timespec realtime {};
    timespec cpu {};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const auto ns = [](const timespec &t) {
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    char line[192];
    const int size = std::snprintf(line, sizeof line, "%s %lld %lld %lld %lld\n", call,
        ns(monotonic), ns(realtime), ns(cpu), waitForProcessor());
    if (size > 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(size));
    }
}

// The wrapped function itself: the next definition after the probe, or, when the library that
// defines it was loaded privately (Qt loads its platform plugin with its libraries that way), the
// definition in that library.
template <typename Function> Function next(const char *name, const char *library)
{
    void *found = ::dlsym(RTLD_NEXT, name);
    if (!found && library) {
        if (void *handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            found = ::dlsym(handle, name);
        }
    }
    return reinterpret_cast<Function>(found);
}

using Main = int (*)(int, char **, char **);
Main realMain = nullptr;

int notedMain(int argc, char **argv, char **envp)
{
    note("main");
    return realMain(argc, argv, envp);
}

[[gnu::constructor]] void loaded()
{
    note("loaded");
}

} // namespace

extern "C" {

int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(),
    void (*rtldFini)(), void *stackEnd)
{
    using Real = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    static const Real real = next<Real>("__libc_start_main", nullptr);
    realMain = main;
    return real(notedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

// QApplication::QApplication(int &, char **, int), the complete-object constructor.
void _ZN12QApplicationC1ERiPPci(void *self, int &argc, char **argv, int flags)
{
    using Real = void (*)(void *, int &, char **, int);
    static const Real real = next<Real>("_ZN12QApplicationC1ERiPPci", nullptr);
    real(self, argc, argv, flags);
    note("application");
}

Cookie xcb_copy_area(Connection *c, std::uint32_t src, std::uint32_t dst, std::uint32_t gc,
    std::int16_t srcX, std::int16_t srcY, std::int16_t dstX, std::int16_t dstY, std::uint16_t width,
    std::uint16_t height)
{
    using Real = Cookie (*)(Connection *, std::uint32_t, std::uint32_t, std::uint32_t, std::int16_t,
        std::int16_t, std::int16_t, std::int16_t, std::uint16_t, std::uint16_t);
    static const Real real = next<Real>("xcb_copy_area", "libxcb.so.1");
    note("copy_area");
    return real(c, src, dst, gc, srcX, srcY, dstX, dstY, width, height);
}

Cookie xcb_shm_put_image(Connection *c, std::uint32_t drawable, std::uint32_t gc,
    std::uint16_t totalWidth, std::uint16_t totalHeight, std::uint16_t srcX, std::uint16_t srcY,
    std::uint16_t srcWidth, std::uint16_t srcHeight, std::int16_t dstX, std::int16_t dstY,
    std::uint8_t depth, std::uint8_t format, std::uint8_t sendEvent, std::uint32_t segment,
    std::uint32_t offset)
{
    using Real = Cookie (*)(Connection *, std::uint32_t, std::uint32_t, std::uint16_t,
        std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::int16_t,
        std::int16_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t);
    static const Real real = next<Real>("xcb_shm_put_image", "libxcb-shm.so.0");
    note("shm_put_image");
    return real(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth, srcHeight, dstX,
        dstY, depth, format, sendEvent, segment, offset);
}

Cookie xcb_image_put(Connection *c, std::uint32_t drawable, std::uint32_t gc, Image *image,
    std::int16_t x, std::int16_t y, std::uint8_t leftPad)
{
    using Real = Cookie (*)(Connection *, std::uint32_t, std::uint32_t, Image *, std::int16_t,
        std::int16_t, std::uint8_t);
    static const Real real = next<Real>("xcb_image_put", "libxcb-image.so.0");
    note("image_put");
    return real(c, drawable, gc, image, x, y, leftPad);
}

} // extern "C"
