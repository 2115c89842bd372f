/*
 * Parses a KEY=VALUE settings file into an ordered list of entries and answers questions about it.
 * read does the file work: it vets the opened descriptor, loads the text within bounds and hands
 * each line to parse_line, where one bad line voids the whole result. number and tls each call
 * read afresh and pick their keys from the list, the last entry of a key winning. tls checks only
 * how the certificate paths fit together; tls_files_readable then tries the files themselves.
 */
#include "node_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcmkapi::settings {

namespace {

constexpr size_t kMaxFile = 64 * 1024;
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxKey = 64;

// The character ranges are spelled out so that the locale has no say. Blanks fail too, and since
// parse_line does not trim the key, `A =1` is no entry.
bool key_usable(const std::string &k)
{
    if (k.empty() || k.size() > kMaxKey || (k[0] >= '0' && k[0] <= '9'))
        return false;
    for (char c : k)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

/* One line: true with the entry, or nothing for a blank or a comment; false when it is
 * neither an entry nor blank. Values may be quoted whole, as a shell would take them. */
bool parse_line(const std::string &raw, Entries *out)
{
    std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#')
        return true;
    // Lets a file that a shell also sources pass: `export A=1` gives the key A.
    if (line.compare(0, 7, "export ") == 0)
        line = trimmed(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (!key_usable(key))
        return false;
    // Text within a matching pair of quotes is taken as it stands, blanks included: `A="x y"`
    // gives `x y`. Unquoted, `A=x y`, `A= x` and `A=5 # note` are all refused for their blanks.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    else if (value.find_first_of("\"'`$\\ \t") != std::string::npos)
        return false; /* no shell expansion here: say so rather than guess */
    out->emplace_back(key, value);
    return true;
}

} /* namespace */

// A missing file is a success with no entries, so callers cannot tell it from an empty one. *out
// is emptied first and stays empty on every error; *why is written only on an error.
int read(const char *path, Entries *out, std::string *why)
{
    out->clear();
    // O_NONBLOCK keeps a FIFO from hanging the open before S_ISREG can refuse it; O_NOFOLLOW
    // refuses a symbolic link as the last part of the path.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        // Saved before the text is built, as those calls may change errno.
        int e = errno;
        *why = std::string(path) + ": " + std::strerror(e);
        return e;
    }
    // Type, owner, mode and size are asked of the open descriptor, so they belong to the very file
    // that is read below.
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
        *why = std::string(path) + ": " + std::strerror(err);
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        *why = std::string(path) + " is no regular file";
    } else if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
        /* Its paths decide whom this node trusts: nobody but root may change them. */
        err = EPERM;
        *why = std::string(path) + " is refused: others than root can write it (owner root, "
                                   "mode 0644 or stricter)";
    } else if (static_cast<size_t>(st.st_size) > kMaxFile) {
        err = EFBIG;
        *why = std::string(path) + " is larger than " + std::to_string(kMaxFile) + " bytes";
    }
    std::string text;
    if (err == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            // The size is checked again while reading, because the file may have grown since
            // fstat.
            if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxFile) {
                err = n < 0 ? errno : EFBIG;
                *why = std::string(path) + ": " + std::strerror(err);
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (err)
        return err;
    // number counts blank and comment lines too, so the line named in *why matches what an editor
    // shows.
    size_t at = 0, number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        std::string line = text.substr(at, end - at);
        // A NUL inside a value would cut a path short once it is passed on as a C string.
        if (line.size() > kMaxLine || line.find('\0') != std::string::npos ||
            !parse_line(line, out)) {
            // Entries of the earlier, good lines go as well: a caller gets the whole file or
            // nothing of it.
            out->clear();
            *why = std::string(path) + " line " + std::to_string(number) + " is no KEY=VALUE line";
            return EINVAL;
        }
        at = end + 1;
    }
    return 0;
}

// Walks to the end instead of stopping at the first match, so the last line wins: `A=1` followed
// by `A=` gives an empty text, the same as a key that was not set.
std::string get(const Entries &e, const char *key)
{
    std::string v;
    for (const auto &kv : e)
        if (kv.first == key)
            v = kv.second;
    return v;
}

Setting number(const char *path, const char *key, int64_t low, int64_t high, int64_t *out)
{
    Entries e;
    std::string why;
    if (read(path, &e, &why) != 0)
        return Setting::refused;
    // A pointer rather than get(), to tell a key that is missing (absent) from one set to nothing
    // (invalid). It points into e, which must stay unchanged while it is used.
    const std::string *value = nullptr;
    for (const auto &kv : e)
        if (kv.first == key)
            value = &kv.second;
    if (!value)
        return Setting::absent;
    const std::string &v = *value;
    // Digits only, so no sign or blank gets through. Eighteen digits are at most
    // 999999999999999999, which fits in 64 bits, so strtoll cannot overflow and errno needs no
    // check.
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
        return Setting::invalid;
    const long long n = std::strtoll(v.c_str(), nullptr, 10);
    if (n < low || n > high)
        return Setting::invalid;
    *out = n;
    return Setting::found;
}

int tls(const char *path, Tls *out, std::string *why)
{
    *out = Tls();
    Entries e;
    int rc = read(path, &e, why);
    if (rc)
        return rc;
    Tls t{get(e, "CIB_ca_file"), get(e, "CIB_cert_file"), get(e, "CIB_key_file"),
          get(e, "CIB_crl_file")};
    // A crl alone counts as any but not towards all: with only CIB_crl_file set, any is true, all
    // is false, and the file is refused.
    const bool any = !t.ca.empty() || !t.cert.empty() || !t.key.empty() || !t.crl.empty();
    const bool all = !t.ca.empty() && !t.cert.empty() && !t.key.empty();
    if (any && !all) {
        *why = std::string(path) +
               ": CIB_ca_file, CIB_cert_file and CIB_key_file are set together or not at all";
        return EINVAL;
    }
    // A relative path would depend on the working directory of whichever process reads the
    // setting.
    for (const std::string *p : {&t.ca, &t.cert, &t.key, &t.crl})
        if (!p->empty() && (*p)[0] != '/') {
            *why = std::string(path) + ": " + *p + " is no absolute path";
            return EINVAL;
        }
    *out = t;
    return 0;
}

// Opens each configured file and closes it again without reading its contents, so it proves access
// with the caller's rights but not that a certificate or key is well formed. Unset paths are
// skipped and the first failure ends the check.
int tls_files_readable(const Tls &t, std::string *why)
{
    const std::pair<const char *, const std::string *> files[] = {{"CIB_ca_file", &t.ca},
                                                                  {"CIB_cert_file", &t.cert},
                                                                  {"CIB_key_file", &t.key},
                                                                  {"CIB_crl_file", &t.crl}};
    for (const auto &f : files) {
        if (f.second->empty())
            continue;
        int fd = ::open(f.second->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        // The error is taken before close, which may change errno. Whatever opens but is no
        // regular file is reported as EISDIR.
        int err =
            fd < 0 ? errno : (fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EISDIR));
        if (fd >= 0)
            ::close(fd);
        if (err) {
            *why = std::string(f.first) + " " + *f.second + ": " + std::strerror(err);
            return err;
        }
    }
    return 0;
}

} /* namespace pcmkapi::settings */
