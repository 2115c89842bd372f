#include "recorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hrxapi.h"

namespace recorder {
namespace {

enum FsOp { FS_ACCESS, FS_OPEN, FS_WRITE, FS_CLOSE, FS_UNLINK, FS_STAT, FS_MKDIR, FS_OPS };
const char *const kFsNames[FS_OPS] = {"access", "open", "write", "close",
                                      "unlink", "stat", "mkdir"};

enum ApiOp {
    API_OPEN,
    API_OPEN_LOCAL,
    API_CLOSE,
    API_FILL_CNTL,
    API_FREE_CNTL,
    API_GRP_ONLINE,
    API_GRP_OFFLINE,
    API_RES_GET_GRP,
    API_GET_SERVER,
    API_GET_STATE,
    API_GET_ATTR,
    API_SET_ATTR,
    API_FILL_STR,
    API_ATTR_GET_STR,
    API_ATTR_GET_INT,
    API_ATTR_IS_LOCAL,
    API_FREE_STR,
    API_FREE_STATE,
    API_FREE_ATTR,
    API_LAST_ERROR,
    API_FREE_ERROR,
    API_OPS
};
/* clang-format off */
const char *const kApiNames[API_OPS] = {
    "HRXClusterOpen", "HRXClusterOpenLocal", "HRXClusterClose", "HRXFillCntlInfo",
    "HRXFreeCntlInfo", "HRXGrpOnline", "HRXGrpOffline", "HRXResGetGrpName",
    "HRXClusterGetServerName", "HRXObjGetState", "HRXObjGetAttribute", "HRXObjSetAttribute",
    "HRXAttrFillStr", "HRXAttrGetStr", "HRXAttrGetInt", "HRXAttrIsLocal", "HRXFreeStr",
    "HRXFreeStateInfo", "HRXFreeAttr", "HRXApiGetLastError", "HRXFreeError"};
/* clang-format on */

/* Longest sequence a replay keeps results for. */
constexpr size_t MAX_EVENTS = 512;

// Half-open address range of one loaded segment: lo belongs to it, hi does not.
struct Range {
    uintptr_t lo, hi;
};
Range g_standin[16];
int g_standin_count = 0;

// Target of the running recording, owned by the caller of start(). Null means that calls are just
// forwarded.
Sequence *g_seq = nullptr;
// Cookie given to start(), kept so that api_source can recognise a handle opened before the
// recording began.
uint64_t g_cookie = 0;

bool from_standin(const void *ra)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(ra);
    for (int i = 0; i < g_standin_count; ++i)
        if (a >= g_standin[i].lo && a < g_standin[i].hi)
            return true;
    return false;
}

bool recording(const void *ra) { return g_seq != nullptr && !from_standin(ra); }

// dl_iterate_phdr calls this for each loaded object. Returning 0 keeps the iteration going, which
// is needed because two libraries are looked for; a nonzero value would end it at the first.
int phdr_callback(struct dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (strstr(name, "libhrxagfw") == nullptr && strstr(name, "libhrxapi_mt") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && g_standin_count < 16; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // Other header types describe parts of the file or of the loaded segments and add no
        // memory of their own to check.
        if (ph.p_type != PT_LOAD)
            continue;
        // p_vaddr is relative to the load address. With a load address of 0x7000, a p_vaddr of
        // 0x1000 and a p_memsz of 0x500, the range runs from 0x8000 up to, but not including,
        // 0x8500.
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        g_standin[g_standin_count++] = Range{lo, lo + ph.p_memsz};
    }
    return 0;
}

// RTLD_NEXT searches the objects after the one holding this code, so the lookup skips the
// definitions below. A plain lookup by name could return the interposed function itself, which
// would then call itself without end. The result is null if no later object has the name.
template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// dst must have room for TEXT_SIZE bytes. Longer text is cut to TEXT_SIZE - 1 and the result is
// terminated in every case. Null becomes an empty string, so a caller that must tell the two apart
// keeps a flag, as ApiRecord::text does.
void copy_text(char *dst, const char *src)
{
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    size_t n = strnlen(src, TEXT_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* ---- file system ---- */

using access_fn = int (*)(const char *, int);
using open_fn = int (*)(const char *, int, ...);
using write_fn = ssize_t (*)(int, const void *, size_t);
using close_fn = int (*)(int);
using unlink_fn = int (*)(const char *);
using stat_fn = int (*)(const char *, struct stat *);
using mkdir_fn = int (*)(const char *, mode_t);

// The real functions behind the interposed ones, looked up together when the object is
// constructed.
struct FsReal {
    access_fn access_ = next<access_fn>("access");
    open_fn open_ = next<open_fn>("open");
    write_fn write_ = next<write_fn>("write");
    close_fn close_ = next<close_fn>("close");
    unlink_fn unlink_ = next<unlink_fn>("unlink");
    stat_fn stat_ = next<stat_fn>("stat");
    mkdir_fn mkdir_ = next<mkdir_fn>("mkdir");
};

const FsReal &fs_real()
{
    // Constructed on first use and then shared; init() causes that first use if no earlier file
    // call did.
    static const FsReal real;
    return real;
}

// Finds the event whose open returned fd, or -1 if the descriptor was not opened during this
// recording.
int fd_source(int fd)
{
    // Searches backwards because the system reuses descriptor numbers. If 3 is opened, closed and
    // opened again, a write to 3 belongs to the second open.
    for (int i = static_cast<int>(g_seq->fs.size()) - 1; i >= 0; --i)
        if (g_seq->fs[i].op == FS_OPEN && g_seq->fs[i].result == fd)
            return i;
    return -1;
}

// Needs a running recording. The meaning of a and b depends on op and has to agree with replay_fs:
// mode for access and mkdir, flags and mode for open, descriptor and length for write, descriptor
// for close. path holds the data in the case of a write.
void record_fs(int op, const char *path, int64_t a, int64_t b, int source, int64_t result)
{
    FsEvent e{};
    e.op = op;
    copy_text(e.path, path);
    e.num[0] = a;
    e.num[1] = b;
    e.source = source;
    e.result = result;
    g_seq->fs.push_back(e);
}

/* ---- cluster API ---- */

int api_source(const void *p)
{
    // Returns the index of the event that yielded p, -2 for the cached connection and -1 for null
    // or an unknown pointer. replay_api turns these numbers back into pointers.
    if (p == nullptr)
        return -1;
    // Newest first, since an address can be given out again after it was freed, and the latest
    // event to yield it is the one that counts.
    for (int i = static_cast<int>(g_seq->api.size()) - 1; i >= 0; --i)
        if (g_seq->api[i].produced == p)
            return i;
    // Checked after the events, so a pointer yielded during the recording takes precedence over
    // the cookie.
    if (g_cookie != 0 && p == reinterpret_cast<const void *>(g_cookie))
        return -2;
    return -1;
}

/* Filled only while recording, so that a plain forwarded call stays cheap. */
struct ApiRecord {
    // One event under construction. Its fields stay unset when rec is false, so the methods below
    // may be called only when recording.
    ApiEvent e;
    explicit ApiRecord(int op, bool rec = true)
    {
        if (!rec)
            return;
        memset(&e, 0, sizeof e);
        e.op = op;
        // 0 is a valid event index, so slots without a pointer need -1 to mean that there is no
        // source.
        for (int k = 0; k < MAX_ARGS; ++k)
            e.source[k] = -1;
    }
    // Slot k and its use in replay_api must agree. The flag keeps null apart from "", which look
    // the same after copy_text.
    ApiRecord &text(int k, const char *s)
    {
        e.text_null[k] = s == nullptr;
        copy_text(e.text[k], s);
        return *this;
    }
    ApiRecord &num(int k, int32_t v)
    {
        e.num[k] = v;
        return *this;
    }
    // The source is resolved before done() appends this event, so it refers to an earlier one and
    // replay has its value ready.
    ApiRecord &ptr(int k, const void *p)
    {
        e.ptr[k] = p;
        e.source[k] = api_source(p);
        return *this;
    }
    // Appends the event, to be called after the real function returned. produced is the pointer
    // that later events may refer to, or null if the call yields none.
    void done(const void *produced)
    {
        e.produced = produced;
        g_seq->api.push_back(e);
    }
};

/* One lookup per function: each lambda has a static of its own. */
#define REAL(fn) \
    ([] { \
        static const auto f = next<decltype(&::fn)>(#fn); \
        return f; \
    }())

} /* namespace */

void init()
{
    // Makes a repeated init() start over instead of adding the same segments again.
    g_standin_count = 0;
    dl_iterate_phdr(phdr_callback, nullptr);
    (void)fs_real();
}

// Counts by name. The map sorts the names, so the events access, open, write, close, access give
// "access 2, close 1, open 1, write 1".
std::string Sequence::fs_summary() const
{
    std::map<std::string, int> counts;
    for (const FsEvent &e : fs)
        ++counts[kFsNames[e.op]];
    std::string s;
    for (const auto &kv : counts)
        s += (s.empty() ? "" : ", ") + kv.first + " " + std::to_string(kv.second);
    return s.empty() ? "none" : s;
}

std::string Sequence::api_summary() const
{
    std::map<std::string, int> counts;
    for (const ApiEvent &e : api)
        ++counts[kApiNames[e.op]];
    std::string s;
    for (const auto &kv : counts)
        s += (s.empty() ? "" : ", ") + kv.first + " " + std::to_string(kv.second);
    return s.empty() ? "none" : s;
}

// seq must stay alive until stop(). Its earlier contents are dropped.
void start(Sequence *seq, uint64_t cookie)
{
    seq->fs.clear();
    seq->api.clear();
    // With this room set aside, the first 512 events of each kind are appended without the vector
    // growing in the middle of the measured call.
    seq->fs.reserve(MAX_EVENTS);
    seq->api.reserve(MAX_EVENTS);
    seq->cookie = cookie;
    g_cookie = cookie;
    // Set last, because from here on the interposed functions append to seq.
    g_seq = seq;
}

void stop() { g_seq = nullptr; }

void replay_fs(const Sequence &seq)
{
    /* Through the same interposed entry points as the recorded call, so that the layer this
     * program puts between the module and the system costs the floor what it costs the call. */
    int64_t results[MAX_EVENTS];
    const size_t n = seq.fs.size() < MAX_EVENTS ? seq.fs.size() : MAX_EVENTS;
    for (size_t i = 0; i < n; ++i) {
        const FsEvent &e = seq.fs[i];
        int fd = e.source >= 0 ? static_cast<int>(results[e.source]) : static_cast<int>(e.num[0]);
        struct stat st;
        switch (e.op) {
        case FS_ACCESS: results[i] = ::access(e.path, static_cast<int>(e.num[0])); break;
        case FS_OPEN:
            results[i] = ::open(e.path, static_cast<int>(e.num[0]), static_cast<mode_t>(e.num[1]));
            break;
        case FS_WRITE: results[i] = ::write(fd, e.path, static_cast<size_t>(e.num[1])); break;
        case FS_CLOSE: results[i] = ::close(fd); break;
        case FS_UNLINK: results[i] = ::unlink(e.path); break;
        case FS_STAT: results[i] = ::stat(e.path, &st); break;
        case FS_MKDIR: results[i] = ::mkdir(e.path, static_cast<mode_t>(e.num[0])); break;
        default: results[i] = -1;
        }
    }
}

void replay_api(const Sequence &seq, uint64_t cookie)
{
    /* Through this program's own API entry points, as the recorded call went. */
    const void *produced[MAX_EVENTS];
    const size_t n = seq.api.size() < MAX_EVENTS ? seq.api.size() : MAX_EVENTS;
    for (size_t i = 0; i < n; ++i) {
        const ApiEvent &e = seq.api[i];
        void *p[MAX_ARGS];
        const char *t[MAX_ARGS];
        for (int k = 0; k < MAX_ARGS; ++k) {
            int s = e.source[k];
            p[k] = const_cast<void *>(s >= 0    ? produced[s]
                                      : s == -2 ? reinterpret_cast<const void *>(cookie)
                                                : e.ptr[k]);
            t[k] = e.text_null[k] ? nullptr : e.text[k];
        }
        void *out = nullptr;
        switch (e.op) {
        case API_OPEN: out = HRXClusterOpen(t[0], e.num[0], t[1], t[2], e.num[1], p[0]); break;
        case API_OPEN_LOCAL: out = HRXClusterOpenLocal(e.num[0], nullptr); break;
        case API_CLOSE: HRXClusterClose(p[0], e.num[0]); break;
        case API_FILL_CNTL: {
            HRXCntlInfo list = p[0];
            const char *value = t[0];
            HRXFillCntlInfo(e.num[0], e.text_null[0] ? nullptr : &value, e.num[1], &list);
            out = list;
            break;
        }
        case API_FREE_CNTL: HRXFreeCntlInfo(p[0]); break;
        case API_GRP_ONLINE: HRXGrpOnline(p[0], t[0], t[1], e.num[0], nullptr); break;
        case API_GRP_OFFLINE: HRXGrpOffline(p[0], t[0], t[1], e.num[0], nullptr); break;
        case API_RES_GET_GRP: {
            char *group = nullptr;
            HRXResGetGrpName(p[0], t[0], &group, nullptr);
            out = group;
            break;
        }
        case API_GET_SERVER: {
            char *system = nullptr;
            HRXClusterGetServerName(p[0], &system, nullptr);
            out = system;
            break;
        }
        case API_GET_STATE: {
            HRXStateInfo *states = nullptr;
            HRXObjGetState(p[0], e.num[0], t[0], e.num[1], &states, nullptr);
            out = states;
            break;
        }
        case API_GET_ATTR: {
            HRXAttr attr = nullptr;
            HRXObjGetAttribute(p[0], e.num[0], t[0], t[1], e.num[1], &attr, nullptr);
            out = attr;
            break;
        }
        case API_SET_ATTR: HRXObjSetAttribute(p[0], e.num[0], t[0], p[1], nullptr); break;
        case API_FILL_STR: {
            HRXAttr attr = p[0];
            HRXAttrFillStr(t[0], e.num[0], e.num[1], t[1], &attr, nullptr);
            out = attr;
            break;
        }
        case API_ATTR_GET_STR: {
            char *text = nullptr;
            HRXAttrGetStr(p[0], e.num[0], e.num[1], &text, nullptr);
            out = text;
            break;
        }
        case API_ATTR_GET_INT: {
            int32_t *value = nullptr;
            HRXAttrGetInt(p[0], e.num[0], e.num[1], &value, nullptr);
            out = value;
            break;
        }
        case API_ATTR_IS_LOCAL: HRXAttrIsLocal(p[0], nullptr); break;
        case API_FREE_STR: {
            char *text = static_cast<char *>(p[0]);
            HRXFreeStr(&text);
            break;
        }
        case API_FREE_STATE: {
            HRXStateInfo *states = static_cast<HRXStateInfo *>(p[0]);
            HRXFreeStateInfo(&states);
            break;
        }
        case API_FREE_ATTR: {
            HRXAttr attr = p[0];
            HRXFreeAttr(&attr);
            break;
        }
        case API_LAST_ERROR: out = HRXApiGetLastError(); break;
        case API_FREE_ERROR: HRXFreeError(); break;
        default: break;
        }
        produced[i] = out;
    }
}

} /* namespace recorder */

/* ---- the interposed functions: forward, and record while a call is recorded ---- */

using namespace recorder;

#define RA __builtin_return_address(0)

extern "C" {

// Like the other file functions, it makes the real call first and records arguments and result
// afterwards. Those with C linkage and the usual signature take the place of the library's
// functions for the modules that resolve to them.
int access(const char *path, int mode)
{
    int r = fs_real().access_(path, mode);
    if (recording(RA))
        record_fs(FS_ACCESS, path, mode, 0, -1, r);
    return r;
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The third argument exists only when a file may be created, and reading it otherwise is
    // undefined. O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so the whole
    // pattern is compared; a test for nonzero would also accept a plain directory open.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int r = fs_real().open_(path, flags, mode);
    if (recording(RA))
        record_fs(FS_OPEN, path, flags, mode, -1, r);
    return r;
}

// The event keeps the start of the data and its limited length, so a write longer than TEXT_SIZE -
// 1 bytes is replayed shorter than it was.
ssize_t write(int fd, const void *buf, size_t n)
{
    ssize_t r = fs_real().write_(fd, buf, n);
    if (recording(RA)) {
        // Zero-filled and at most TEXT_SIZE - 1 bytes are copied in, so the text is terminated for
        // copy_text, which buf itself need not be.
        char bytes[TEXT_SIZE] = {};
        memcpy(bytes, buf, n < TEXT_SIZE - 1 ? n : TEXT_SIZE - 1);
        record_fs(FS_WRITE, bytes, fd, static_cast<int64_t>(n < TEXT_SIZE - 1 ? n : TEXT_SIZE - 1),
                  fd_source(fd), r);
    }
    return r;
}

// The link to the open lets a replay close the descriptor it opened itself. The null path is
// stored as an empty string.
int close(int fd)
{
    int source = recording(RA) ? fd_source(fd) : -1;
    int r = fs_real().close_(fd);
    if (recording(RA))
        record_fs(FS_CLOSE, nullptr, fd, 0, source, r);
    return r;
}

int unlink(const char *path)
{
    int r = fs_real().unlink_(path);
    if (recording(RA))
        record_fs(FS_UNLINK, path, 0, 0, -1, r);
    return r;
}

int stat(const char *path, struct stat *st)
{
    int r = fs_real().stat_(path, st);
    if (recording(RA))
        record_fs(FS_STAT, path, 0, 0, -1, r);
    return r;
}

int mkdir(const char *path, mode_t mode)
{
    int r = fs_real().mkdir_(path, mode);
    if (recording(RA))
        record_fs(FS_MKDIR, path, mode, 0, -1, r);
    return r;
}

HRXHandle HRXClusterOpen(const char *address, int32_t port, const char *user, const char *password,
                         int32_t timeout_ms, HRXCntlInfo cntl)
{
    bool rec = recording(RA);
    ApiRecord a(API_OPEN, rec);
    if (rec)
        a.text(0, address)
            .num(0, port)
            .text(1, user)
            .text(2, password)
            .num(1, timeout_ms)
            .ptr(0, cntl);
    HRXHandle h = REAL(HRXClusterOpen)(address, port, user, password, timeout_ms, cntl);
    if (rec)
        a.done(h);
    return h;
}

// No pointer argument has to be traced, so the record can be built after the call.
HRXHandle HRXClusterOpenLocal(int32_t timeout_ms, void *reserved)
{
    bool rec = recording(RA);
    HRXHandle h = REAL(HRXClusterOpenLocal)(timeout_ms, reserved);
    if (rec)
        ApiRecord(API_OPEN_LOCAL).num(0, timeout_ms).done(h);
    return h;
}

// The handle is looked up before the call, while it is still open. The event yields no pointer, so
// done() gets null.
int32_t HRXClusterClose(HRXHandle handle, int32_t flags)
{
    bool rec = recording(RA);
    ApiRecord a(API_CLOSE, rec);
    if (rec)
        a.ptr(0, handle).num(0, flags);
    int32_t r = REAL(HRXClusterClose)(handle, flags);
    if (rec)
        a.done(nullptr);
    return r;
}

int32_t HRXFillCntlInfo(int32_t code, void *values, int32_t count, HRXCntlInfo *list)
{
    bool rec = recording(RA);
    ApiRecord a(API_FILL_CNTL, rec);
    if (rec)
        a.num(0, code)
            .num(1, count)
            .text(0, values != nullptr ? *static_cast<const char *const *>(values) : nullptr)
            .ptr(0, list != nullptr ? *list : nullptr);
    int32_t r = REAL(HRXFillCntlInfo)(code, values, count, list);
    if (rec)
        a.done(list != nullptr ? *list : nullptr);
    return r;
}

void HRXFreeCntlInfo(HRXCntlInfo list)
{
    bool rec = recording(RA);
    ApiRecord a(API_FREE_CNTL, rec);
    if (rec)
        a.ptr(0, list);
    REAL(HRXFreeCntlInfo)(list);
    if (rec)
        a.done(nullptr);
}

// The return code is passed to the caller but is not part of the event; a replay repeats the
// request without comparing outcomes.
int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system, int32_t flags,
                     void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_GRP_ONLINE, rec);
    if (rec)
        a.ptr(0, handle).text(0, group).text(1, system).num(0, flags);
    int32_t r = REAL(HRXGrpOnline)(handle, group, system, flags, reserved);
    if (rec)
        a.done(nullptr);
    return r;
}

int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system, int32_t flags,
                      void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_GRP_OFFLINE, rec);
    if (rec)
        a.ptr(0, handle).text(0, group).text(1, system).num(0, flags);
    int32_t r = REAL(HRXGrpOffline)(handle, group, system, flags, reserved);
    if (rec)
        a.done(nullptr);
    return r;
}

