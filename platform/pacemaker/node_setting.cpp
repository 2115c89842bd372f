/*
 * Reads one whole-number setting out of a small KEY=VALUE file that only root can write.
 * read_number opens and vets the file, takes it whole into memory, then walks its lines, cutting
 * blanks off lines, keys and values with trimmed. Each line that sets the key replaces the verdict
 * of the one before, so the last one decides. The caller may use *out only when the answer is
 * Setting::found.
 */
#include "node_setting.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pcmkapi::holder {

namespace {

constexpr size_t kMaxBytes = 8192;

std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

} /* namespace */

Setting read_number(const char *path, const char *key, int64_t low, int64_t high, int64_t *out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes a
    // symbolic link at the end of the path fail, which then counts as refused, not absent.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Setting::absent : Setting::refused;
    struct stat st;
    /* Checked on what was opened, so no swap of the file between check and read. */
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 0 &&
              static_cast<size_t>(st.st_size) <= kMaxBytes;
    std::string text;
    if (ok) {
        // One byte more than the bound, so a file that grew past it after fstat shows as got >
        // kMaxBytes instead of being cut silently.
        char buf[kMaxBytes + 1];
        size_t got = 0;
        ssize_t r;
        while (got < sizeof buf && (r = read(fd, buf + got, sizeof buf - got)) != 0) {
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                ok = false;
                break;
            }
            got += static_cast<size_t>(r);
        }
        ok = ok && got <= kMaxBytes; /* grown since the check */
        text.assign(buf, ok ? got : 0);
    }
    close(fd);
    if (!ok)
        return Setting::refused;
    Setting found = Setting::absent;
    size_t at = 0;
    const size_t keylen = std::strlen(key);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        // Only a whole line can be a comment: in `KEY=5 # note` the value is `5 # note`, which
        // ends up invalid.
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || trimmed(line.substr(0, eq)) != std::string(key, keylen))
            continue;
        std::string value = trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        char *stop = nullptr;
        errno = 0;
        // strtoll would take a sign, so signed and empty values are turned into -1 here, which the
        // next test rejects whatever low is.
        long long v = value.empty() || value[0] == '-' || value[0] == '+'
                          ? -1
                          : std::strtoll(value.c_str(), &stop, 10);
        // errno catches a number too large for long long, *stop anything after the digits. The
        // loop goes on because a later line may still set the key well; with `5` and then `x`, the
        // answer is invalid although *out already holds 5.
        if (v < 0 || errno || !stop || *stop || v < low || v > high) {
            found = Setting::invalid;
            continue;
        }
        *out = v;
        found = Setting::found;
    }
    return found;
}

} /* namespace pcmkapi::holder */
