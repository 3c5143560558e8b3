// The program's secure-items helper: answers the program's calls on the Secret Service through
// libsecret, one request line on standard input, one answer line on standard output (the lines
// of platform/linux/SecureItemsExchange.h, with a "prompt" line before the answer while the user
// is asked to unlock the keyring), so that libsecret with GLib, GIO and libgcrypt never
// loads into the program itself. It ends when the program closes its end, or after a few seconds
// without a call; the program starts it again when it needs it. Nothing it handles is ever
// written anywhere but to the program. It does without Qt, so that it starts quickly.

#include "SecretServiceCalls.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include <poll.h>
#include <unistd.h>

namespace {

// How long the helper waits for the next call before it ends.
constexpr int kIdleExitMs = 5000;

// Reads up to the next line break; false at the end of input, after an error, or once the
// helper has waited `idleMs` without a byte.
bool readLine(std::string &pending, std::string &line, int idleMs)
{
    while (true) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        if (pending.size() > std::size_t(16) * 1024 * 1024) {
            return false; // no request is that long
        }
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&input, 1, idleMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, std::size_t(got));
    }
}

bool writeAll(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += std::size_t(wrote);
    }
    return true;
}

std::string toBase64(const std::string &bytes)
{
    gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// Standard base64 with its padding, as the program writes it; nothing for anything else.
std::optional<std::string> fromBase64(const std::string &text)
{
    if (text.size() % 4 != 0
        || text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")
            != std::string::npos) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    std::string copy = text;
    gsize length = 0;
    guchar *decoded = g_base64_decode_inplace(copy.data(), &length);
    return std::string(reinterpret_cast<const char *>(decoded), length);
}

std::vector<std::string> fieldsOf(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string::npos ? space : space - start));
        if (space == std::string::npos) {
            return fields;
        }
        start = space + 1;
    }
}

// The answer to one request line: "copy S A", "add S A D" or "update S A D" in base64.
std::string answer(SecretServiceCalls::BoundedCalls &calls, const std::string &line)
{
    const std::vector<std::string> fields = fieldsOf(line);
    const std::string &operation = fields.front();
    const bool isCopy = operation == "copy" && fields.size() == 3;
    const bool isWrite = (operation == "add" || operation == "update") && fields.size() == 4;
    std::optional<std::string> service = fields.size() > 1 ? fromBase64(fields[1]) : std::nullopt;
    std::optional<std::string> account = fields.size() > 2 ? fromBase64(fields[2]) : std::nullopt;
    std::optional<std::string> data = isWrite ? fromBase64(fields[3]) : std::string();
    if ((!isCopy && !isWrite) || !service || !account || !data) {
        return std::to_string(SecureItemStatuses::ioError) + '\n';
    }
    if (isCopy) {
        const SecretServiceCalls::Outcome outcome = calls.copyMatching(*service, *account);
        std::string reply = std::to_string(outcome.status);
        if (outcome.status == SecureItemStatuses::success && outcome.data) {
            reply += ' ' + toBase64(*outcome.data);
        }
        return reply + '\n';
    }
    const SecureItemStatus status = operation == "add" ? calls.add(*service, *account, *data)
                                                       : calls.update(*service, *account, *data);
    return std::to_string(status) + '\n';
}

} // namespace

namespace {

// A limit in milliseconds from the command line; nothing when it is not one.
std::optional<std::chrono::milliseconds> limitArgument(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long limit = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || limit <= 0 || limit > 600000) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(limit);
}

} // namespace

int main(int argc, char **argv)
{
    // A program that is gone closes its end: the next read ends the helper, a write fails.
    ::signal(SIGPIPE, SIG_IGN);
    // What GLib and libsecret say on standard error (the program's) names the helper.
    g_set_prgname("quillon-secure-items");
    // The limit of one Secret Service call and the time the user has to answer an unlock
    // prompt, in milliseconds (the program waits a little longer for each).
    SecretServiceCalls::Limits limits;
    for (int i = 1; i < argc; i += 2) {
        const bool isCall = std::strcmp(argv[i], "--call-limit-ms") == 0;
        const bool isPrompt = std::strcmp(argv[i], "--prompt-limit-ms") == 0;
        const std::optional<std::chrono::milliseconds> limit
            = i + 1 < argc ? limitArgument(argv[i + 1]) : std::nullopt;
        if ((!isCall && !isPrompt) || !limit) {
            return 2;
        }
        (isCall ? limits.call : limits.prompt) = *limit;
    }

    // While the user is asked to unlock the keyring, the program hears so, so that it waits for
    // the answer rather than give the call up; a program that is gone meanwhile (it closed its
    // end) wants no answer, and its prompt is withdrawn.
    SecretServiceCalls::BoundedCalls calls(limits,
        { [] { writeAll("prompt\n"); },
            [] {
                pollfd input { STDIN_FILENO, 0, 0 };
                return ::poll(&input, 1, 0) > 0
                    && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            } });
    std::string pending;
    std::string line;
    int status = 0;
    while (readLine(pending, line, kIdleExitMs)) {
        if (!writeAll(answer(calls, line))) {
            status = 1;
            break;
        }
    }
    calls.settle(std::chrono::seconds(1));
    return status;
}
