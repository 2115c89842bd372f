/* How long the holder's mirror stays fresh on a given link, and the node's setting file that
 * may lengthen it: the bound from measured timings, a live socket's sample, and the file's
 * checks of owner, mode, kind, size and value. */
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "holder_fresh.h"
#include "node_settings.h"

namespace {

using namespace pcmkapi::holder;
using pcmkapi::settings::Setting;
namespace settings = pcmkapi::settings;

TEST(Freshness, TheBoundFollowsTheLinkWithinItsLimits)
{
    // The wanted values follow 500 ms + round trip + 7 times the RTO, raised to the floor and cut
    // at the cap. For 300000 and 880000 us that is 500 + 300 + 6160 = 6960; for 2000 and 230000 it
    // is 500 + 2 + 1610 = 2112, just over the floor. Zero timings leave 500, so the floor of 2000
    // wins.
    struct Row {
        const char *what;
        int64_t rtt_us, rto_us, floor_ms, want_ms;
    } rows[] = {
        /* loopback: the kernel's least RTO, 200 ms: 0.5 s + 7 * 201 ms is under the floor */
        {"loopback", 50, 201000, 2000, 2000},
        {"LAN under the floor", 0, 0, 2000, 2000},
        {"50 ms each way", 100000, 300000, 2000, 2700},
        {"150 ms each way, 50 ms jitter", 300000, 880000, 2000, 6960},
        {"a link worse than the cap", 2000000, 4000000, 2000, kFreshCapMs},
        {"the node's setting lengthens it", 100000, 300000, 20000, 20000},
        {"a setting below today's floor does not shorten it", 50, 201000, 500, 2000},
        {"a slow LAN just over the floor", 2000, 230000, 2000, 2112},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LinkTimes t;
        t.rtt_us = r.rtt_us;
        t.rto_us = r.rto_us;
        t.steady = true;
        EXPECT_EQ(fresh_bound(t, r.floor_ms), r.want_ms);
    }
    /* the goals: a cut seen within 5 s at 50 ms one way, within 10 s at 150 ms */
    EXPECT_LE(fresh_bound(LinkTimes{100000, 300000, true}, 2000), 5000);
    // By the same sum this is 500 + 300 + 6300 = 7100 ms, inside the 10 s goal.
    EXPECT_LE(fresh_bound(LinkTimes{300000, 900000, true}, 2000), 10000);
    /* the kernel gives a stream up only well past the longest freshness */
    EXPECT_GE(give_up_ms(2000), 2 * kFreshCapMs);
    // With a long floor the give-up time is twice that floor.
    EXPECT_EQ(give_up_ms(30000), 60000);
}

TEST(Freshness, ALiveSocketIsSampled)
{
    // One thread can play both ends: the kernel completes the handshake for a listening socket, so
    // the blocking connect returns before accept is called. Port 0 lets the kernel choose a free
    // port, which getsockname reads back.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr *>(&a), &n), 0);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    LinkTimes t;
    EXPECT_FALSE(sample(c, &t)) << "an unconnected socket has no timings";
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    ASSERT_EQ(write(c, "x", 1), 1);
    char b;
    // The read returns once the byte has arrived, so the connection has carried data before it is
    // sampled.
    ASSERT_EQ(read(s, &b, 1), 1);
    ASSERT_TRUE(sample(c, &t));
    EXPECT_TRUE(t.steady);
    EXPECT_GT(t.rtt_us, 0);
    EXPECT_GE(t.rto_us, 200000); /* the kernel's least */
    int64_t bound = fresh_bound(t, kFreshFloorMs);
    // Loopback stays on the floor while the RTO is below about 214 ms, since 500 + 7 * 214 = 1998.
    EXPECT_EQ(bound, 2000);
    EXPECT_FALSE(sample(-1, &t));
    close(s);
    close(c);
    close(l);
}

// Each test gets a new directory of its own, and the setting file does not exist until put writes
// it.
class SettingFile : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char t[] = "/tmp/yondra-setting-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        path = dir + "/yondra";
    }
    void TearDown() override
    {
        // A test may leave a file, a link or a folder at this path. unlink removes the first two
        // and rmdir the last; the call that does not fit just fails. The directory goes last
        // because it must be empty.
        unlink(path.c_str());
        rmdir(path.c_str());
        rmdir(dir.c_str());
    }
    void put(const std::string &text, mode_t mode)
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // fopen takes no mode and the umask trims what it creates, so the exact mode, such as
        // 0664, has to be set afterwards.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    Setting get(int64_t *v)
    {
        return settings::number(path.c_str(), settings::kFreshnessKey, 2000, 300000, v);
    }
};

