/* The agent's own code makes no heap allocation in any entry-point call. The agent's core is
 * linked here with malloc, calloc, realloc, strdup and operator new wrapped; the stand-ins
 * are shared libraries whose allocations stay unobserved. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <new>
#include <string>

#include "alloc_counter.h"
#include "cases.h"
#include "entrypoints/entrypoints.h"
#include "hrx_standin.h"
#include "testkit.h"

namespace {

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cases::build_model();
        home_ = std::make_unique<testkit::TempDir>();
        marker_dir_ = (home_->path() / "bin" / "Yondra").string();
        std::filesystem::create_directories(marker_dir_);
        testkit::set_env("HRX_HOME", home_->path().string().c_str());
        ASSERT_EQ(yna_agent_startup(), 0);
        ASSERT_TRUE(cases::entry_points(&ep_));
    }

    void TearDown() override
    {
        cases::prepare(cases::Case{"", cases::Call::Open, "", 1, 1, 1, 1, nullptr, false, 0},
                       marker_dir_);
        yondra_shutdown();
        EXPECT_EQ(HRXSiOutstandingTotal(), 0);
        testkit::set_env("HRX_HOME", nullptr);
    }

    std::unique_ptr<testkit::TempDir> home_;
    std::string marker_dir_;
    cases::EntryPoints ep_{};
};

TEST_F(AllocationTest, NoEntryPointCallAllocates)
{
    for (const cases::Case &c : cases::all()) {
        SCOPED_TRACE(c.name);
        /* The first call may meet lazily made runtime state; only the second one counts. */
        cases::prepare(c, marker_dir_);
        ASSERT_EQ(cases::invoke(ep_, c), c.expect) << testkit::log_dump();
        cases::prepare(c, marker_dir_);
        HRXSiFwLogClear();
        HRXSiTraceClear();

        alloc_counter::open_window();
        int32_t result = cases::invoke(ep_, c);
        size_t count = alloc_counter::close_window();

        EXPECT_EQ(result, c.expect) << testkit::log_dump();
        EXPECT_EQ(count, 0u);
        std::printf("allocations %-32s %zu\n", c.name, count);
    }
}

/* The wrapping is in force for the objects of this link: each way of allocating is seen once. */
TEST(AllocationCounter, SeesEachAllocationFunction)
{
    void *volatile sink = nullptr;
    /* clang-format off */
    struct Kind {
        const char *name;
        void (*run)(void *volatile &sink);
    } kKinds[] = {
        {"malloc", [](void *volatile &s) { s = std::malloc(16); std::free(s); }},
        {"calloc", [](void *volatile &s) { s = std::calloc(2, 8); std::free(s); }},
        {"realloc", [](void *volatile &s) { s = std::realloc(nullptr, 16); std::free(s); }},
        {"strdup", [](void *volatile &s) { s = strdup("x"); std::free(s); }},
        {"new", [](void *volatile &s) { s = new int(1); delete static_cast<int *>(s); }},
        {"new[]", [](void *volatile &s) { s = new int[4]; delete[] static_cast<int *>(s); }},
        {"nothrow new",
         [](void *volatile &s) { s = new (std::nothrow) int(1); delete static_cast<int *>(s); }},
        {"aligned new", [](void *volatile &s) {
             s = ::operator new(64, std::align_val_t{64});
             ::operator delete(s, std::align_val_t{64});
         }},
    };
    /* clang-format on */
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.name);
        alloc_counter::open_window();
        k.run(sink);
        EXPECT_EQ(alloc_counter::close_window(), 1u);
    }
}

} /* namespace */
