/* yondra-cib-proxy: the session holder of one remote CIB for the cluster API on this node,
 * per (address, port, user, password), or (--cluster local) of this node's own CIB, whose
 * reads it answers from one copy that it reads again whenever the CIB's version moved on. It signs
 * on once (speaking the remote CIB's protocol itself, cib_session.h), keeps a mirror of the remote
 * CIB: read in full, and read again after a change notification that takes the CIB past it; and
 * answers the library's processes over a Unix socket in /run/yondra: group states, resource
 * attributes and the DC's name from the mirror while it is fresh, writes over the same session.
 * A peer that misbehaves costs this process at most, never the library's. Single-threaded, one
 * poll loop. */
#include <algorithm>
#include <cerrno>
#include <crm/cib.h>
#include <crm/common/results.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <libxml/tree.h>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "cib_session.h"
#include "cib_wire.h"
#include "pcmk_state.h"
#include "pcmk_xml.h"

namespace {

namespace wire = pcmkapi::wire;
namespace remote = pcmkapi::remote;
using remote::Link;

constexpr int64_t kFreshMs = 2000;    /* a mirror is fresh while heard from within this */
constexpr int64_t kTickMs = 250;      /* heartbeat and housekeeping */
constexpr int64_t kClientIoMs = 1000; /* a request comes whole, at once */
constexpr int64_t kReplyIoMs = 5000;
constexpr int64_t kRefillMs = 5000; /* a full query after a change */
constexpr int64_t kDispatchMs = 50; /* what the loop gives the remote's messages at a time */
constexpr unsigned kWatchdogS = 120;
constexpr size_t kMaxClients = 256;

struct Client {
    int fd;
    bool authed;
};

struct Session {
    bool local = false; /* this node's CIB over IPC; no sign-on, no heartbeat */
    std::string address, port, user;
    unsigned char key[32]; /* random, in memory only */
    unsigned char mac[32]; /* of the password under key: the clear one is never kept */
    bool has_key = false;
    remote::Session link;       /* of a remote CIB: live while link.up */
    cib_t *cib = nullptr;       /* of this node's CIB */
    xmlDocPtr mirror = nullptr; /* the remote CIB as last read; null: to be read in full */
    std::unique_ptr<pcmkapi::Snapshot> copy;                    /* this node's CIB as last read */
    std::map<std::string, std::pair<int, std::string>> answers; /* for this mirror or copy */
    Link failure; /* of the last session, when none is live */
    int64_t failed_ms = -1;
};

Session g_s;

bool live() { return g_s.local ? g_s.cib != nullptr : g_s.link.up; }

int64_t deadline_in(int64_t ms) { return wire::now_ms() + ms; }

void forget_mirror()
{
    if (g_s.mirror)
        xmlFreeDoc(g_s.mirror);
    g_s.mirror = nullptr;
    g_s.copy.reset();
    g_s.answers.clear();
}

void session_failed(const Link &why)
{
    remote::close(g_s.link);
    forget_mirror();
    g_s.failure = why;
    g_s.failed_ms = wire::now_ms();
}

/* After a request: a link failure that ended the session is kept as its failure; a timeout
 * leaves it to the heartbeat. */
Link settle(const Link &l)
{
    if (l.err && !g_s.link.up)
        session_failed(l);
    return l;
}

Link fill(int64_t ms)
{
    int rc = pcmk_ok;
    xmlDocPtr cib = nullptr;
    Link l = settle(remote::query(g_s.link, deadline_in(ms), &rc, &cib));
    if (l.err)
        return l;
    if (rc != pcmk_ok || !cib)
        return Link{EPROTO, "a failed query of the whole CIB"};
    forget_mirror();
    g_s.mirror = cib;
    return Link{};
}

/* A copy of `top` in a document of its own, for Pacemaker's unpacking to add to. */
xmlNode *copy_of(const xmlNode *top)
{
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    xmlNode *copy = doc ? xmlDocCopyNode(const_cast<xmlNode *>(top), doc, 1) : nullptr;
    if (!copy) {
        if (doc)
            xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, copy);
    return copy;
}

/* This node's CIB over IPC; its own code when it cannot be reached. */
int local_signon(int64_t ms)
{
    cib_t *cib = cib_native_new();
    if (!cib)
        return -ENOMEM;
    cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    int rc = cib->cmds->signon(cib, "yondra", cib_command);
    if (rc != pcmk_ok) {
        cib_delete(cib);
        return rc;
    }
    g_s.cib = cib;
    return pcmk_ok;
}

void local_failed()
{
    if (g_s.cib) {
        g_s.cib->cmds->signoff(g_s.cib);
        cib_delete(g_s.cib);
    }
    g_s.cib = nullptr;
    forget_mirror();
    g_s.failed_ms = wire::now_ms();
}

/* The local copy made current: kept while the CIB's version (from its top element alone, a
 * small answer) is the copy's, read again in full otherwise. pcmk_ok or the CIB's own code.
 * libcib's trees are owned by Snapshots, which free them as Pacemaker wants. */
int local_current(int64_t ms)
{
    if (!g_s.cib) {
        int rc = local_signon(ms);
        if (rc != pcmk_ok)
            return rc;
    }
    g_s.cib->call_timeout = static_cast<int>((ms + 999) / 1000);
    xmlNode *top = nullptr;
    int rc = g_s.cib->cmds->query(g_s.cib, nullptr, &top,
                                  cib_sync_call | cib_scope_local | cib_no_children);
    pcmkapi::Snapshot top_owner(top);
    if (rc == pcmk_ok && top && g_s.copy) {
        int now[3], have[3];
        remote::version_of(top, now);
        remote::version_of(g_s.copy->xml(), have);
        if (remote::compare_versions(now, have) == 0)
            return pcmk_ok;
    }
    xmlNode *whole = nullptr;
    if (rc == pcmk_ok)
        rc = g_s.cib->cmds->query(g_s.cib, nullptr, &whole, cib_sync_call | cib_scope_local);
    auto copy = std::make_unique<pcmkapi::Snapshot>(whole);
    if (rc != pcmk_ok || !whole) {
        local_failed();
        return rc != pcmk_ok ? rc : -ENODATA;
    }
    forget_mirror();
    g_s.copy = std::move(copy);
    return pcmk_ok;
}

bool reply(int fd, uint32_t kind, int rc, wire::Detail detail, const std::string &payload)
{
    wire::Header h{kind, rc, detail, static_cast<uint32_t>(payload.size())};
    int64_t until = wire::now_ms() + kReplyIoMs;
    return wire::write_all(fd, &h, sizeof h, until) == 0 &&
           wire::write_all(fd, payload.data(), payload.size(), until) == 0;
}

bool reply_link(int fd, uint32_t kind, const Link &l)
{
    return reply(fd, kind, -l.err, wire::kLink, l.detail);
}

/* The remote cluster has been silent for longer than a mirror stays fresh. */
bool silent(Link *why)
{
    int64_t age = wire::now_ms() - g_s.link.heard_ms;
    if (age <= kFreshMs)
        return false;
    *why = Link{ETIMEDOUT, "for " + std::to_string(age)};
    return true;
}

std::vector<std::string> fields(const std::string &payload, size_t n)
{
    std::vector<std::string> out;
    out.reserve(n); /* no moves that would leave a copy of the password behind */
    size_t at = 0;
    while (out.size() < n) {
        size_t end = payload.find('\0', at);
        if (end == std::string::npos)
            return {};
        out.emplace_back(payload, at, end - at);
        at = end + 1;
    }
    return out;
}

void wipe(std::string &s) { explicit_bzero(&s[0], s.size()); }

bool handle_signon(Client &c, std::string &payload, int64_t ms)
{
    if (g_s.local) { /* no credentials: a client learns whether the CIB can be reached */
        if (!payload.empty())
            return false;
        int rc = g_s.cib ? pcmk_ok : local_signon(ms);
        c.authed = rc == pcmk_ok;
        return reply(c.fd, wire::kSignon, rc, wire::kCluster, "");
    }
    /* address \0 port \0 user \0 password \0 */
    std::vector<std::string> f = fields(payload, 4);
    wipe(payload);
    if (f.size() != 4)
        return false;
    unsigned char mac[32];
    if (!g_s.has_key) {
        gnutls_rnd(GNUTLS_RND_KEY, g_s.key, sizeof g_s.key);
        gnutls_hmac_fast(GNUTLS_MAC_SHA256, g_s.key, sizeof g_s.key, f[3].data(), f[3].size(),
                         g_s.mac);
        g_s.address = f[0];
        g_s.port = f[1];
        g_s.user = f[2];
        g_s.has_key = true;
    }
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, g_s.key, sizeof g_s.key, f[3].data(), f[3].size(), mac);
    bool same = gnutls_memcmp(mac, g_s.mac, sizeof mac) == 0 && f[0] == g_s.address &&
                f[1] == g_s.port && f[2] == g_s.user;
    if (!same) {
        wipe(f[3]);
        reply(c.fd, wire::kSignon, -EKEYREJECTED, wire::kCluster, "");
        return false;
    }
    Link why;
    if (g_s.link.up) {
        silent(&why);
    } else {
        why = remote::signon(g_s.link, f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(),
                             deadline_in(ms));
        if (why.err) {
            g_s.failure = why;
            g_s.failed_ms = wire::now_ms();
        }
    }
    wipe(f[3]);
    if (why.err)
        return reply_link(c.fd, wire::kSignon, why);
    c.authed = true;
    return reply(c.fd, wire::kSignon, 0, wire::kCluster, "");
}

