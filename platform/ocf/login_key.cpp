#include "login_key.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nettle/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ocf_framework.h"

namespace ocf {

namespace {

constexpr size_t kKeySize = 32;

/* The key as it lies in the folder: a regular file of ours that no one else may read, of
 * exactly the key's size. False when there is none or it cannot be trusted. */
bool read_key(const std::string &path, unsigned char key[kKeySize], bool *missing)
{
    *missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize);
    size_t done = 0;
    while (ok && done < kKeySize) {
        const ssize_t n = ::read(fd, key + done, kKeySize - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

/* A new key, whole before it gets its name: a reader never sees half of one. Whoever names
 * theirs first wins; the others read it. */
bool make_key(const std::string &path)
{
    unsigned char key[kKeySize];
    size_t got = 0;
    while (got < kKeySize) {
        const ssize_t n = ::getrandom(key + got, kKeySize - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::explicit_bzero(key, sizeof key);
        return false;
    }
    const bool written =
        ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
    ::explicit_bzero(key, sizeof key);
    ::close(fd);
    const bool named = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    return named;
}

bool node_key(const std::string &dir, unsigned char key[kKeySize])
{
    const std::string path = dir + "/" + kLoginKeyFile;
    bool missing = false;
    if (read_key(path, key, &missing))
        return true;
    if (!missing) {
        /* Not one this program made (the folder is root's alone): replaced, which costs at
         * most one login that a back-off would have spared. */
        OcfFwLog("WARNING", ("replacing " + path + ": not a key of this node").c_str());
        ::unlink(path.c_str());
    }
    return make_key(path) && read_key(path, key, &missing);
}

void add_field(hmac_sha256_ctx *ctx, const std::string &text)
{
    /* Length first: no two lists of fields make the same input. */
    const uint64_t n = text.size();
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(n >> (8 * i));
    hmac_sha256_update(ctx, sizeof length, length);
    hmac_sha256_update(ctx, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
}

} /* namespace */

std::string login_fingerprint(const std::string &state_dir, const Attributes &attrs)
{
    if (state_dir.empty())
        return std::string();
    unsigned char key[kKeySize];
    if (!node_key(state_dir, key))
        return std::string();
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, sizeof key, key);
    ::explicit_bzero(key, sizeof key);
    for (const char *name : {"IpAddress", "Port", "Username", "Password"})
        add_field(&ctx, value(attrs, name));
    uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof digest, digest);
    ::explicit_bzero(&ctx, sizeof ctx);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

} /* namespace ocf */
