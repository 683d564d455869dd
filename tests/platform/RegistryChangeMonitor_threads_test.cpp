/*
 * Checks that a watch on a registry key reports changes, and that parallel writers lose nothing.
 * The fixture opens a key below a temporary machine root and gets a notify object for it; a test
 * arms it with NotifyChange, changes the registry through another handle or the sqlite3 tool, and
 * waits for the status. One arming gives one completion, so a test arms again before it expects
 * the next.
 */
#include "platform/codes/OrnCodeList.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/RegistryNotifyKey.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using machine::RegistryChangeMonitor;

// Records completions; waits are bounded only as a safety net.
class Completions {
public:
    // The callback holds a plain pointer to this object, which must therefore outlive any watch
    // armed with it.
    RegistryChangeMonitor::Completion Sink()
    {
        return [this](std::int32_t status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_statuses.push_back(status);
            m_cv.notify_all();
        };
    }
    // `n` is the total since the object was made, not the number of new completions, so a second
    // wait in the same test asks for 2. The condition is tested before sleeping, so a completion
    // that came earlier is not missed. Returns false after 10 seconds.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_statuses.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can index it while further completions
    // arrive.
    std::vector<std::int32_t> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::int32_t> m_statuses;
};

class RegistryWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the key is opened, so that the registry data is created in the
        // temporary folder.
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(m_key.OpenOrCreateKey(u"Software\\Orn\\Qev"), 0);
        ASSERT_EQ(m_key.CreateHandleInternal(m_notify), 0);
    }
    void TearDown() override
    {
        // The watch has to go first: m_done is declared after m_notify and would be destroyed
        // before it, and a late completion would then reach a dead object.
        m_notify.reset();
        machine::SetMachineRootForTesting("");
    }

    TempDir m_root;
    OrnBasWinRegistryHandle m_key{HKEY_LOCAL_MACHINE};
    std::unique_ptr<machine::RegistryNotifyKey> m_notify;
    Completions m_done;
};

TEST_F(RegistryWatchTest, ValueChangeCompletesAndRearmingSeesTheNextOne)
{
    // 0x103 is the answer for a watch that has been armed; the outcome comes later through the
    // sink.
    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    OrnBasWinRegistryHandle writer(HKEY_LOCAL_MACHINE);
    // Opens the fixture's key under a lower-case spelling, so the change must be matched to the
    // watch without regard to case.
    ASSERT_EQ(writer.OpenKeyIfExists(u"software\\orn\\qev"), 0);
    ASSERT_EQ(writer.SetDWordValue(1, u"NHPeriod", false), 0);
    ASSERT_TRUE(m_done.WaitFor(1));
    EXPECT_EQ(m_done.Statuses()[0], 0);

    // A change made while the watch is not armed completes the next arming.
    ASSERT_EQ(writer.SetDWordValue(2, u"NHPeriod", false), 0);
    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    ASSERT_TRUE(m_done.WaitFor(2));
    EXPECT_EQ(m_done.Statuses()[1], 0);
}

TEST_F(RegistryWatchTest, SubtreeFlagDecidesWhetherSubkeyChangesCount)
{
    OrnBasWinRegistryHandle sub(HKEY_LOCAL_MACHINE);
    // The subkey has to exist before the watch is armed, because adding one counts as a change of
    // the key itself and would complete the watch.
    ASSERT_EQ(sub.OpenOrCreateKey(u"Software\\Orn\\Qev\\ConfigData"), 0);
    OrnBasWinRegistryHandle sibling(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(sibling.OpenOrCreateKey(u"Software\\Orn\\QevOther"), 0);

    // Without the subtree flag a value in a subkey does not count; closing
    // then completes the watch with the clean-up status.
    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    ASSERT_EQ(sub.SetDWordValue(1, u"v", false), 0);
    ASSERT_EQ(sibling.SetDWordValue(1, u"v", false), 0); // a name that merely starts alike
    m_notify->Close();
    ASSERT_TRUE(m_done.WaitFor(1));
    // The first status being the clean-up one proves that neither write was reported; either would
    // have put a 0 in front of it.
    EXPECT_EQ(m_done.Statuses()[0], RegistryChangeMonitor::kStatusNotifyCleanup);

    // The first notify object was closed above, so the subtree case gets a new one from the same
    // key.
    std::unique_ptr<machine::RegistryNotifyKey> tree;
    ASSERT_EQ(m_key.CreateHandleInternal(tree), 0);
    EXPECT_EQ(tree->NotifyChange(true, m_done.Sink()), 0x103);
    ASSERT_EQ(sub.SetDWordValue(2, u"v", false), 0);
    ASSERT_TRUE(m_done.WaitFor(2));
    EXPECT_EQ(m_done.Statuses()[1], 0);
}

TEST_F(RegistryWatchTest, WritesOfTheSqliteToolWakeTheWatch)
{
    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    // The tool waits out the monitor's polling reads instead of failing with
    // "database is locked".
    const std::string cmd =
        "sqlite3 -cmd '.timeout 10000' '" + machine::RegistryHive::FilePath(machine::Hive::LocalMachine) +
        "' \"INSERT INTO vals(key, name, type, data) SELECT id, 'NewsID', 1, 'x' FROM keys "
        "WHERE path = 'software\\orn\\qev'\"";
    // The tool writes to the hive file from another process, without going through the handle
    // class, so the watch has to notice the change in the file itself. The key's path is stored in
    // lower case, which is why the query spells it that way.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(m_done.WaitFor(1));
    EXPECT_EQ(m_done.Statuses()[0], 0);
}

TEST_F(RegistryWatchTest, DeletingTheKeyOrAddingASubkeyCompletes)
{
    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    OrnBasWinRegistryHandle writer(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(writer.OpenOrCreateKey(u"Software\\Orn\\Qev\\New"), 0); // a name change of the key
    ASSERT_TRUE(m_done.WaitFor(1));

    EXPECT_EQ(m_notify->NotifyChange(false, m_done.Sink()), 0x103);
    // Deletes the parent, and the watched key goes with it. The watch reports this with a status
    // of its own instead of 0.
    ASSERT_EQ(writer.DeleteKey(u"Software\\Orn", true), 0);
    ASSERT_TRUE(m_done.WaitFor(2));
    EXPECT_EQ(m_done.Statuses()[1], RegistryChangeMonitor::kStatusKeyDeleted);
}

TEST_F(RegistryWatchTest, WritersOnManyThreadsAreAllStored)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
            // The threads race to create the same key, and each must end up with a usable handle.
            // A thread that gives up here reports nothing itself, but its 25 names will be missing
            // from the final count.
            if (OrnFailed(h.OpenOrCreateKey(u"Software\\Orn\\Qev\\T"))) {
                return;
            }
            for (int i = 0; i < 25; ++i) {
                // Builds names from "vaa" to "vdy": the first letter stands for the thread, the
                // second for the step. No two writes share a name, so none can hide another.
                std::u16string name = u"v";
                name += static_cast<char16_t>(u'a' + t);
                name += static_cast<char16_t>(u'a' + i);
                EXPECT_EQ(h.SetDWordValue(static_cast<std::uint32_t>(i), name, false), 0);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(h.OpenKeyIfExists(u"Software\\Orn\\Qev\\T"), 0);
    std::vector<std::u16string> names;
    ASSERT_EQ(h.EnumValues(names), 0);
    // 4 threads with 25 values each make 100; a write lost to a conflict would leave fewer.
    EXPECT_EQ(names.size(), 100u);
}

} // namespace