std::string flag(bool b) { return b ? "1" : "0"; }

/* The answer to a read from the mirror (or this node's copy), computed once per request and
 * mirror. Pacemaker's unpacking may add to what it reads: it works on a copy, which a Snapshot
 * owns (and frees as Pacemaker wants a tree it may have added to freed). */
std::pair<int, std::string> answer(uint32_t kind, const std::string &payload)
{
    std::string key = std::to_string(kind) + ":" + payload;
    auto it = g_s.answers.find(key);
    if (it != g_s.answers.end())
        return it->second;
    std::pair<int, std::string> a{0, ""};
    if (kind == wire::kQuery) {
        a.second = remote::serialise(xmlDocGetRootElement(g_s.mirror));
        return a; /* not kept: the copy would double the mirror */
    }
    pcmkapi::Snapshot owner(
        copy_of(g_s.local ? g_s.copy->xml() : xmlDocGetRootElement(g_s.mirror)));
    xmlNode *copy = owner.xml();
    if (!copy)
        return {-ENOMEM, ""};
    if (kind == wire::kDc) {
        a.second = pcmkapi::dc_name(copy);
    } else if (kind == wire::kState) {
        std::vector<std::string> f = fields(payload, 1);
        pcmkapi::GroupInfo g;
        if (!f.empty())
            g = pcmkapi::group_state(copy, f[0], pcmkapi::read_intent);
        std::string out = flag(g.found) + '\0' + flag(g.cloned) + '\0' + g.clone_id + '\0';
        for (const pcmkapi::NodeState &n : g.nodes)
            out += n.node + '\0' + std::to_string(n.state) + '\0';
        a.second = out;
    } else if (kind == wire::kResource && g_s.local) {
        /* resource \0 attribute \0 node \0: evaluated for the caller's node */
        std::vector<std::string> f = fields(payload, 3);
        if (f.size() != 3) {
            a.first = -EINVAL;
        } else {
            pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(copy, f[0], f[1], f[2]);
            a.second = flag(r.found) + '\0' + r.group + '\0' + flag(r.has) + '\0' + r.value + '\0' +
                       flag(r.localized) + '\0';
        }
    } else if (kind == wire::kResource) {
        /* resource \0 attribute \0; an attribute is evaluated for the DC */
        std::vector<std::string> f = fields(payload, 2);
        std::string node = f.size() == 2 && !f[1].empty() ? pcmkapi::dc_name(copy) : "";
        if (f.size() != 2) {
            a.first = -EINVAL;
        } else if (!f[1].empty() && node.empty()) {
            a.first = -EAGAIN;
        } else {
            pcmkapi::ResourceInfo r = pcmkapi::resource_attribute(copy, f[0], f[1], node);
            a.second = flag(r.found) + '\0' + r.group + '\0' + flag(r.has) + '\0' + r.value + '\0' +
                       flag(r.localized) + '\0';
        }
    }
    g_s.answers[key] = a;
    return a;
}

