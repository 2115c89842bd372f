/*
 * Appends one-line notices to a file whose path log_to keeps in a file-wide string; while that
 * string is empty, notice returns without writing. Each notice opens, writes and closes the file
 * itself, so no descriptor outlives a call.
 */
#include "holder_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace pcmkapi::holder {

namespace {

std::string g_file;

} /* namespace */

void log_to(const char *file)
{
    // Cleared before the checks, so a refused path also ends logging to the one set earlier.
    g_file.clear();
    if (!file || file[0] != '/' || std::strlen(file) > 4095)
        return;
    for (const char *p = file; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20)
            return;
    g_file = file;
}

void notice(const std::string &text)
{
    if (g_file.empty())
        return;
    /* Opened per line, as the OCF program does: a rotated log gets the next line. */
    int fd = open(g_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    char stamp[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm))
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d_%H:%M:%S", &tm);
    std::string line =
        std::string(stamp) + " yondra-cib-proxy[" + std::to_string(getpid()) + "]: NOTICE: ";
    for (char c : text) /* one line whatever a peer put in it */
        line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    line += '\n';
    // One append of the finished line, rather than several pieces, keeps other writers' text out
    // of its middle.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

std::string link_words(int err, const std::string &detail)
{
    std::string out = std::strerror(err);
    if (!detail.empty())
        out += " (" + detail + ")";
    return out;
}

} /* namespace pcmkapi::holder */
