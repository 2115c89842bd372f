/* Whole entry points on a cluster model, argument lists and a call sequence read from the
 * input. After every call: results in their ranges, no misuse of the API, nothing it handed
 * out outstanding but the remote connections cached in cookies, and the marker directory
 * holding only one-blank files of the resources whose names may reach the file system.
 * After a last close of every resource: nothing outstanding at all.
 *
 * Input: bytes read by bounded cursors; a missing byte reads as 0, so any input is a
 * complete model. Most choices index a table of meaningful values; a choice byte of 0xF0 or
 * more takes a raw text from the input instead. */
#include <filesystem>
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <system_error>
#include <vector>

#include "agent/agent.h"
#include "args/args.h"
#include "hrx_standin.h"
#include "markers/marker_names.h"
#include "tools/common/password_codec.h"

namespace fs = std::filesystem;

namespace {

// Traps instead of using assert, so that a failed check stops the fuzzer even in a build with
// NDEBUG.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

template <typename T, size_t N> constexpr size_t count_of(const T (&)[N]) { return N; }

/* A span of the input. The call sequence gets the input's tail, read from the back, so that
 * the model cannot starve it and mutations at the end change the calls. */
struct Input {
    const uint8_t *data;
    // The unread bytes are those from lo up to, but not including, hi. A front cursor raises lo
    // and a back cursor lowers hi, and the span is used up when they meet.
    size_t lo;
    size_t hi;
};

class Cursor {
public:
    // Keeps a reference, so the Input must outlive the cursor, and reading through the cursor
    // moves the Input's own bounds.
    Cursor(Input &input, bool from_back) : in_(input), back_(from_back) {}