bool handle_read(Client &c, uint32_t kind, const std::string &payload, int64_t ms)
{
    Link why;
    if (g_s.local) {
        if (kind != wire::kState && kind != wire::kResource)
            return false; /* the library reads the rest itself */
        int rc = local_current(ms);
        if (rc != pcmk_ok)
            return reply(c.fd, kind, rc, wire::kCluster, "");
        std::pair<int, std::string> a = answer(kind, payload);
        if (a.second.size() > wire::kMaxCib)
            return reply(c.fd, kind, -EMSGSIZE, wire::kCluster, "");
        return reply(c.fd, kind, a.first, wire::kCluster, a.second);
    }
    if (!g_s.link.up)
        return reply_link(c.fd, kind, g_s.failure.err ? g_s.failure : Link{ENOTCONN, ""});
    if (g_s.mirror && silent(&why))
        return reply_link(c.fd, kind, why);
    if (!g_s.mirror) {
        why = fill(ms);
        if (why.err)
            return reply_link(c.fd, kind, why);
    }
    std::pair<int, std::string> a = answer(kind, payload);
    if (a.second.size() > wire::kMaxCib)
        return reply_link(c.fd, kind,
                          Link{EPROTO, "a configuration larger than the helper "
                                       "passes on"});
    return reply(c.fd, kind, a.first, wire::kCluster, a.second);
}

