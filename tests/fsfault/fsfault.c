/* Preloaded file-system fault injector for the agent's marker files: counts, and on request
 * fails, the file-system calls that the agent module makes on its marker directory
 * ($HRX_HOME/bin/Yondra, its files and the components above it below HRX_HOME). Calls from
 * any other object (the host, the C++ runtime) and on other paths pass through untouched.
 * Process-wide counters, no locks: the host drives the agent from one thread.
 *
 * Environment:
 *   FSFAULT_COUNTS=FILE        at exit, write "KIND COUNT" lines (test create write remove dir)
 *   FSFAULT_FAIL=KIND:N:ERRNO  fail the N-th op of KIND (or of any kind: "any") with ERRNO
 *                              (EIO, EACCES, ENOSPC, EROFS)
 *   FSFAULT_MODE=readonly      every create and remove fails with EROFS; tests pass through
 *   FSFAULT_MODE=nodir         every mkdir of the marker directory fails with EACCES
 *   FSFAULT_NOTE_FD=FD         write one "fsfault: ..." line to FD for each failed op, at the
 *                              moment it fails (so it lands in the host's timeline in order)
 *   FSFAULT_CALLER=NAME        file name of the object whose calls count (libyondra.so) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* K_ANY shares its value with K_KINDS, so it indexes the extra last slot of kind_names and counts.
   A new kind goes before K_KINDS, with its name at the same position in kind_names, because
   configure() turns a matching index straight into a kind. */
enum kind { K_TEST, K_CREATE, K_WRITE, K_REMOVE, K_DIR, K_KINDS, K_ANY = K_KINDS };
static const char *const kind_names[K_KINDS + 1] = {"test", "create", "write", "remove", "dir",
                                                    "any"};

/* S_FILE is anything beneath the marker directory. S_DIR is the directory itself or a component
   between HRX_HOME and it. S_NONE paths are neither counted nor failed. */
enum scope { S_NONE, S_FILE, S_DIR };
enum mode { M_NONE, M_READONLY, M_NODIR };

/* No entry may have the value 0: configure() takes a fail_errno of 0 as "name not found", and
   decide() returns 0 to let a call through. */
static const struct {
    const char *name;
    int value;
} errno_names[] = {{"EIO", EIO}, {"EACCES", EACCES}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS}};

/* Filled once by configure() and only read afterwards. Before that every field is zero, so caller
   is NULL and must not yet be compared. */
static struct {
    int ready;
    enum mode mode;
    int fail_kind; /* -1: no single fault */
    unsigned long fail_nth;
    int fail_errno;
    int note_fd;
    const char *caller;
} cfg;

/* The K_ANY slot holds the total over all kinds, which is what a fault of kind "any" is matched
   against. */
static unsigned long counts[K_KINDS + 1];

/* Descriptors the agent opened on marker files, so that only their writes count. */
enum { FD_SLOTS = 16, PATH_SIZE = 4096 };
/* A slot is free when fd is negative. Zeroed static storage would instead claim descriptor 0 in
   each slot, so configure() has to run before the table is searched. */
static struct {
    int fd;
    char path[PATH_SIZE];
} fds[FD_SLOTS];

#define REAL(name) real_##name
/* Defines a pointer to the real function and a loader that fills it on first use. RTLD_NEXT finds
   the definition after this preloaded object, so a wrapper does not find itself and recurse.
   Storing through a void ** avoids the object-to-function pointer cast that ISO C does not define. */