TEST_F(SettingFile, ValuesAreReadAsWritten)
{
    ASSERT_EQ(geteuid(), 0u) << "the file's owner check needs root";
    struct Row {
        const char *text;
        Setting want;
        int64_t value;
    } rows[] = {
        {"YONDRA_FRESHNESS_MS=5000\n", Setting::found, 5000},
        {"# a slow link\n\n  YONDRA_FRESHNESS_MS=\"7000\"  \nOTHER=1\n", Setting::found, 7000},
        {"YONDRA_FRESHNESS_MS=3000\nYONDRA_FRESHNESS_MS=4000", Setting::found, 4000},
        {"OTHER=5000\n#YONDRA_FRESHNESS_MS=5000\n", Setting::absent, -1},
        {"YONDRA_FRESHNESS_MSX=5000\n", Setting::absent, -1},
        {"YONDRA_FRESHNESS_MS=5s\n", Setting::invalid, -1},
        {"YONDRA_FRESHNESS_MS=-5000\n", Setting::invalid, -1},
        {"YONDRA_FRESHNESS_MS=1000\n", Setting::invalid, -1},
        {"YONDRA_FRESHNESS_MS=300001\n", Setting::invalid, -1},
        {"YONDRA_FRESHNESS_MS=99999999999999999999999\n", Setting::invalid, -1},
        {"YONDRA_FRESHNESS_MS=\n", Setting::invalid, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        put(r.text, 0644);
        int64_t v = -1;
        EXPECT_EQ(get(&v), r.want);
        // The -1 in the other rows is only a filler; a value is compared only when one was found.
        if (r.want == Setting::found) {
            EXPECT_EQ(v, r.value);
        }
    }
}

TEST_F(SettingFile, AFileOthersCouldWriteIsNotRead)
{
    ASSERT_EQ(geteuid(), 0u) << "the file's owner check needs root";
    int64_t v = -1;
    EXPECT_EQ(get(&v), Setting::absent) << "no file";
    const std::string good = "YONDRA_FRESHNESS_MS=5000\n";
    struct Row {
        const char *what;
        mode_t mode;
        uid_t owner;
        Setting want;
    } rows[] = {
        {"root's, 0644", 0644, 0, Setting::found},
        {"root's, 0600", 0600, 0, Setting::found},
        {"group-writable", 0664, 0, Setting::refused},
        {"world-writable", 0646, 0, Setting::refused},
        {"another user's", 0644, 1, Setting::refused},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        put(good, r.mode);
        ASSERT_EQ(chown(path.c_str(), r.owner, 0), 0);
        v = -1;
        EXPECT_EQ(get(&v), r.want);
        // fopen with "w" keeps the owner of an existing file. Without this unlink the last row's
        // owner, uid 1, would carry over, and the size check below would be refused for its owner
        // instead.
        unlink(path.c_str());
    }
    /* too large: a setting file is a few lines */
    put(good + std::string(9000, '#') + "\n", 0644);
    // The valid line comes first in these 9026 bytes, and owner and mode are good, so size is what
    // gets the file refused.
    EXPECT_EQ(get(&v), Setting::refused);
    unlink(path.c_str());
    /* a link to a good file, and a folder */
    const std::string target = dir + "/target";
    FILE *f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(good.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(get(&v), Setting::refused) << "a symbolic link";
    // This removes the link and not its target, which needs its own unlink before the directory
    // can be removed.
    unlink(path.c_str());
    unlink(target.c_str());
    // Mode 0755 and root as owner would pass for a file, so the refusal rests on the kind.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(get(&v), Setting::refused) << "a folder";
}

} /* namespace */