    uint8_t byte()
    {
        if (in_.lo >= in_.hi)
            return 0;
        // Since hi is exclusive, it is lowered before the read; the first byte from the back is
        // the last one of the span.
        return back_ ? in_.data[--in_.hi] : in_.data[in_.lo++];
    }
    bool flag() { return (byte() & 1) != 0; }
    uint32_t u32()
    {
        // The first byte read becomes the highest: 0, 0, 1, 2 gives 258.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    /* Up to max bytes, embedded zero bytes included (they end the text where it is used). */
    std::string raw(size_t max)
    {
        // With max 24, a length byte of 30 gives 30 % 25 = 5. The loop also stops when the input
        // ends, so the text becomes shorter instead of being filled with zeros.
        size_t len = byte() % (max + 1);
        std::string s;
        for (size_t i = 0; i < len && in_.lo < in_.hi; ++i)
            s.push_back(static_cast<char>(byte()));
        return s;
    }
    template <size_t N> std::string pick(const char *const (&table)[N])
    {
        // Bytes below 0xF0 are spread over the table by remainder, so byte 6 on a table of four
        // takes entry 2. A table may hold up to 240 entries before some of them become
        // unreachable.
        uint8_t b = byte();
        if (b >= 0xf0)
            return raw(24);
        return table[b % N];
    }

private:
    Input &in_;
    bool back_;
};

/* An argument list in the framework's layout. Each text is its own exact-size allocation so
 * that a read past any one of them is seen by the sanitizer. */
class ArgList {
public:
    void add(const std::string &name, const std::string &count,
             const std::vector<std::string> &values)
    {
        push(name);
        push(count);
        for (const std::string &v : values)
            push(v);
    }
    const char *const *list()
    {
        ptrs_.clear();
        for (const auto &t : texts_)
            ptrs_.push_back(t.get());
        ptrs_.push_back(nullptr);
        return ptrs_.data();
    }

private:
    void push(const std::string &s)
    {
        // The text is cut at its first zero byte, so "ab", zero, "c" becomes an allocation of
        // three bytes, terminator included, with nothing behind it to hide an overread.
        const char *text = s.c_str();
        size_t len = strlen(text);
        std::unique_ptr<char[]> copy(new char[len + 1]);
        memcpy(copy.get(), text, len + 1);
        texts_.push_back(std::move(copy));
    }
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<const char *> ptrs_;
};

const char *const kLocalSystems[] = {"sysA", "sysB", "sysC"};
const char *const kLsgs[] = {"lsg1", "lsg2"};
const char *const kRemoteSystems[] = {"rsys1", "rsys2", "rsys3"};
const char *const kRsgs[] = {"rsg1", "rsg2"};
const char *const kAddresses[] = {"192.0.2.10", "192.0.2.11"};
const int32_t kPorts[] = {14141, 14142};
const char *const kClearPasswords[] = {"s3cret!", "pw", "a b~c"};

/* The last names are ones that must never reach the file system. */
/* clang-format off */
const char *const kResourceNames[] = {"res1", "res2", "web%s", "..", ".", "../res", "../../res",
                                      "a\\b", ""};
/* clang-format on */
const size_t kSafeResourceNames = 3;

#define FUZZ_MARKER_(name) name,
const char *const kMarkers[] = {YNA_MARKER_NAMES(FUZZ_MARKER_)};
#undef FUZZ_MARKER_

const uint32_t kStates[] = {1, 2, 3, 4, 8, 10, 16, 17, 24, 32, 36, 40, 42, 0, 5, 0xffffffffu};

/* clang-format off */
const char *const kInjectOps[] = {
    "HRXClusterOpen",   "HRXClusterOpenLocal",     "HRXClusterClose", "HRXFillCntlInfo",
    "HRXGrpOnline",     "HRXGrpOffline",           "HRXResGetGrpName",
    "HRXClusterGetServerName", "HRXObjGetState",   "HRXObjGetAttribute",
    "HRXObjSetAttribute", "HRXAttrFillStr",        "HRXAttrGetStr", "HRXAttrGetInt",
    "HRXAttrIsLocal",   "HRXFreeStr"};
/* clang-format on */

/* clang-format off */
const char *const kAttributeNames[] = {"IpAddress",  "Port",        "Username",    "Password",
                                       "GroupName",  "HRXSysName",  "ControlMode", "OfflineWaitTime",
                                       "DomainType", "BrokerIp",    "ReturnIntOffline"};
/* clang-format on */
const size_t kReturnIntOffline = 10;

const char *const kAddressTexts[] = {"192.0.2.10", "192.0.2.11", "", "127.0.0.1"};
const char *const kPortTexts[] = {"14141", "14142", "0", "65536", "-1", "abc", " 14141x", ""};
// "admin" stands twice to make it more likely; it is the user name that the remote clusters are
// built with.
const char *const kUserTexts[] = {"admin", "admin", "", "root"};
const char *const kGroupTexts[] = {"rsg1", "rsg2", "", "nosuch"};
const char *const kSysNameTexts[] = {"rsys1", "rsys2", " r sys1\t", "ANY", " a N y ", "", "nosuch"};
/* clang-format off */
const char *const kModeTexts[] = {"OnOff", "OnlineOnly", "MonitorOnly", " on Off\t", "onlineonly",
                                  "bogus", ""};
/* clang-format on */
const char *const kWaitTexts[] = {"30", "0", "-5", "abc", "2147483647", "99999999999", " 7x"};
const char *const kDomainTexts[] = {"", "LDAP", "%s%n"};
const char *const kBrokerTexts[] = {"", "192.0.2.99"};
const char *const kIntOffTexts[] = {"RemoteOffline", "RemoteFaulted", "RemotePartial", "",
                                    "remoteoffline", "RemoteOffline "};
const char *const kCountTexts[] = {"0", "2", "-1", "abc", " 1", "99", ""};
const char *const kNodeTexts[] = {"sysA", "sysB", "sysC", "", "SYSA", "nosuch"};
const char *const kPasswordTexts[] = {"", "A", "ab", "not-encoded", "\x7f\x80\xff"};

struct Resource {
    std::string name;
    ArgList args;     /* what every call but the last close gets */
    ArgList complete; /* the ten attributes well formed, for the last close */
};

std::string password_value(Cursor &in)
{
    switch (in.byte() % 4) {
    case 0:
    case 1: {
        static const char kBases[] = {'A', 'a', 'M', '0', '!'};
        uint8_t b = in.byte();
        char base = b >= 0xf0 ? static_cast<char>(33 + b % 80) : kBases[b % sizeof kBases];
        std::string clear =
            in.byte() >= 0xc0 ? in.raw(12) : kClearPasswords[in.byte() % count_of(kClearPasswords)];
        return tools::password::encode(clear, base);
    }
    case 2: return in.raw(30);
    default: return in.pick(kPasswordTexts);
    }
}

/* An attribute position for a rare change, or one past the last for none. */
size_t rare_index(Cursor &in)
{
    uint8_t b = in.byte();
    // Three quarters of the byte values mean no change and yield 11, which matches no position.
    // Above them 0xC3, for example, gives 3, the password.
    return b < 0xc0 ? count_of(kAttributeNames) : (b - 0xc0) % count_of(kAttributeNames);
}

void build_resource(Cursor &in, Resource &r)
{
    /* One attribute left out (or none), one count that does not match its values (or none),
     * and two neighbours swapped (or none); read first, so that short inputs vary them too. */
    const size_t missing = rare_index(in);
    const size_t miscounted = rare_index(in);
    const size_t swapped = rare_index(in);
    std::vector<std::string> values[count_of(kAttributeNames)];
    values[0] = {in.pick(kAddressTexts)};
    values[1] = {in.pick(kPortTexts)};
    values[2] = {in.pick(kUserTexts)};
    values[3] = {password_value(in)};
    values[4] = {in.pick(kGroupTexts)};
    values[5] = {in.pick(kSysNameTexts)};
    values[6] = {in.pick(kModeTexts)};
    values[7] = {in.pick(kWaitTexts)};
    values[8] = {in.pick(kDomainTexts)};
    values[9] = {in.pick(kBrokerTexts)};
    for (int i = in.byte() % 6; i > 0; --i)
        values[kReturnIntOffline].push_back(in.pick(kIntOffTexts));

    size_t order[count_of(kAttributeNames)];
    for (size_t i = 0; i < count_of(order); ++i)
        order[i] = i;
    if (swapped + 1 < count_of(order)) {
        size_t t = order[swapped];
        order[swapped] = order[swapped + 1];
        order[swapped + 1] = t;
    }
    for (size_t i : order) {
        const std::string count = std::to_string(values[i].size());
        if (i != missing)
            r.args.add(kAttributeNames[i], i == miscounted ? in.pick(kCountTexts) : count,
                       values[i]);
        std::vector<std::string> one = values[i];
        if (i == 3)
            one = {tools::password::encode("s3cret!", 'A')};
        r.complete.add(kAttributeNames[i], std::to_string(one.size()), one);
    }
}

void build_listing(Cursor &in, int32_t cluster, const char *group, const char *const *systems,
                   size_t nsystems)
{
    // Starts from an empty listing, then adds one or two entries that each go through the systems.
    // One system can therefore turn up twice with different states, or not at all.
    HRXSiListingClear(cluster, group);
    const int entries = 1 + in.byte() % 2;
    for (int e = 0; e < entries; ++e) {
        HRXSiListingAddEntry(cluster, group);
        for (size_t s = 0; s < nsystems; ++s) {
            uint8_t b = in.byte();
            // Tested before the range below, which it would otherwise fall into: 0xF8 and up skip
            // the system, 0xF0 to 0xF7 read an arbitrary 32-bit state, and the rest pick from the
            // table.
            if (b >= 0xf8)
                continue; /* a system the listing does not report */
            uint32_t state = b >= 0xf0 ? in.u32() : kStates[b % count_of(kStates)];
            HRXSiListingAddItem(cluster, group, systems[s], state);
        }
    }
}

// What the call sequence must know to aim at clusters and systems that exist. Entries of remotes
// and remote_systems are meaningful for indexes below nremotes.
struct Model {
    size_t local_systems = 1;
    int32_t remotes[2] = {0, 0};
    size_t nremotes = 1;
    size_t remote_systems[2] = {1, 1};
};

void build_clusters(Cursor &in, Model &m, const std::vector<Resource> &resources)
{
    m.local_systems = 1 + in.byte() % 3;
    for (size_t s = 0; s < m.local_systems; ++s)
        HRXSiAddSystem(HRXSI_LOCAL, kLocalSystems[s]);
    HRXSiSetThisSystem(HRXSI_LOCAL, kLocalSystems[in.byte() % m.local_systems]);
    for (const char *lsg : kLsgs) {
        HRXSiAddGroup(HRXSI_LOCAL, lsg);
        build_listing(in, HRXSI_LOCAL, lsg, kLocalSystems, m.local_systems);
        switch (in.byte() % 5) {
        case 0: break; /* no Parallel attribute */
        case 1: HRXSiSetGroupAttrInt(HRXSI_LOCAL, lsg, "Parallel", 0); break;
        case 2: HRXSiSetGroupAttrInt(HRXSI_LOCAL, lsg, "Parallel", 1); break;
        case 3:
            HRXSiSetGroupAttrInt(HRXSI_LOCAL, lsg, "Parallel", static_cast<int32_t>(in.u32()));
            break;
        default: HRXSiClearGroupAttr(HRXSI_LOCAL, lsg, "Parallel"); break;
        }
    }
    for (const Resource &r : resources) {
        uint8_t b = in.byte();
        if (b >= 0xf0)
            continue; /* the local cluster does not know the resource */
        HRXSiAddResource(HRXSI_LOCAL, r.name.c_str(), kLsgs[b % 2]);
        struct LocalAttr {
            const char *name;
            std::string value;
        };
        const LocalAttr attrs[] = {{"HRXSysName", in.pick(kSysNameTexts)},
                                   {"GroupName", in.pick(kGroupTexts)},
                                   {"OfflineMonitoringNode", in.pick(kNodeTexts)}};
        for (const LocalAttr &attr : attrs) {
            uint8_t how = in.byte() % 4;
            if (how == 3)
                continue; /* the resource has no such attribute */
            HRXSiSetResourceAttr(HRXSI_LOCAL, r.name.c_str(), attr.name, attr.value.c_str(),
                                 how == 1);
        }
    }

    m.nremotes = 1 + in.byte() % 2;
    for (size_t k = 0; k < m.nremotes; ++k) {
        uint8_t b = in.byte();
        std::string password =
            b >= 0xf0 ? in.raw(12) : kClearPasswords[b % count_of(kClearPasswords)];
        int32_t id =
            HRXSiAddRemoteCluster(kAddresses[k], kPorts[in.byte() % 2], "admin", password.c_str());
        m.remotes[k] = id;
        m.remote_systems[k] = 1 + in.byte() % 3;
        for (size_t s = 0; s < m.remote_systems[k]; ++s)
            HRXSiAddSystem(id, kRemoteSystems[s]);
        HRXSiSetThisSystem(id, kRemoteSystems[in.byte() % m.remote_systems[k]]);
        if (in.flag())
            HRXSiSetTransitionDelay(id, 1000);
        for (const char *rsg : kRsgs) {
            if (in.byte() >= 0xf0)
                continue; /* no such group there */
            HRXSiAddGroup(id, rsg);
            build_listing(in, id, rsg, kRemoteSystems, m.remote_systems[k]);
        }
    }
}

void inject_failure(Cursor &in)
{
    // Each byte is read in a statement of its own, because the order in which function arguments
    // are evaluated is unspecified and an input has to replay identically. Bytes 2, 7 and 5 select
    // HRXClusterClose, nth 2 and times 1.
    uint8_t b = in.byte();
    const char *op = b >= 0xf0 ? nullptr : kInjectOps[b % count_of(kInjectOps)];
    int32_t nth = 1 + in.byte() % 6;
    int32_t times = in.byte() % 4;
    HRXSiInjectFailure(op, nth, times, in.flag());
}

/* ---- the checks ---- */

int32_t cached_connections(const std::vector<Resource> &resources)
{
    // A cookie that is not zero stands for one cached connection. The resource names are distinct,
    // so no cookie is counted twice.
    int32_t n = 0;
    for (const Resource &r : resources)
        n += HRXAgGetCookie(r.name.c_str()) != 0 ? 1 : 0;
    return n;
}

void check_api(const std::vector<Resource> &resources)
{
    // The first recorded misuse is printed before the trap, since the trap alone would not tell
    // which call was wrong.
    if (HRXSiMisuseCount() != 0) {
        fprintf(stderr, "API misuse: %s\n", HRXSiMisuseLine(0));
        __builtin_trap();
    }
    for (int kind = 0; kind < HRXSI_KINDS; ++kind) {
        // A connection may outlive a call when a cookie still refers to it, so the number must
        // match exactly: more would be a leak, and fewer would be a cookie whose connection is
        // gone.
        if (kind == HRXSI_CONNECTIONS)
            check(HRXSiOutstanding(kind) == cached_connections(resources));
        else
            check(HRXSiOutstanding(kind) == 0);
    }
}

void check_marker_files(const fs::path &home, const fs::path &dir,
                        const std::vector<Resource> &resources)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        // The two directories that home() makes are passed over. Whatever else the walk finds must
        // be a file directly in the marker directory, so a stray directory fails as well.
        if (p == home / "bin" || p == dir)
            continue;
        check(p.parent_path() == dir && it->is_regular_file() && fs::file_size(p, ec) == 1);
        const std::string file = p.filename().string();
        bool known = false;
        for (const Resource &r : resources) {
            bool safe = false;
            for (size_t i = 0; i < kSafeResourceNames; ++i)
                safe = safe || r.name == kResourceNames[i];
            // The file name must be a permitted resource name with a marker directly after it,
            // such as "res1onlineNode". A name outside the permitted ones leaves known false even
            // when a resource bears it.
            for (const char *marker : kMarkers)
                known = known || (safe && file == r.name + marker);
        }
        check(known);
    }
    // An error ends the walk early and would leave entries unseen, so it counts as a failure.
    check(!ec);
}