// *group is read after the call, when the string has been stored. The HRXFreeStr that later gets
// this string finds its source through it.
int32_t HRXResGetGrpName(HRXHandle handle, const char *resource, char **group, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_RES_GET_GRP, rec);
    if (rec)
        a.ptr(0, handle).text(0, resource);
    int32_t r = REAL(HRXResGetGrpName)(handle, resource, group, reserved);
    if (rec)
        a.done(group != nullptr ? *group : nullptr);
    return r;
}

int32_t HRXClusterGetServerName(HRXHandle handle, char **system, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_GET_SERVER, rec);
    if (rec)
        a.ptr(0, handle);
    int32_t r = REAL(HRXClusterGetServerName)(handle, system, reserved);
    if (rec)
        a.done(system != nullptr ? *system : nullptr);
    return r;
}

// The state list is the yielded pointer, to which a later HRXFreeStateInfo is linked.
int32_t HRXObjGetState(HRXHandle handle, int32_t obj_type, const char *name, int32_t flags,
                       HRXStateInfo **states, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_GET_STATE, rec);
    if (rec)
        a.ptr(0, handle).num(0, obj_type).text(0, name).num(1, flags);
    int32_t r = REAL(HRXObjGetState)(handle, obj_type, name, flags, states, reserved);
    if (rec)
        a.done(states != nullptr ? *states : nullptr);
    return r;
}