#define DECLARE_REAL(ret, name, ...)                                                           \
    static ret (*REAL(name))(__VA_ARGS__);                                                     \
    static void load_##name(void)                                                              \
    {                                                                                          \
        if (!REAL(name))                                                                       \
            *(void **)&REAL(name) = dlsym(RTLD_NEXT, #name);                                   \
        if (!REAL(name))                                                                       \
            abort();                                                                           \
    }

/* The 64 names and the __open_2 names are separate glibc symbols. Objects built for large files or
   with _FORTIFY_SOURCE call those in place of the plain ones, so each needs its own wrapper to be
   seen. */
DECLARE_REAL(int, stat, const char *, struct stat *)
DECLARE_REAL(int, stat64, const char *, struct stat64 *)
DECLARE_REAL(int, access, const char *, int)
DECLARE_REAL(int, open, const char *, int, ...)
DECLARE_REAL(int, open64, const char *, int, ...)
DECLARE_REAL(int, __open_2, const char *, int)
DECLARE_REAL(int, __open64_2, const char *, int)
DECLARE_REAL(int, unlink, const char *)
DECLARE_REAL(int, remove, const char *)
DECLARE_REAL(int, mkdir, const char *, mode_t)
DECLARE_REAL(ssize_t, write, int, const void *, size_t)
DECLARE_REAL(int, close, int)
DECLARE_REAL(FILE *, fopen, const char *, const char *)
DECLARE_REAL(FILE *, fopen64, const char *, const char *)

static void complain(const char *what)
{
    /* Uses the real write, so the message is neither counted nor failed. The _exit below skips
       destructors, which keeps write_counts from running when the complaint came from a bad
       setting or from write_counts itself. */
    load_write();
    REAL(write)(2, "fsfault: ", 9);
    REAL(write)(2, what, strlen(what));
    REAL(write)(2, "\n", 1);
    /* A run with a misread setting would test nothing: end it where the driver sees it. */
    _exit(97);
}

/* Reads the environment once per process; later changes to the FSFAULT_ settings read here have no
   effect. Cheap to call again, so each path that needs cfg or fds calls it first. */
static void configure(void)
{
    if (cfg.ready)
        return;
    /* Set before anything is read, so that a nested call returns at once instead of starting over. */
    cfg.ready = 1;
    /* 0 would mean K_TEST, so "no fault" needs a value outside the enum; for the same reason
       note_fd starts at -1, 0 being a valid descriptor. */
    cfg.fail_kind = -1;
    cfg.note_fd = -1;
    cfg.caller = getenv("FSFAULT_CALLER");
    if (!cfg.caller || !cfg.caller[0])
        cfg.caller = "libyondra.so";
    for (int i = 0; i < FD_SLOTS; ++i)
        fds[i].fd = -1;

    const char *mode = getenv("FSFAULT_MODE");
    if (mode && strcmp(mode, "readonly") == 0)
        cfg.mode = M_READONLY;
    else if (mode && strcmp(mode, "nodir") == 0)
        cfg.mode = M_NODIR;
    else if (mode && mode[0])
        complain("FSFAULT_MODE is neither readonly nor nodir");

    const char *note = getenv("FSFAULT_NOTE_FD");
    if (note && note[0])
        cfg.note_fd = atoi(note);

    const char *fail = getenv("FSFAULT_FAIL");
    if (fail && fail[0]) {
        char kind[16], name[16];
        unsigned long nth = 0;
        /* Width 15 leaves room for the terminating NUL in the 16-byte buffers. "create:2:ENOSPC"
           gives kind "create", nth 2 and name "ENOSPC". Ops are numbered from 1, so N of 0 could
           not match and is refused. */
        if (sscanf(fail, "%15[a-z]:%lu:%15[A-Z]", kind, &nth, name) != 3 || nth == 0) {
            complain("FSFAULT_FAIL is not KIND:N:ERRNO");
            return;
        }
        /* Runs up to and including K_ANY, so that "any" is accepted as well as the real kinds. */
        for (int k = 0; k <= K_ANY; ++k)
            if (strcmp(kind, kind_names[k]) == 0)
                cfg.fail_kind = k;
        for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
            if (strcmp(name, errno_names[i].name) == 0)
                cfg.fail_errno = errno_names[i].value;
        if (cfg.fail_kind < 0 || cfg.fail_errno == 0)
            complain("FSFAULT_FAIL names an unknown kind or errno");
        cfg.fail_nth = nth;
    }
}

/* Tells whether a return address lies in the configured object: dladdr maps it to the loaded file,
   and only the file name is compared, so the directory it was loaded from does not matter. An
   address that belongs to no known object counts as foreign. */
static int from_caller(const void *address)
{
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return 0;
    const char *base = strrchr(info.dli_fname, '/');
    return strcmp(base ? base + 1 : info.dli_fname, cfg.caller) == 0;
}

/* Where path lies relative to the marker directory. */
static enum scope scope_of(const char *path)
{
    /* Read on each call, unlike the settings in cfg, so the scope follows a host that sets
       HRX_HOME after start-up. */
    const char *home = getenv("HRX_HOME");
    if (!path || !home || !home[0])
        return S_NONE;
    char dir[PATH_SIZE];
    /* A result of sizeof dir or more means the text was cut; a cut directory could match wrong
       paths, so such a home puts everything out of scope. */
    int n = snprintf(dir, sizeof dir, "%s/bin/Yondra", home);
    if (n < 0 || (size_t)n >= sizeof dir)
        return S_NONE;
    /* Trailing slashes are dropped so that "bin/Yondra/" is still the directory and not a file in
       it; a lone "/" keeps its one character. */
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/')
        --len;
    /* The comparison is textual; links and ".." are not resolved. With HRX_HOME=/h the directory
       is /h/bin/Yondra, 13 characters: /h/bin/Yondra/a is S_FILE, /h/bin is S_DIR since dir[6] is
       a slash, /h itself is S_NONE, and so is /h/bin/Yondra2, whose character 13 is not a slash. */
    size_t dlen = (size_t)n;
    if (len == dlen && strncmp(path, dir, dlen) == 0)
        return S_DIR;
    if (len > dlen && strncmp(path, dir, dlen) == 0 && path[dlen] == '/')
        return S_FILE;
    /* A component on the way down from HRX_HOME, as a mkdir -p makes it. */
    if (len > strlen(home) && len < dlen && strncmp(path, dir, len) == 0 && dir[len] == '/')
        return S_DIR;
    return S_NONE;
}

/* Reports one failed op on note_fd in a single write. The number after # is the op's count within
   its kind, already including this op. The home prefix is replaced by the literal $HRX_HOME, so
   the text does not vary with the directory a run uses. */
static void note(enum kind k, const char *op, const char *path, int err)
{
    if (cfg.note_fd < 0)
        return;
    const char *home = getenv("HRX_HOME");
    size_t hlen = home ? strlen(home) : 0;
    char line[PATH_SIZE + 128];
    int n;
    if (hlen && strncmp(path, home, hlen) == 0)
        n = snprintf(line, sizeof line, "fsfault: %s %s #%lu $HRX_HOME%s %s\n", kind_names[k], op,
                     counts[k], path + hlen, strerror(err));
    else
        n = snprintf(line, sizeof line, "fsfault: %s %s #%lu %s %s\n", kind_names[k], op,
                     counts[k], path, strerror(err));
    /* snprintf returns the length the full text would have had, so it is capped at what the buffer
       holds without its NUL. */
    if (n > 0) {
        load_write();
        REAL(write)(cfg.note_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
}

/* Counts one marker op and returns the errno it must fail with, 0 to let it through. */
static int decide(enum kind k, const char *op, const char *path, const void *caller)
{
    /* Must come before from_caller(), which compares with cfg.caller. */
    configure();
    if (!from_caller(caller))
        return 0;
    /* Counted before the fault is chosen, so N starts at 1 and a failed op is part of the counts
       too. */
    ++counts[k];
    ++counts[K_ANY];
    int err = 0;
    if (cfg.mode == M_READONLY && (k == K_CREATE || k == K_REMOVE))
        err = EROFS;
    /* K_DIR also covers stat, access and open on the directory, so the op's name is what singles
       out mkdir. */
    if (cfg.mode == M_NODIR && strcmp(op, "mkdir") == 0)
        err = EACCES;
    /* A kind's count stays at N while ops of other kinds go by: with create:2 it is still 2 during
       the following writes, and the second condition keeps those from failing. For "any" the total
       grows with each op, so it matches once. This errno replaces one chosen by the mode above. */
    if (cfg.fail_kind >= 0 && counts[cfg.fail_kind] == cfg.fail_nth &&
        (cfg.fail_kind == K_ANY || cfg.fail_kind == (int)k))
        err = cfg.fail_errno;
    if (err)
        note(k, op, path, err);
    return err;
}

static enum kind test_or_dir(enum scope s) { return s == S_DIR ? K_DIR : K_TEST; }

/* Takes the first free slot. With all 16 in use the descriptor is not recorded, and writes to it
   pass through uncounted. */
static void remember_fd(int fd, const char *path)
{
    for (int i = 0; i < FD_SLOTS; ++i) {
        if (fds[i].fd < 0) {
            fds[i].fd = fd;
            snprintf(fds[i].path, sizeof fds[i].path, "%s", path);
            return;
        }
    }
}

/* Negative descriptors are turned away first, because free slots hold -1 and would match a write
   to descriptor -1. */
static const char *marker_fd_path(int fd)
{
    if (fd < 0)
        return NULL;
    for (int i = 0; i < FD_SLOTS; ++i)
        if (fds[i].fd == fd)
            return fds[i].path;
    return NULL;
}

static void forget_fd(int fd)
{
    for (int i = 0; i < FD_SLOTS; ++i)
        if (fds[i].fd == fd)
            fds[i].fd = -1;
}

/* The open family: O_CREAT makes it a create, anything else a test. */
static int before_open(const char *path, int flags, const void *caller)
{
    configure();
    enum scope s = scope_of(path);
    if (s == S_NONE)
        return 0;
    enum kind k = s == S_DIR ? K_DIR : (flags & O_CREAT) ? K_CREATE : K_TEST;
    return decide(k, "open", path, caller);
}

/* Records a descriptor only when the open succeeded, on a marker file, from the watched object.
   The fd test comes first, so after a failed open nothing else runs that could disturb errno. */
static int after_open(int fd, const char *path, const void *caller)
{
    if (fd >= 0 && scope_of(path) == S_FILE && from_caller(caller))
        remember_fd(fd, path);
    return fd;
}

/* Returns from the function that uses it; the do/while makes it a single statement, so it can
   stand unbraced under an if. */
#define FAIL_WITH(err, value)                                                                  \
    do {                                                                                       \
        errno = (err);                                                                         \
        return (value);                                                                        \
    } while (0)

int stat(const char *path, struct stat *buf)
{
    /* Has to be taken in the wrapper itself: inside a helper the return address would point into
       this object, and from_caller() would reject each call. The other wrappers do the same. */
    const void *caller = __builtin_return_address(0);
    load_stat();
    enum scope s = scope_of(path);
    int err = s == S_NONE ? 0 : decide(test_or_dir(s), "stat", path, caller);
    if (err)
        FAIL_WITH(err, -1);
    return REAL(stat)(path, buf);
}

int stat64(const char *path, struct stat64 *buf)
{
    const void *caller = __builtin_return_address(0);
    load_stat64();
    enum scope s = scope_of(path);
    int err = s == S_NONE ? 0 : decide(test_or_dir(s), "stat", path, caller);
    if (err)
        FAIL_WITH(err, -1);
    return REAL(stat64)(path, buf);
}

int access(const char *path, int how)
{
    const void *caller = __builtin_return_address(0);
    load_access();
    enum scope s = scope_of(path);
    int err = s == S_NONE ? 0 : decide(test_or_dir(s), "access", path, caller);
    if (err)
        FAIL_WITH(err, -1);
    return REAL(access)(path, how);
}

/* The mode argument exists only with O_CREAT or O_TMPFILE; reading it otherwise is undefined.
   O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared and a plain directory open
   does not qualify. */
static mode_t open_mode(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...)
{
    const void *caller = __builtin_return_address(0);
    load_open();
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = before_open(path, flags, caller);
    if (err)
        FAIL_WITH(err, -1);
    /* Without a creating flag mode is 0 here, and the real open ignores it. */
    return after_open(REAL(open)(path, flags, mode), path, caller);
}

int open64(const char *path, int flags, ...)
{
    const void *caller = __builtin_return_address(0);
    load_open64();
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    int err = before_open(path, flags, caller);
    if (err)
        FAIL_WITH(err, -1);
    return after_open(REAL(open64)(path, flags, mode), path, caller);
}

/* The checked form glibc calls for an open without a mode, so there is no variadic part to read. */
int __open_2(const char *path, int flags)
{
    const void *caller = __builtin_return_address(0);
    load___open_2();
    int err = before_open(path, flags, caller);
    if (err)
        FAIL_WITH(err, -1);
    return after_open(REAL(__open_2)(path, flags), path, caller);
}

int __open64_2(const char *path, int flags)
{
    const void *caller = __builtin_return_address(0);
    load___open64_2();
    int err = before_open(path, flags, caller);
    if (err)
        FAIL_WITH(err, -1);
    return after_open(REAL(__open64_2)(path, flags), path, caller);
}

int unlink(const char *path)
{
    const void *caller = __builtin_return_address(0);
    load_unlink();
    int err = scope_of(path) == S_FILE ? decide(K_REMOVE, "unlink", path, caller) : 0;
    if (err)
        FAIL_WITH(err, -1);
    return REAL(unlink)(path);
}

/* Any path in scope counts as a dir op, even one beneath the marker directory, whereas unlink and
   remove count only files. */
int mkdir(const char *path, mode_t mode)
{
    const void *caller = __builtin_return_address(0);
    load_mkdir();
    int err = scope_of(path) == S_NONE ? 0 : decide(K_DIR, "mkdir", path, caller);
    if (err)
        FAIL_WITH(err, -1);
    return REAL(mkdir)(path, mode);
}

ssize_t write(int fd, const void *data, size_t size)
{
    const void *caller = __builtin_return_address(0);
    load_write();
    configure();
    /* A write carries no path, so the table filled by after_open() decides whether it concerns a
       marker. An injected failure returns before the real write, so no byte reaches the file. */
    const char *path = marker_fd_path(fd);
    int err = path ? decide(K_WRITE, "write", path, caller) : 0;
    if (err)
        FAIL_WITH(err, -1);
    return REAL(write)(fd, data, size);
}

int close(int fd)
{
    load_close();
    configure();
    /* Forgotten before the real close: once closed, the number can be handed out for another file,
       whose writes would then be taken for marker writes. */
    forget_fd(fd);
    return REAL(close)(fd);
}

/* The stdio forms, for an agent that opens markers through the C library's streams: reading
 * is a test, appending or writing a create, remove() a remove. */
static int before_fopen(const char *path, const char *how, const void *caller)
{
    configure();
    enum scope s = scope_of(path);
    if (s == S_NONE || !how)
        return 0;
    /* "r" and "rb" are tests; "w", "a" and also "r+" are creates, as they can write. Only the
       opening is counted, since the stream's descriptor is not entered in fds. */
    enum kind k = s == S_DIR ? K_DIR : (how[0] == 'r' && !strchr(how, '+')) ? K_TEST : K_CREATE;
    return decide(k, "fopen", path, caller);
}

FILE *fopen(const char *path, const char *how)
{
    const void *caller = __builtin_return_address(0);
    load_fopen();
    int err = before_fopen(path, how, caller);
    if (err)
        FAIL_WITH(err, NULL);
    return REAL(fopen)(path, how);
}

FILE *fopen64(const char *path, const char *how)
{
    const void *caller = __builtin_return_address(0);
    load_fopen64();
    int err = before_fopen(path, how, caller);
    if (err)
        FAIL_WITH(err, NULL);
    return REAL(fopen64)(path, how);
}

int remove(const char *path)
{
    const void *caller = __builtin_return_address(0);
    load_remove();
    int err = scope_of(path) == S_FILE ? decide(K_REMOVE, "remove", path, caller) : 0;
    if (err)
        FAIL_WITH(err, -1);
    return REAL(remove)(path);
}

__attribute__((destructor)) static void write_counts(void)
{
    /* Checks the settings even in a process that made no marker op, so a misspelt one still ends
       the run with complain(). */
    configure();
    const char *file = getenv("FSFAULT_COUNTS");
    if (!file || !file[0])
        return;
    char text[256];
    int n = snprintf(text, sizeof text, "test %lu\ncreate %lu\nwrite %lu\nremove %lu\ndir %lu\n",
                     counts[K_TEST], counts[K_CREATE], counts[K_WRITE], counts[K_REMOVE],
                     counts[K_DIR]);
    /* The real functions are used throughout, so writing the report does not alter the counts or
       meet an injected fault. */
    load_open();
    load_write();
    load_close();
    int fd = REAL(open)(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    /* A short write counts as failure too. complain() does not return, so the process then ends
       with its status instead of the host's. */
    if (fd < 0 || n <= 0 || REAL(write)(fd, text, (size_t)n) != n)
        complain("cannot write the counts file");
    if (fd >= 0)
        REAL(close)(fd);
}