bool handle_write(Client &c, const std::string &payload, int64_t ms)
{
    /* op byte, section \0, XML text */
    size_t end = payload.find('\0', 1);
    if (payload.empty() || end == std::string::npos)
        return false;
    if (!g_s.link.up)
        return reply_link(c.fd, wire::kWrite, g_s.failure.err ? g_s.failure : Link{ENOTCONN, ""});
    std::string section = payload.substr(1, end - 1);
    const char op = payload[0];
    if (op != 'm' && op != 'c' && op != 'r')
        return false;
    xmlDocPtr data = remote::parse(payload.data() + end + 1, payload.size() - end - 1);
    if (!data || !xmlDocGetRootElement(data)) {
        if (data)
            xmlFreeDoc(data);
        return reply(c.fd, wire::kWrite, -EINVAL, wire::kCluster, "");
    }
    int64_t until = wire::now_ms() + ms;
    int rc = pcmk_ok;
    Link link =
        settle(remote::write(g_s.link, op, section, xmlDocGetRootElement(data), until, &rc));
    xmlFreeDoc(data);
    if (link.err)
        return reply_link(c.fd, wire::kWrite, link);
    /* A read after a write reflects it: the mirror is read again in full, now or at the next
     * read. */
    forget_mirror();
    if (rc == pcmk_ok && until - wire::now_ms() > 0)
        fill(until - wire::now_ms());
    return reply(c.fd, wire::kWrite, rc, wire::kCluster, "");
}

/* One request of a client; false ends the client. */
bool serve(Client &c)
{
    wire::Header h;
    int64_t until = wire::now_ms() + kClientIoMs;
    if (wire::read_all(c.fd, &h, sizeof h, until) != 0 || h.len > wire::kMaxRequest)
        return false;
    std::string payload(h.len, '\0');
    if (h.len && wire::read_all(c.fd, &payload[0], h.len, until) != 0)
        return false;
    int64_t ms = h.arg;
    if (h.kind == wire::kSignon)
        return handle_signon(c, payload, ms);
    if (!c.authed)
        return false;
    switch (h.kind) {
    case wire::kQuery:
    case wire::kState:
    case wire::kResource:
    case wire::kDc: return handle_read(c, h.kind, payload, ms);
    case wire::kWrite: return !g_s.local && handle_write(c, payload, ms);
    default: return false;
    }
}

/* Change notifications, heartbeats' answers and late replies. A change past the mirror's
 * version drops it; the heartbeat reads it again, once for however many changes came. */
void dispatch()
{
    int have[3];
    if (g_s.mirror)
        remote::version_of(xmlDocGetRootElement(g_s.mirror), have);
    remote::Changes changes;
    Link why = remote::dispatch(g_s.link, g_s.mirror ? have : nullptr, wire::now_ms() + kDispatchMs,
                                &changes);
    if (why.err) {
        session_failed(why);
        return;
    }
    if (changes.changed)
        forget_mirror();
}

/* A cheap request when nothing came for a while, so that silence shows within kFreshMs; sent
 * on the callback channel without waiting (its answer counts as heard). A mirror dropped by
 * a change is read again here rather than at the next read. */
void heartbeat()
{
    if (g_s.local || !g_s.link.up)
        return;
    Link why = remote::heartbeat(g_s.link, kFreshMs / 2);
    if (why.err) {
        session_failed(why);
        return;
    }
    if (!g_s.mirror && wire::now_ms() - g_s.link.heard_ms <= kFreshMs)
        fill(kRefillMs);
}

