/*
 * Tests that a registry change watcher wakes for changes made behind its back by the sqlite3 tool,
 * another thread or a second key service. The fixture puts the registry under a temporary machine
 * root and opens the key Software\Orn\Qev, and Watch then creates an armed watcher on it. A test
 * has to call Watch before it makes a change, and calls Rearm before it waits for the next one.
 */
#include "base/machine/OrnRegistryChangeWatcher.h"
#include "base/machine/OrnRegistryKeyService.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/RegistryHive.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// Waits are bounded only as a safety net; a change is seen within ~20 ms.
constexpr std::int32_t kSafetyMs = 10000;

OrnWideStringRef Ref(const char16_t* text)
{
    return OrnWideStringRef::FromCString(text);
}

// Both pointers arrive untyped, so the target must be the address of an OrnRegistryChangeWatcher
// pointer. No reference is added here; TearDown makes the one matching Release.
OrnCode StoreWatcher(void* object, void* target)
{
    *static_cast<OrnRegistryChangeWatcher**>(target) = static_cast<OrnRegistryChangeWatcher*>(object);
    return rc::Ok;
}
const OrnOutPointerTraits kWatcherTraits{1, &StoreWatcher};

class ChangeWatcherTest : public ::testing::Test {
protected:
    // The root has to be set before Open, so that the key is created under the temporary
    // directory.
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(m_key.Open(HKEY_LOCAL_MACHINE), rc::Ok);
        ASSERT_EQ(m_key.OpenOrCreateKey(Ref(u"Software\\Orn\\Qev")), rc::Ok);
    }
    // The watcher pointer is still null when Watch was not reached or failed. The watcher is
    // released while the temporary root is still in force, and the root is reset last because it
    // is shared by the whole process.
    void TearDown() override
    {
        if (m_watcher != nullptr) {
            m_watcher->Release();
        }
        machine::SetMachineRootForTesting("");
    }
    void Watch(bool subtree)
    {
        ASSERT_EQ(m_key.CreateChangeWatcher({&kWatcherTraits, &m_watcher, 1}, subtree), rc::Ok);
        ASSERT_NE(m_watcher, nullptr);
    }
    // The statement sits inside double quotes on the shell command line, so it must contain none
    // itself. A backslash before a letter, as in SOFTWARE\Orn, passes through the shell unchanged
    // there.
    static void Sqlite(const std::string& sql)
    {
        // The tool waits out the monitor's polling reads instead of failing with
        // "database is locked".
        const std::string cmd = "sqlite3 -cmd '.timeout 10000' '" +
                                machine::RegistryHive::FilePath(machine::Hive::LocalMachine) + "' \"" + sql +
                                "\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    TempDir m_root;
    OrnRegistryKeyService m_key;
    OrnRegistryChangeWatcher* m_watcher = nullptr;
};

TEST_F(ChangeWatcherTest, ValueWrittenWithTheSqliteToolIsReadAndWakesTheWatcherTwice)
{
    Watch(false);
    EXPECT_FALSE(m_watcher->IsSignalled());
    // The SELECT supplies the key's id. If no path matched, the tool would insert nothing and
    // still exit with 0, so the mistake would show up as a failed wait below.
    Sqlite("INSERT INTO vals(key, name, type, data) SELECT id, 'NewsID', 1, 'news-1' FROM keys "
           "WHERE path = 'SOFTWARE\\Orn\\Qev'");
    ASSERT_TRUE(m_watcher->WaitForChange(kSafetyMs));
    OrnWideString news;
    ASSERT_EQ(m_key.GetStringValue(news, Ref(u"NewsID")), rc::Ok);
    EXPECT_EQ(std::u16string(news.Data(), news.Length()), u"news-1");

    // Re-armed, the watcher is quiet until the next change, then fires again.
    ASSERT_TRUE(OrnSucceeded(m_watcher->Rearm()));
    EXPECT_FALSE(m_watcher->IsSignalled());
    Sqlite("UPDATE vals SET data = 'news-2' WHERE name = 'newsid'");
    ASSERT_TRUE(m_watcher->WaitForChange(kSafetyMs));
    ASSERT_EQ(m_key.GetStringValue(news, Ref(u"NewsID")), rc::Ok);
    EXPECT_EQ(std::u16string(news.Data(), news.Length()), u"news-2");
}

// The writer creates a subkey and then sets a value in it, so the first wait may return between
// these two changes.
TEST_F(ChangeWatcherTest, SubtreeWatcherSeesSubkeysAndOwnerRearmsOnItsThread)
{
    Watch(true);
    std::thread writer([] {
        OrnRegistryKeyService w;
        if (OrnSucceeded(w.Open(HKEY_LOCAL_MACHINE)) &&
            OrnSucceeded(w.OpenOrCreateKey(Ref(u"Software\\Orn\\Qev\\StatusData")))) {
            EXPECT_EQ(w.SetDWordValue(1, Ref(u"x"), false), rc::Ok);
        }
    });
    EXPECT_TRUE(m_watcher->WaitForChange(kSafetyMs));
    // Joining before Rearm makes sure both of the writer's changes are over. A late one could
    // otherwise satisfy the second wait in place of the write made below.
    writer.join();
    ASSERT_TRUE(OrnSucceeded(m_watcher->Rearm()));
    OrnRegistryKeyService w;
    ASSERT_EQ(w.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    ASSERT_EQ(w.OpenKeyIfExists(Ref(u"Software\\Orn\\Qev\\StatusData")), rc::Ok);
    ASSERT_EQ(w.SetDWordValue(2, Ref(u"x"), false), rc::Ok);
    EXPECT_TRUE(m_watcher->WaitForChange(kSafetyMs));
}

// The delete may run before or after the waiter starts waiting, and both orders must end in a
// wake-up. The flag is read after join, so the two threads do not race on it.
TEST_F(ChangeWatcherTest, DeletingTheWatchedKeyWakesAWaitingThread)
{
    Watch(false);
    bool woke = false;
    std::thread waiter([this, &woke] { woke = m_watcher->WaitForChange(kSafetyMs); });
    OrnRegistryKeyService w;
    ASSERT_EQ(w.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    ASSERT_EQ(w.DeleteKey(Ref(u"Software\\Orn"), true), rc::Ok);
    waiter.join();
    EXPECT_TRUE(woke);
    // The key is gone: re-arming still succeeds or fails cleanly, and
    // destroying the watcher afterwards returns.
    m_watcher->Rearm();
}

} // namespace
