#include "markers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* HRX_HOME is read into this much; a longer value is refused, not cut. */
enum { HOME_SIZE = 299 };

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
 * that would be cut is refused: two markers must never share one file. */
int32_t marker_path(char *path, const char *label, const char *dir, const char *resource,
                    const char *marker)
{
    path[0] = '\0';
    if (dir == nullptr || dir[0] == '\0') {
        YNA_LOG_DEBUG(label, "No marker directory is known; marker %s of resource %s is not used.",
                      yna_text(marker), yna_text(resource));
        return -1;
    }
    if (!usable_name(resource)) {
        YNA_LOG_DEBUG(label, "Resource name %s is not usable in a marker file name.",
                      yna_text(resource));
        return -1;
    }
    if (!usable_name(marker)) {
        YNA_LOG_DEBUG(label, "Marker name %s is not usable in a marker file name.",
                      yna_text(marker));
        return -1;
    }
    int32_t n = HRXAgSnprintf(path, YNA_NAME_SIZE, "%s" YNA_PATH_SEP "%s%s", dir, resource, marker);
    if (n < 0 || n >= YNA_NAME_SIZE) {
        path[0] = '\0';
        YNA_LOG_DEBUG(label,
                      "Marker path for resource %s and marker %s does not fit in %d characters; "
                      "the marker is not used.",
                      resource, marker, YNA_NAME_SIZE - 1);
        return -1;
    }
    return 0;
}

/* The test behind check_if_cookie_is_set, on a path already built. */
int32_t marker_present(const char *dir, const char *path)
{
    check_if_dir_is_set(dir);
    FILE *f = fopen(path, "r");
    if (f != nullptr) {
        YNA_LOG_DEBUG("check_if_cookie_is_set", "Cookie %s is set.", path);
        fclose(f);
        return 1;
    }
    YNA_LOG_DEBUG("check_if_cookie_is_set", "Cookie %s is not set.", path);
    return 0;
}

} // namespace

char *get_cookie_dir(char *buf)
{
    memset(buf, 0, YNA_NAME_SIZE);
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
        memset(buf, 0, YNA_NAME_SIZE);
        YNA_LOG_DEBUG("Cookies", "Marker directory does not fit in %d characters; no marker "
                                 "directory is used.", YNA_NAME_SIZE - 2);
        return buf;
    }
    buf[YNA_NAME_SIZE - 1] = '\0';
    YNA_LOG_DEBUG("Cookies", "Cookies directory is %s", buf);
    return buf;
}

int32_t check_if_dir_is_set(const char *dir)
{
    YNA_LOG_DEBUG("check_if_dir_is_set", "Directory %s is present.", yna_text(dir));
    return 0;
}

int32_t check_if_cookie_is_set(const char *dir, const char *resource, const char *marker)
{
    char path[YNA_NAME_SIZE];
    if (marker_path(path, "check_if_cookie_is_set", dir, resource, marker) != 0)
        return 0;
    return marker_present(dir, path);
}

int32_t set_cookie(const char *dir, const char *resource, const char *marker)
{
    char path[YNA_NAME_SIZE];
    if (marker_path(path, "set_cookie", dir, resource, marker) != 0)
        return -1;
    if (marker_present(dir, path) == 1)
        return 0;
    FILE *f = fopen(path, "a");
    if (f == nullptr) {
        YNA_LOG_DEBUG("set_cookie", "There was some error in setting the Cookie %s.", path);
        return -1;
    }
    /* The file's existence is the marker; a failed write leaves it set all the same. */
    fputc(' ', f);
    fclose(f);
    YNA_LOG_DEBUG("set_cookie", "Successfully set Cookie %s.", path);
    return 0;
}

int32_t delete_cookie(const char *dir, const char *resource, const char *marker)
{
    char path[YNA_NAME_SIZE];
    if (marker_path(path, "delete_cookie", dir, resource, marker) != 0)
        return -1;
    if (marker_present(dir, path) == 0)
        return 0;
    if (remove(path) != 0) {
        YNA_LOG_DEBUG("delete_cookie", "Error in deleting the Cookie %s.", path);
        return -1;
    }
    YNA_LOG_DEBUG("delete_cookie", "Successfully deleted Cookie %s.", path);
    return 0;
}

int32_t set_online_node(const char *dir, const char *resource)
{
    delete_cookie(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
    return set_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
}

int32_t set_offline_node(const char *dir, const char *resource)
{
    delete_cookie(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
    delete_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
    return set_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
}

int32_t delete_all_cookies(const char *dir, const char *resource)
{
    delete_cookie(dir, resource, YNA_MARKER_FIRST_ONLINE_MONITOR);
    delete_cookie(dir, resource, YNA_MARKER_FIRST_OFFLINE_MONITOR);
    delete_cookie(dir, resource, YNA_MARKER_ONLINE_NODE);
    delete_cookie(dir, resource, YNA_MARKER_OFFLINE_NODE);
    return delete_cookie(dir, resource, YNA_MARKER_FIRST_PROBE);
}