int32_t HRXObjGetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                           const char *attr_name, int32_t flags, HRXAttr *attr, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_GET_ATTR, rec);
    if (rec)
        a.ptr(0, handle).num(0, obj_type).text(0, obj_name).text(1, attr_name).num(1, flags);
    int32_t r =
        REAL(HRXObjGetAttribute)(handle, obj_type, obj_name, attr_name, flags, attr, reserved);
    if (rec)
        a.done(attr != nullptr ? *attr : nullptr);
    return r;
}

// Two pointers are traced: the handle in slot 0 and the attribute in slot 1, so a replay sets the
// attribute it built itself.
int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name, HRXAttr attr,
                           void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_SET_ATTR, rec);
    if (rec)
        a.ptr(0, handle).num(0, obj_type).text(0, obj_name).ptr(1, attr);
    int32_t r = REAL(HRXObjSetAttribute)(handle, obj_type, obj_name, attr, reserved);
    if (rec)
        a.done(nullptr);
    return r;
}

int32_t HRXAttrFillStr(const char *attr_name, int32_t x, int32_t y, const char *value,
                       HRXAttr *attr, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_FILL_STR, rec);
    if (rec)
        a.text(0, attr_name)
            .num(0, x)
            .num(1, y)
            .text(1, value)
            .ptr(0, attr != nullptr ? *attr : nullptr);
    int32_t r = REAL(HRXAttrFillStr)(attr_name, x, y, value, attr, reserved);
    if (rec)
        a.done(attr != nullptr ? *attr : nullptr);
    return r;
}

