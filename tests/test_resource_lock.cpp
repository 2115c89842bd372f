#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entrypoints/entrypoints.h"

namespace {

using namespace std::chrono_literals;

/* Holds a resource's lock on a thread of its own until told to let go. */
class Holder {
public:
    explicit Holder(const char *resource)
        : thread_([this, resource] {
              yna_resource_lock lock(resource);
              held_ = true;
              while (!release_)
                  std::this_thread::sleep_for(1ms);
          })
    {
        while (!held_)
            std::this_thread::sleep_for(1ms);
    }
    ~Holder()
    {
        release_ = true;
        thread_.join();
    }
    void release() { release_ = true; }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

/* Takes the lock on another thread; done() tells whether it got it. */
class Taker {
public:
    explicit Taker(const char *resource)
        : thread_([this, resource] {
              yna_resource_lock lock(resource);
              done_ = true;
          })
    {
    }
    ~Taker() { thread_.join(); }
    bool done_within(std::chrono::milliseconds limit) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return done_;
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(ResourceLockTest, OneResourceWaitsOthersDoNot)
{
    Holder holder("web1");
    Taker same("web1");
    Taker other("web2");
    Taker longer_name("web1x");
    EXPECT_TRUE(other.done_within(2000ms));
    EXPECT_TRUE(longer_name.done_within(2000ms));
    EXPECT_FALSE(same.done_within(100ms));
    holder.release();
    EXPECT_TRUE(same.done_within(2000ms));
}

/* A framework that calls back into the agent for the same resource must not deadlock it. */
TEST(ResourceLockTest, SameThreadTakesItAgain)
{
    std::unique_ptr<Taker> other;
    {
        yna_resource_lock outer("web1");
        {
            yna_resource_lock inner("web1");
            other = std::make_unique<Taker>("web1");
        }
        /* Only the inner hold is gone: the resource is still taken. */
        EXPECT_FALSE(other->done_within(50ms));
    }
    EXPECT_TRUE(other->done_within(2000ms));
}

/* More resources busy than the table has slots: the extra ones wait for a slot, and no two
 * calls of one resource are ever inside at once. */
TEST(ResourceLockTest, ManyResourcesAtOnce)
{
    constexpr int kNames = 150;
    std::atomic<int> inside[kNames];
    for (auto &n : inside)
        n = 0;
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * kNames; ++i) {
        threads.emplace_back([i, &inside, &overlaps, &finished] {
            const int which = i / 2; /* threads made one after the other share a name */
            const std::string name = "res" + std::to_string(which);
            for (int round = 0; round < 20; ++round) {
                yna_resource_lock lock(name.c_str());
                if (++inside[which] != 1)
                    ++overlaps;
                std::this_thread::sleep_for(50us);
                --inside[which];
            }
            ++finished;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(finished.load(), 2 * kNames);
}

/* A null name is not a resource: nothing to serialise, so a second caller never waits. */
TEST(ResourceLockTest, NullNameTakesNothing)
{
    yna_resource_lock held(nullptr);
    Taker other(nullptr);
    EXPECT_TRUE(other.done_within(2000ms));
}

} /* namespace */
