#include "markers/markers.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

/* HRX_HOME is read into this much; a longer value is refused, not cut. */
enum { HOME_SIZE = 299 };

enum { ERROR_TEXT_SIZE = 256 };

/* One system call per step and no stdio: a marker costs no heap and as few calls as the
 * question needs. */
#if defined(_WIN32)
int fs_readable(const char *path) { return _access(path, 4); }
int fs_create_new(const char *path)
{
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int fs_write_blank(int fd) { return _write(fd, " ", 1) == 1 ? 0 : -1; }
int fs_close(int fd) { return _close(fd); }
int fs_remove(const char *path) { return _unlink(path); }
typedef struct _stat fs_stat_t;
int fs_stat(const char *path, fs_stat_t *st) { return _stat(path, st); }
bool fs_mode_is_dir(unsigned mode) { return (mode & _S_IFDIR) != 0; }
int fs_make_dir(const char *path) { return _mkdir(path); }
bool is_separator(char c) { return c == '\\' || c == '/'; }
#else
int fs_readable(const char *path) { return access(path, R_OK); }
int fs_create_new(const char *path) { return open(path, O_WRONLY | O_CREAT | O_EXCL, 0644); }
int fs_write_blank(int fd) { return write(fd, " ", 1) == 1 ? 0 : -1; }
int fs_close(int fd) { return close(fd); }
int fs_remove(const char *path) { return unlink(path); }
typedef struct stat fs_stat_t;
int fs_stat(const char *path, fs_stat_t *st) { return stat(path, st); }
bool fs_mode_is_dir(unsigned mode) { return S_ISDIR(mode); }
int fs_make_dir(const char *path) { return mkdir(path, 0755); }
bool is_separator(char c) { return c == '/'; }
#endif

/* 0 with *exists set when the path is a directory or is not there; -1 (errno) otherwise, also
 * ENOTDIR for something that is not a directory. */
int fs_is_dir(const char *path, int *exists)
{
    fs_stat_t st;
    if (fs_stat(path, &st) != 0) {
        *exists = 0;
        return errno == ENOENT ? 0 : -1;
    }
    *exists = 1;
    if (!fs_mode_is_dir(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

/* The system's text for an error number, without the shared buffer of strerror. */
const char *error_text(int err, char *buf, size_t size)
{
    buf[0] = '\0';
#if defined(_WIN32)
    if (strerror_s(buf, size, err) != 0)
        buf[0] = '\0';
    return buf;
#elif defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *text = strerror_r(err, buf, size);
    return text ? text : buf;
#else
    if (strerror_r(err, buf, size) != 0)
        buf[0] = '\0';
    return buf;
#endif
}

void report_fault(const char *label, const char *what, const char *path, int err)
{
    char buf[ERROR_TEXT_SIZE];
    YNA_LOG_NUMBERED(label, 370, what, path, error_text(err, buf, sizeof buf));
}

/* A name that could step out of the marker directory never reaches the file system. */
bool usable_name(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr;
}

/* Builds dir + separator + resource + marker into path (YNA_NAME_SIZE characters). A path
 * that would be cut is refused: two markers must never share one file. A refused path is a
 * fault of the operation that wanted it, which says so in message 370. */
int32_t marker_path(char *path, const char *label, const char *what, const char *dir,
                    const char *resource, const char *marker)
{
    path[0] = '\0';
    const char *why = nullptr;
    if (dir == nullptr || dir[0] == '\0') {
        YNA_LOG_DEBUG(label, "No marker directory is known; marker %s of resource %s is not used.",
                      yna_text(marker), yna_text(resource));
        why = "no marker directory is known";
    } else if (!usable_name(resource)) {
        YNA_LOG_DEBUG(label, "Resource name %s is not usable in a marker file name.",
                      yna_text(resource));
        why = "the resource name is not usable in a marker file name";
    } else if (!usable_name(marker)) {
        YNA_LOG_DEBUG(label, "Marker name %s is not usable in a marker file name.",
                      yna_text(marker));
        why = "the marker name is not usable in a marker file name";
    } else {
        /* dir, separator, resource, marker: built by hand, as a formatted print of the same
         * text costs more than the rest of the marker's work outside the system call. */
        const size_t dlen = strlen(dir);
        const size_t rlen = strlen(resource);
        const size_t mlen = strlen(marker);
        if (dlen + 1 + rlen + mlen < YNA_NAME_SIZE) {
            memcpy(path, dir, dlen);
            path[dlen] = YNA_PATH_SEP[0];
            memcpy(path + dlen + 1, resource, rlen);
            memcpy(path + dlen + 1 + rlen, marker, mlen + 1);
            return 0;
        }
        YNA_LOG_DEBUG(label,
                      "Marker path for resource %s and marker %s does not fit in %d characters; "
                      "the marker is not used.",
                      resource, marker, YNA_NAME_SIZE - 1);
        why = "the marker path is too long";
    }
    YNA_LOG_NUMBERED(label, 370, what, yna_text(marker), why);
    return -1;
}

void log_test(const char *dir, const char *path, int32_t set)
{
    check_if_dir_is_set(dir);
    if (set)
        YNA_LOG_DEBUG("check_if_cookie_is_set", "Cookie %s is set.", path);
    else
        YNA_LOG_DEBUG("check_if_cookie_is_set", "Cookie %s is not set.", path);
}

} /* namespace */

char *get_cookie_dir(char *buf)
{
    /* Every path below leaves a terminated text; nothing reads past it. */
    buf[0] = '\0';
    char home[HOME_SIZE];
    const char *env = getenv("HRX_HOME");
    if (env == nullptr || env[0] == '\0') {
        HRXAgStrlcpy(home, YNA_DEFAULT_HOME, HOME_SIZE);
    } else {
        size_t len = strlen(env);
        if (len >= HOME_SIZE) {
            YNA_LOG_DEBUG("Cookies",
                          "HRX_HOME is %d characters long, at most %d are usable; no marker "
                          "directory is used.",
                          len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len), HOME_SIZE - 1);
            return buf;
        }
        HRXAgStrlcpy(home, env, HOME_SIZE);
    }
    HRXAgStrlcpy(buf, home, YNA_NAME_SIZE - 1);
    if (HRXAgStrlcat(buf, YNA_MARKER_SUBDIR, YNA_NAME_SIZE - 1) >= YNA_NAME_SIZE - 1) {
        /* Cannot happen with the bounds above; kept so a change of them cannot cut silently. */
        buf[0] = '\0';
        YNA_LOG_DEBUG("Cookies",
                      "Marker directory does not fit in %d characters; no marker "
                      "directory is used.",
                      YNA_NAME_SIZE - 2);
        return buf;
    }
    buf[YNA_NAME_SIZE - 1] = '\0';
    YNA_LOG_DEBUG("Cookies", "Cookies directory is %s", buf);
    return buf;
}

int32_t prepare_cookie_dir(const char *dir)
{
    static const char kLabel[] = "check_if_dir_is_set";
    static const char kWhat[] = "creating the Cookies directory";

    if (dir == nullptr || dir[0] == '\0') {
        YNA_LOG_NUMBERED(kLabel, 370, "finding the Cookies directory", "from HRX_HOME",
                         "HRX_HOME is too long to be used");
        return -1;
    }
    int exists = 0;
    if (fs_is_dir(dir, &exists) != 0) {
        report_fault(kLabel, kWhat, dir, errno);
        return -1;
    }
    if (exists)
        return 0;

    /* Like mkdir -p: every missing component, each one that exists already is fine. */
    char partial[YNA_NAME_SIZE];
    size_t len = strlen(dir);
    if (len >= sizeof partial) {
        YNA_LOG_NUMBERED(kLabel, 370, kWhat, dir, "the path is too long");
        return -1;
    }
    memcpy(partial, dir, len + 1);
    for (size_t i = 1; i <= len; ++i) {
        if (i < len && !is_separator(partial[i]))
            continue;
        char saved = partial[i];
        partial[i] = '\0';
        /* A drive or a share is never made, only the folders below what exists. */
        int there = 0;
        if (partial[i - 1] != ':' && (fs_is_dir(partial, &there) != 0 || !there) &&
            fs_make_dir(partial) != 0 && errno != EEXIST) {
            report_fault(kLabel, kWhat, dir, errno);
            return -1;
        }
        partial[i] = saved;
    }
    if (fs_is_dir(dir, &exists) != 0 || !exists) {
        report_fault(kLabel, kWhat, dir, exists ? errno : ENOENT);
        return -1;
    }
    YNA_LOG_DEBUG(kLabel, "Directory %s is created.", dir);
    return 0;
}

int32_t check_if_dir_is_set(const char *dir)
{
    YNA_LOG_DEBUG("check_if_dir_is_set", "Directory %s is present.", yna_text(dir));
    return 0;
}

int32_t check_if_cookie_is_set(const char *dir, const char *resource, const char *marker)
{
    static const char kLabel[] = "check_if_cookie_is_set";
    char path[YNA_NAME_SIZE];
    if (marker_path(path, kLabel, "testing the Cookie", dir, resource, marker) != 0)
        return -1;
    if (fs_readable(path) == 0) {
        log_test(dir, path, 1);
        return 1;
    }
    /* Only a file that is not there is a marker that is not set. */
    if (errno == ENOENT) {
        log_test(dir, path, 0);
        return 0;
    }
    report_fault(kLabel, "testing the Cookie", path, errno);
    return -1;
}

int32_t set_cookie(const char *dir, const char *resource, const char *marker)
{
    static const char kLabel[] = "set_cookie";
    char path[YNA_NAME_SIZE];
    if (marker_path(path, kLabel, "setting the Cookie", dir, resource, marker) != 0)
        return -1;
    /* Creating only what is not there tests and sets in one call. */
    int fd = fs_create_new(path);
    if (fd < 0 && errno == EEXIST) {
        log_test(dir, path, 1);
        return 0;
    }
    int err = errno;
    if (fd >= 0) {
        log_test(dir, path, 0);
        err = fs_write_blank(fd) == 0 ? 0 : errno;
        if (fs_close(fd) != 0 && err == 0)
            err = errno;
        if (err == 0) {
            YNA_LOG_DEBUG(kLabel, "Successfully set Cookie %s.", path);
            return 0;
        }
    } else if (err != ENOENT && err != ENOTDIR) {
        /* The directory is there; only the file could not be made. */
        log_test(dir, path, 0);
    }
    YNA_LOG_DEBUG(kLabel, "There was some error in setting the Cookie %s.", path);
    report_fault(kLabel, "setting the Cookie", path, err);
    return -1;
}

int32_t delete_cookie(const char *dir, const char *resource, const char *marker)
{
    static const char kLabel[] = "delete_cookie";
    char path[YNA_NAME_SIZE];
    if (marker_path(path, kLabel, "deleting the Cookie", dir, resource, marker) != 0)
        return -1;
    /* Removing tests and deletes in one call: "not there" is the only answer meaning unset. */
    if (fs_remove(path) == 0) {
        log_test(dir, path, 1);
        YNA_LOG_DEBUG(kLabel, "Successfully deleted Cookie %s.", path);
        return 0;
    }
    int err = errno;
    if (err == ENOENT) {
        log_test(dir, path, 0);
        return 0;
    }
    check_if_dir_is_set(dir);
    YNA_LOG_DEBUG(kLabel, "Error in deleting the Cookie %s.", path);
    report_fault(kLabel, "deleting the Cookie", path, err);
    return -1;
}

int32_t set_online_node(const char *dir, const char *resource)
{
    int32_t rc = delete_cookie(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    rc |= delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
    rc |= set_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
    return rc == 0 ? 0 : -1;
}

int32_t set_offline_node(const char *dir, const char *resource)
{
    int32_t rc = delete_cookie(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
    rc |= delete_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
    rc |= set_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
    return rc == 0 ? 0 : -1;
}

int32_t delete_all_cookies(const char *dir, const char *resource)
{
    int32_t rc = delete_cookie(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    rc |= delete_cookie(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
    rc |= delete_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
    rc |= delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
    rc |= delete_cookie(dir, resource, YNA_MARKER_FIRST_PROBE);
    return rc == 0 ? 0 : -1;
}