bool uid_is_root(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

bool same_file(const char *path, ino_t ino)
{
    struct stat st;
    return lstat(path, &st) == 0 && st.st_ino == ino;
}

/* Ends: the socket goes, and with the last socket of its name the start lock's file, under that
 * lock (an opener that took the lock on a file no longer there takes it again). */
[[noreturn]] void leave(const char *path, ino_t ino)
{
    std::string name(path);
    name.resize(name.rfind('-')); /* NAME-SLOT.sock */
    const std::string lock_path = name + ".lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool locked = false;
    for (int i = 0; lock >= 0 && i < 100 && !(locked = flock(lock, LOCK_EX | LOCK_NB) == 0); ++i)
        usleep(1000);
    if (same_file(path, ino))
        unlink(path);
    bool last = true;
    for (int slot = 0; slot < wire::kSlots && last; ++slot) {
        struct stat st;
        last = lstat((name + "-" + std::to_string(slot) + ".sock").c_str(), &st) != 0;
    }
    if (locked && last)
        unlink(lock_path.c_str());
    _exit(0);
}

[[noreturn]] void run(int listener, const char *path, ino_t ino, int64_t idle_ms)
{
    std::vector<Client> clients;
    int64_t last_client = wire::now_ms();
    for (;;) {
        alarm(kWatchdogS); /* a holder stuck anywhere ends; the next open starts another */
        std::vector<pollfd> fds;
        fds.push_back(pollfd{listener, POLLIN, 0});
        const bool up = !g_s.local && g_s.link.up;
        fds.push_back(pollfd{up ? g_s.link.command.fd : -1, POLLIN, 0});
        fds.push_back(pollfd{up ? g_s.link.callback.fd : -1, POLLIN, 0});
        for (const Client &c : clients)
            fds.push_back(pollfd{c.fd, POLLIN, 0});
        /* Records GnuTLS read ahead wake no poll. */
        bool pending = up && remote::pending(g_s.link);
        ::poll(fds.data(), fds.size(), pending ? 0 : static_cast<int>(kTickMs));
        if (up && (fds[1].revents || fds[2].revents || pending))
            dispatch();
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!fds[i + 3].revents)
                continue;
            if (!serve(clients[i])) {
                close(clients[i].fd);
                clients[i].fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [](const Client &c) { return c.fd < 0; }),
                      clients.end());
        if (fds[0].revents) {
            int fd;
            while ((fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                if (!uid_is_root(fd) || clients.size() >= kMaxClients)
                    close(fd);
                else
                    clients.push_back(Client{fd, false});
            }
        }
        heartbeat();
        int64_t now = wire::now_ms();
        if (!clients.empty())
            last_client = now;
        bool idle = clients.empty() && now - last_client >= idle_ms;
        bool nothing_kept = clients.empty() && !live() &&
                            (g_s.failed_ms < 0 || now - g_s.failed_ms >= kFreshMs) &&
                            now - last_client >= kFreshMs;
        if (idle || nothing_kept || !same_file(path, ino))
            leave(path, ino);
    }
}

} /* namespace */

int main(int argc, char **argv)
{
    /* No core and no ptrace: this process holds a clear password while it signs on. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    const char *path = nullptr;
    unsigned long long memory = 0, idle_s = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        char *end = nullptr;
        if (std::strcmp(argv[i], "--serve") == 0)
            path = argv[i + 1];
        else if (std::strcmp(argv[i], "--memory") == 0)
            memory = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--idle") == 0)
            idle_s = std::strtoull(argv[i + 1], &end, 10);
        else if (std::strcmp(argv[i], "--cluster") == 0 &&
                 (std::strcmp(argv[i + 1], "local") == 0 ||
                  std::strcmp(argv[i + 1], "remote") == 0))
            g_s.local = std::strcmp(argv[i + 1], "local") == 0;
        else
            return 2;
        if (end && *end)
            return 2;
    }
    if (!path || argc % 2 != 1 || memory == 0 || idle_s == 0 || idle_s > 86400 ||
        std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "yondra-cib-proxy is started by the cluster API only\n");
        return 2;
    }
    rlimit as{memory, memory};
    if (setrlimit(RLIMIT_AS, &as) != 0)
        return 2;
    signal(SIGPIPE, SIG_IGN);

    /* The caller removed a stale socket under its lock; it connects once this process ended,
     * by when the socket listens. */
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    umask(077);
    struct stat st;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0 || lstat(path, &st) != 0)
        return 1;
    pid_t pid = fork();
    if (pid < 0) {
        unlink(path);
        return 1;
    }
    if (pid > 0)
        _exit(0);
    setsid();
    pcmkapi::pcmk_xml_thread_init();
    run(listener, path, st.st_ino, static_cast<int64_t>(idle_s) * 1000);
}
