/* Start-up and shutdown through the module as a framework loads it, and through the core. */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "entrypoints/entrypoints.h"
#include "testkit.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using StartupFn = int32_t (*)(void);

class Module {
public:
    Module()
    {
#if defined(_WIN32)
        handle_ = LoadLibraryA(YONDRA_MODULE_PATH);
#else
        handle_ = dlopen(YONDRA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Module()
    {
#if defined(_WIN32)
        if (handle_)
            FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_)
            dlclose(handle_);
#endif
    }
    bool loaded() const { return handle_ != nullptr; }
    StartupFn startup() const
    {
#if defined(_WIN32)
        return reinterpret_cast<StartupFn>(reinterpret_cast<void *>(
            GetProcAddress(static_cast<HMODULE>(handle_), "HRXAgStartup")));
#else
        return reinterpret_cast<StartupFn>(dlsym(handle_, "HRXAgStartup"));
#endif
    }

private:
    void *handle_ = nullptr;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRXSiReset();
        HRXSiFwReset();
        HRXSiFwSetLogOutput(0);
    }
    void TearDown() override { EXPECT_EQ(HRXSiOutstandingTotal(), 0) << testkit::log_dump(); }

    static std::vector<int32_t> slot_order()
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < HRXSiFwSlotCount(); ++i)
            out.push_back(HRXSiFwSlotAt(i));
        return out;
    }
};

// Compared as a whole vector, so a missing, extra or reordered slot fails.
const std::vector<int32_t> kSlotOrder = {5, 8, 3, 7, 6, 1, 2, 10};

TEST_F(StartupTest, ModuleLoadsAndRegistersEightSlots)
{
    Module module;
    ASSERT_TRUE(module.loaded());
    StartupFn startup = module.startup();
    ASSERT_NE(startup, nullptr);

    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(HRXSiFwLogCategory(), 10051);
    EXPECT_EQ(HRXSiFwEntryPointVersion(), 4);
    EXPECT_EQ(slot_order(), kSlotOrder);
    for (int32_t slot : kSlotOrder)
        EXPECT_NE(HRXSiFwEntryPoint(slot), nullptr) << "slot " << slot;
    // 0 and 11 lie just outside the used range; 4 and 9 are the gaps inside it.
    for (int32_t slot : {0, 4, 9, 11})
        EXPECT_EQ(HRXSiFwEntryPoint(slot), nullptr) << "slot " << slot;
    EXPECT_EQ(HRXSiApiInitialised(), 1);
    EXPECT_TRUE(testkit::has_text("HRX API successfully initialized"));
    ASSERT_GE(HRXSiTraceCount(), 1);
    EXPECT_STREQ(HRXSiTraceLine(0), "HRXApiInit(0, null) -> 0");

    // The table stores every function under one general type, so slot 10 is cast back to its real
    // signature before the call. The module object must still be alive here.
    reinterpret_cast<void (*)(void)>(HRXSiFwEntryPoint(10))();
    EXPECT_EQ(HRXSiApiInitialised(), 0);
    EXPECT_TRUE(testkit::has_text("HRX API successfully exited"));
}

TEST_F(StartupTest, SlotsPointAtTheEntryPoints)
{
    // Start-up is called directly and not through the loaded module, so the stored pointers can be
    // compared with the functions this program itself names.
    EXPECT_EQ(yna_agent_startup(), 0);
    EXPECT_EQ(HRXSiFwEntryPoint(5), reinterpret_cast<HRXAgEntryPointFn>(yondra_monitor));
    EXPECT_EQ(HRXSiFwEntryPoint(8), reinterpret_cast<HRXAgEntryPointFn>(yondra_open));
    EXPECT_EQ(HRXSiFwEntryPoint(3), reinterpret_cast<HRXAgEntryPointFn>(yondra_close));
    EXPECT_EQ(HRXSiFwEntryPoint(7), reinterpret_cast<HRXAgEntryPointFn>(yondra_online));
    EXPECT_EQ(HRXSiFwEntryPoint(6), reinterpret_cast<HRXAgEntryPointFn>(yondra_offline));
    EXPECT_EQ(HRXSiFwEntryPoint(1), reinterpret_cast<HRXAgEntryPointFn>(yondra_attr_changed));
    EXPECT_EQ(HRXSiFwEntryPoint(2), reinterpret_cast<HRXAgEntryPointFn>(yondra_clean));
    EXPECT_EQ(HRXSiFwEntryPoint(10), reinterpret_cast<HRXAgEntryPointFn>(yondra_shutdown));
}

// with_record serves twice: it tells the injection whether the failure leaves an error record, and
// it is the number of numbered messages expected, 1 or 0.
struct FailCase {
    const char *name;
    int with_record;
};

TEST_F(StartupTest, FailedApiStartStillRegistersEverySlot)
{
    const FailCase cases[] = {{"with error record", 1}, {"without error record", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HRXSiReset();
        HRXSiFwReset();
        HRXSiInjectFailure("HRXApiInit", 1, 1, c.with_record);
        Module module;
        ASSERT_TRUE(module.loaded());
        EXPECT_EQ(module.startup()(), -1);
        EXPECT_EQ(slot_order(), kSlotOrder);
        for (int32_t slot : kSlotOrder)
            EXPECT_NE(HRXSiFwEntryPoint(slot), nullptr) << "slot " << slot;
        EXPECT_EQ(testkit::count_numbered(1), c.with_record);
        if (c.with_record) {
            const testkit::LogLine *line = testkit::find_numbered(1);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->level, 1);
            EXPECT_EQ(line->function, "hrxapi_init");
            EXPECT_EQ(line->source, ".\\Yondra");
            EXPECT_EQ(line->text.rfind("Error in initializing HRX API. Error Id ", 0), 0u)
                << line->text;
        } else {
            EXPECT_TRUE(testkit::log_lines().empty()) << testkit::log_dump();
        }
        EXPECT_FALSE(testkit::has_text("HRX API successfully initialized"));
        EXPECT_EQ(HRXSiOutstanding(HRXSI_ERRORS), 0);
    }
}

TEST_F(StartupTest, ShutdownEndsTheApiEvenWhenItNeverStarted)
{
    const FailCase cases[] = {{"with error record", 1}, {"without error record", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HRXSiReset();
        HRXSiFwReset();
        HRXSiInjectFailure("HRXApiExit", 1, 1, c.with_record);
        // No start-up came before this call, so it shows that shutdown calls HRXApiExit without
        // first checking whether the API was started.
        yondra_shutdown();
        EXPECT_EQ(HRXSiCallCount("HRXApiExit"), 1);
        EXPECT_EQ(std::string(HRXSiTraceLine(0)).rfind("HRXApiExit(null) -> -1", 0), 0u)
            << HRXSiTraceLine(0);
        EXPECT_EQ(testkit::count_numbered(2), c.with_record);
        if (c.with_record) {
            const testkit::LogLine *line = testkit::find_numbered(2);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->function, "hrxapi_exit");
            EXPECT_EQ(line->text.rfind("Error in exiting HRX API. Error Id ", 0), 0u) << line->text;
        }
        EXPECT_FALSE(testkit::has_text("HRX API successfully exited"));
    }
    // Resetting again removes the injected failure of the last round, so this shutdown, still
    // without a start-up, succeeds and logs its message.
    HRXSiReset();
    HRXSiFwReset();
    yondra_shutdown();
    EXPECT_TRUE(testkit::has_text("HRX API successfully exited"));
}

} /* namespace */