void clear_marker_files(const fs::path &home, const fs::path &dir)
{
    // Goes level by level and spares bin and the marker directory themselves, because home()
    // creates them once per process and not for each input.
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(home, ec))
        if (e.path() != home / "bin")
            fs::remove_all(e.path(), ec);
    for (const fs::directory_entry &e : fs::directory_iterator(home / "bin", ec))
        if (e.path() != dir)
            fs::remove_all(e.path(), ec);
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        fs::remove_all(e.path(), ec);
}

/* The offline entry point may also answer the wait time, which it returns unbounded. */
uint32_t wait_time_result(const char *const *list)
{
    // Uses the lookup on the same list that the entry point was given, so the expected answer
    // follows the swaps, omissions and wrong counts in it. A failed lookup expects 0.
    const char *text = nullptr;
    int32_t hint = -1;
    if (get_attribute_value(list, "OfflineWaitTime", &text, &hint, 1) != 0 || text == nullptr)
        return 0;
    return static_cast<uint32_t>(yna_decimal_value(text));
}

template <typename Fn> Fn slot(int32_t n)
{
    // Fn must be the exact signature of the function registered in that slot, since calling
    // through a different function type is undefined. A null means that startup left the slot
    // unfilled.
    HRXAgEntryPointFn fn = HRXSiFwEntryPoint(n);
    check(fn != nullptr);
    return reinterpret_cast<Fn>(fn);
}