int32_t HRXAttrGetStr(HRXAttr attr, int32_t x, int32_t y, char **text, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_ATTR_GET_STR, rec);
    if (rec)
        a.ptr(0, attr).num(0, x).num(1, y);
    int32_t r = REAL(HRXAttrGetStr)(attr, x, y, text, reserved);
    if (rec)
        a.done(text != nullptr ? *text : nullptr);
    return r;
}

// What is kept is the address the call stored in *value, not the integer found there.
int32_t HRXAttrGetInt(HRXAttr attr, int32_t x, int32_t y, int32_t **value, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_ATTR_GET_INT, rec);
    if (rec)
        a.ptr(0, attr).num(0, x).num(1, y);
    int32_t r = REAL(HRXAttrGetInt)(attr, x, y, value, reserved);
    if (rec)
        a.done(value != nullptr ? *value : nullptr);
    return r;
}

int32_t HRXAttrIsLocal(HRXAttr attr, void *reserved)
{
    bool rec = recording(RA);
    ApiRecord a(API_ATTR_IS_LOCAL, rec);
    if (rec)
        a.ptr(0, attr);
    int32_t r = REAL(HRXAttrIsLocal)(attr, reserved);
    if (rec)
        a.done(nullptr);
    return r;
}

// *text is read before the call because the function gets the address of the pointer and may
// change it. The two free functions below do the same.
void HRXFreeStr(char **text)
{
    bool rec = recording(RA);
    ApiRecord a(API_FREE_STR, rec);
    if (rec)
        a.ptr(0, text != nullptr ? *text : nullptr);
    REAL(HRXFreeStr)(text);
    if (rec)
        a.done(nullptr);
}

void HRXFreeStateInfo(HRXStateInfo **states)
{
    bool rec = recording(RA);
    ApiRecord a(API_FREE_STATE, rec);
    if (rec)
        a.ptr(0, states != nullptr ? *states : nullptr);
    REAL(HRXFreeStateInfo)(states);
    if (rec)
        a.done(nullptr);
}

void HRXFreeAttr(HRXAttr *attr)
{
    bool rec = recording(RA);
    ApiRecord a(API_FREE_ATTR, rec);
    if (rec)
        a.ptr(0, attr != nullptr ? *attr : nullptr);
    REAL(HRXFreeAttr)(attr);
    if (rec)
        a.done(nullptr);
}

// The error record is kept as the yielded pointer although HRXFreeError takes no argument that
// could refer to it.
HRXErrorRecord *HRXApiGetLastError(void)
{
    bool rec = recording(RA);
    HRXErrorRecord *r = REAL(HRXApiGetLastError)();
    if (rec)
        ApiRecord(API_LAST_ERROR).done(r);
    return r;
}

void HRXFreeError(void)
{
    bool rec = recording(RA);
    REAL(HRXFreeError)();
    if (rec)
        ApiRecord(API_FREE_ERROR).done(nullptr);
}

} /* extern "C" */