struct Home {
    fs::path root;
    fs::path dir;
};

const Home &home()
{
    // Built at the first input and kept for the whole process; later inputs reuse the directory
    // after clear_marker_files has emptied it.
    static Home h = [] {
        Home made;
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/fuzz_entrypoints.XXXXXX";
        char *root = mkdtemp(pattern);
        check(root != nullptr);
        /* Deep enough that a resource name climbing out of the marker directory still lands
         * under the root, where the check sees it. */
        made.root = fs::path(root) / "home";
        // A marker for "../../res" would climb from here through bin into home, which is where the
        // walk in check_marker_files begins.
        made.dir = made.root / "bin" / "Yondra";
        fs::create_directories(made.dir);
        /* A plain buffer: the handler runs after the static paths are gone. */
        static char made_root[256];
        // The pointer from mkdtemp leads into the local pattern, which is gone when the exit
        // handler runs, hence the copy.
        snprintf(made_root, sizeof made_root, "%s", root);
        atexit([] {
            std::error_code ec;
            fs::remove_all(made_root, ec);
        });
        setenv("HRX_HOME", made.root.c_str(), 1);
        /* Small limits keep the recorders from growing while every message is still
         * formatted, so that a bad format argument is seen. */
        HRXSiFwSetLogOutput(0);
        HRXSiFwLogSetLimit(64);
        HRXSiTraceSetLimit(64);
        return made;
    }();
    return h;
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Home &h = home();
    clear_marker_files(h.root, h.dir);
    HRXSiReset();
    HRXSiFwReset();
    check(yna_agent_startup() == 0);

    const size_t tail = size / 2 < 96 ? size / 2 : 96;
    Input front{data, 0, size - tail};
    Input back{data, size - tail, size};
    Cursor in(front, false);
    Cursor calls(back, true);
    const int steps = 4 + calls.byte() % 29;
    std::vector<Resource> resources(1 + in.byte() % 2);
    for (size_t i = 0; i < resources.size(); ++i) {
        uint8_t b = in.byte();
        /* Mostly the plain names, distinct from each other. */
        resources[i].name =
            b >= 0xc0 ? kResourceNames[2 + b % (count_of(kResourceNames) - 2)] : kResourceNames[i];
        if (i == 1 && resources[1].name == resources[0].name)
            resources[1].name =
                kResourceNames[0] == resources[0].name ? kResourceNames[1] : kResourceNames[0];
        build_resource(in, resources[i]);
    }
    Model model;
    build_clusters(in, model, resources);
    for (int i = in.byte() % 3; i > 0; --i)
        inject_failure(in);

    const auto monitor = slot<HRXAgMonitorFn>(HRXAG_SLOT_MONITOR);
    const auto open = slot<HRXAgOpenFn>(HRXAG_SLOT_OPEN);
    const auto close = slot<HRXAgCloseFn>(HRXAG_SLOT_CLOSE);
    const auto online = slot<HRXAgOnlineFn>(HRXAG_SLOT_ONLINE);
    const auto offline = slot<HRXAgOfflineFn>(HRXAG_SLOT_OFFLINE);
    const auto attr_changed = slot<HRXAgAttrChangedFn>(HRXAG_SLOT_ATTR_CHANGED);
    const auto clean = slot<HRXAgCleanFn>(HRXAG_SLOT_CLEAN);
    const auto shutdown = slot<HRXAgShutdownFn>(HRXAG_SLOT_SHUTDOWN);

    for (int step = 0; step < steps; ++step) {
        const uint8_t b = calls.byte();
        Resource &r = resources[(b >> 4) % resources.size()];
        const char *name = r.name.c_str();
        const char *const *list = r.args.list();
        switch (b % 13) {
        case 0:
        case 1: {
            int32_t result = monitor(name, list, nullptr);
            check(result == MON_OFFLINE || result == MON_ONLINE || result == MON_UNKNOWN ||
                  result == MON_INTENTIONAL_OFFLINE);
            break;
        }
        case 2: open(name, list); break;
        case 3: close(name, list); break;
        case 4: check(online(name, list) <= 2); break;
        case 5: {
            uint32_t result = offline(name, list);
            check(result <= 2 || result == wait_time_result(list));
            break;
        }
        case 6: check(clean(name, static_cast<int32_t>(calls.byte() % 4), list) <= 2); break;
        case 7: {
            uint8_t which = calls.byte() % 4;
            const char *changed = which == 0   ? name
                                  : which == 1 ? resources.back().name.c_str()
                                  : which == 2 ? "other"
                                               : nullptr;
            attr_changed(name, changed, nullptr, nullptr);
            break;
        }
        case 8: HRXSiAdvanceClock(static_cast<int32_t>(calls.byte()) * 10); break;
        case 9: inject_failure(calls); break;
        case 10: HRXSiClearFailures(); break;
        case 11: {
            uint8_t c = calls.byte() % (model.nremotes + 1);
            HRXSiSetReachable(c == 0 ? HRXSI_LOCAL : model.remotes[c - 1], calls.flag());
            break;
        }
        default: {
            size_t k = calls.byte() % model.nremotes;
            uint8_t s = calls.byte();
            HRXSiSetState(model.remotes[k], kRsgs[s & 1],
                          kRemoteSystems[(s >> 1) % model.remote_systems[k]],
                          kStates[calls.byte() % count_of(kStates)]);
            break;
        }
        }
        check_api(resources);
        check_marker_files(h.root, h.dir, resources);
    }

    for (Resource &r : resources)
        close(r.name.c_str(), r.complete.list());
    check_api(resources);
    check(HRXSiOutstandingTotal() == 0);
    check_marker_files(h.root, h.dir, resources);
    shutdown();
    return 0;
}
