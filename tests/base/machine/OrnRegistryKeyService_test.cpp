/*
 * Checks the registry key service and the profile list built on the registry, all under a
 * temporary machine root. The service works in two stages: Open picks a root, then OpenKeyIfExists
 * or OpenOrCreateKey picks the key that values are read from and written to. The tests pin down
 * the codes returned when a stage is missing or repeated, and the rules for creating a watcher.
 * The profile tests write keys through the raw handle and compare them with what the enumerator
 * yields.
 */
#include "base/machine/OrnProfileListEnumerator.h"
#include "base/machine/OrnRegistryChangeWatcher.h"
#include "base/machine/OrnRegistryKeyService.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

OrnWideStringRef Ref(const char16_t* text) { return OrnWideStringRef::FromCString(text); }
std::u16string Text(const OrnWideString& s) { return std::u16string(s.Data(), static_cast<std::size_t>(s.Length())); }

// The machine root is global to the process. Setting it for each test gives an empty registry, and
// resetting it keeps later tests off a deleted directory.
class RegistryKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }
    TempDir m_root;
};

// Passes the object on without adding a reference, so the test that receives the pointer has to
// release it.
OrnCode StoreWatcher(void* object, void* target)
{
    *static_cast<OrnRegistryChangeWatcher**>(target) = static_cast<OrnRegistryChangeWatcher*>(object);
    return rc::Ok;
}
const OrnOutPointerTraits kWatcherTraits{1, &StoreWatcher};

TEST_F(RegistryKeyServiceTest, EveryOperationBeforeOpenSaysNotOpened)
{
    OrnRegistryKeyService key;
    std::uint32_t dw = 0;
    OrnWideString s;
    OrnRegistryChangeWatcher* watcher = nullptr;
    const OrnReceiverRef receiver{&kWatcherTraits, &watcher, 1};
    // All calls run, from left to right, while the array is filled, and the codes are compared
    // afterwards. CloseKey and SetViewMode are held to the same rule as the reads and writes.
    const OrnCode codes[] = {
        key.SetViewMode(2),
        key.OpenKeyIfExists(Ref(u"Software")),
        key.OpenOrCreateKey(Ref(u"Software")),
        key.DeleteKey(Ref(u"Software"), false),
        key.DeleteValue(Ref(u"x")),
        key.CloseKey(),
        key.GetDWordValue(dw, Ref(u"x")),
        key.GetStringValue(s, Ref(u"x")),
        key.SetStringValue(Ref(u"v"), Ref(u"x")),
        key.SetDWordValue(1, Ref(u"x"), false),
        key.CreateChangeWatcher(receiver, false),
    };
    for (OrnCode code : codes) {
        EXPECT_EQ(code, rc::NotOpened);
    }
    EXPECT_FALSE(key.KeyExists(Ref(u"Software")));
    EXPECT_FALSE(key.ValueExists(Ref(u"x")));
    EXPECT_FALSE(key.IsOpened());
    EXPECT_EQ(watcher, nullptr);
    // Nothing was created on disk either.
    OrnBasWinRegistryHandle raw(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(raw.KeyExists(u"Software"));

    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    // A second Open is refused whether it names the same root or another one, so a service keeps
    // its root once it has one.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE), rc::AlreadyOpened);
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER), rc::AlreadyOpened);
    EXPECT_FALSE(key.IsOpened()); // a root, but no key yet
}

TEST_F(RegistryKeyServiceTest, ReadsAndWritesThroughOneKey)
{
    OrnRegistryKeyService key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    // The failed open leaves the service usable with its root, so the next call can create the key
    // on the same object.
    EXPECT_LT(key.OpenKeyIfExists(Ref(u"Software\\Orn\\Qev")), 0);
    ASSERT_EQ(key.OpenOrCreateKey(Ref(u"Software\\Orn\\Qev")), rc::Ok);
    EXPECT_TRUE(key.IsOpened());
    ASSERT_EQ(key.SetStringValue(Ref(u"17"), Ref(u"NewsID")), rc::Ok);
    ASSERT_EQ(key.SetDWordValue(4711, Ref(u"BuildNo"), false), rc::Ok);

    // A second service proves that the values reached the registry and are not just remembered by
    // the first. The key and value names differ in case on purpose, since lookups must ignore it.
    OrnRegistryKeyService other;
    ASSERT_EQ(other.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    EXPECT_TRUE(other.KeyExists(Ref(u"software\\orn\\QEV")));
    ASSERT_EQ(other.OpenKeyIfExists(Ref(u"SOFTWARE\\Orn\\Qev")), rc::Ok);
    OrnWideString news;
    std::uint32_t build = 0;
    EXPECT_EQ(other.GetStringValue(news, Ref(u"newsid")), rc::Ok);
    EXPECT_EQ(Text(news), u"17");
    EXPECT_EQ(other.GetDWordValue(build, Ref(u"BUILDNO")), rc::Ok);
    EXPECT_EQ(build, 4711u);
    EXPECT_TRUE(other.ValueExists(Ref(u"BuildNo")));
    EXPECT_EQ(other.DeleteValue(Ref(u"BuildNo")), rc::Ok);
    // Deleting is not idempotent: the second attempt on the same name reports an error code of its
    // own, and callers that do not care must tolerate it.
    EXPECT_EQ(other.DeleteValue(Ref(u"BuildNo")), OrnCodeFromHex(0xE001003D));
    EXPECT_EQ(other.CloseKey(), rc::Ok);
    EXPECT_FALSE(other.IsOpened());
}

TEST_F(RegistryKeyServiceTest, WatcherCreationRulesAndIdentity)
{
    OrnRegistryKeyService key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    ASSERT_EQ(key.OpenOrCreateKey(Ref(u"Software\\Orn\\Qev")), rc::Ok);
    OrnRegistryChangeWatcher* watcher = nullptr;
    // The last receiver field must agree with the 1 in kWatcherTraits. With 2 the call is refused
    // before anything is stored, so the pointer stays null.
    EXPECT_EQ(key.CreateChangeWatcher({&kWatcherTraits, &watcher, 2}, false), rc::IncompatibleBuffer);
    EXPECT_EQ(watcher, nullptr);
    ASSERT_EQ(key.CreateChangeWatcher({&kWatcherTraits, &watcher, 1}, false), rc::Ok);
    ASSERT_NE(watcher, nullptr);
    // Starts at 99, so that the 1 and the 0 expected below can only come from QueryInterface
    // writing them.
    std::uint32_t known = 99;
    EXPECT_EQ(watcher->QueryInterface(31, 1, &known), watcher);
    EXPECT_EQ(known, 1u);
    EXPECT_EQ(watcher->QueryInterface(31, 2, &known), nullptr);
    EXPECT_EQ(watcher->QueryInterface(19, 0, &known), nullptr);
    EXPECT_EQ(known, 0u);
    // Armed at creation: nothing changed yet, so the event is not signalled.
    EXPECT_FALSE(watcher->IsSignalled());
    // The wait source is the event's handle, so the watcher can join a wait set.
    EXPECT_EQ(watcher->GetWaitSource().GetKind(), 1u);
    EXPECT_NE(watcher->GetWaitSource().GetHandle(), nullptr);
    // Destroying it with the notification outstanding returns.
    watcher->Release();

    // A service without an open key cannot watch.
    OrnRegistryKeyService bare;
    ASSERT_EQ(bare.Open(HKEY_LOCAL_MACHINE), rc::Ok);
    // The pointer still holds the released watcher. Clearing it lets the check below show that a
    // refused call stores nothing.
    watcher = nullptr;
    EXPECT_LT(bare.CreateChangeWatcher({&kWatcherTraits, &watcher, 1}, false), 0);
    EXPECT_EQ(watcher, nullptr);
}

class ProfileListTest : public RegistryKeyServiceTest {
protected:
    // A null path creates the profile key without a ProfileImagePath value, which is the case the
    // enumerator has to skip. The first call also creates the list key itself.
    void AddProfile(const char16_t* sid, const char16_t* path)
    {
        OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(h.OpenOrCreateKey(std::u16string(OrnProfileListEnumerator::kListKey) + u"\\" + sid), 0);
        if (path != nullptr) {
            ASSERT_EQ(h.SetStringValue(path, u"ProfileImagePath", true), 0);
        }
    }
    // Expects the enumerator to stand on its first pair already. Past the last pair the loop ends
    // whether Next fails or the following Current does.
    static std::vector<std::pair<std::u16string, std::u16string>> Walk(IOrnStringPairEnumerator& e)
    {
        std::vector<std::pair<std::u16string, std::u16string>> out;
        StringPair p;
        while (OrnSucceeded(e.Current(p))) {
            out.emplace_back(Text(p.first), Text(p.second));
            if (OrnFailed(e.Next())) {
                break;
            }
        }
        return out;
    }
};

// Of four profiles the second and the last have no path. Skipping at the end is the harder case,
// because there is no later entry to land on and the walk must simply finish after two pairs.
TEST_F(ProfileListTest, SkipsProfilesWithoutImagePathAndExpandsTheRest)
{
    AddProfile(u"S-1-5-18", u"%systemroot%\\system32\\config\\systemprofile");
    AddProfile(u"S-1-5-19", nullptr);
    AddProfile(u"S-1-5-21-0-0-0-1000", u"C:\\Users\\anna");
    AddProfile(u"S-1-5-21-0-0-0-1001", nullptr); // the last one is skipped too

    std::unique_ptr<IOrnStringPairEnumerator> e;
    ASSERT_EQ(OrnProfileListEnumerator::Create(e), rc::Ok);
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"S-1-5-18", u"C:\\Windows\\system32\\config\\systemprofile"},
        {u"S-1-5-21-0-0-0-1000", u"C:\\Users\\anna"},
    };
    EXPECT_EQ(Walk(*e), expected);
    StringPair p;
    EXPECT_EQ(e->Current(p), rc::NoCurrentItem);
    // Next past the end answers NoCurrentItem here, whereas Next on an empty OrnModuleEnumerator
    // answers EndReached. Reset then makes the whole walk repeatable.
    EXPECT_EQ(e->Next(), rc::NoCurrentItem);
    ASSERT_EQ(e->Reset(), rc::Ok);
    EXPECT_EQ(Walk(*e), expected);
}

// The two failures differ: a missing list key gives a negative code, while a list with no usable
// profile gives NoCurrentItem. In the second case the caller's pointer stays null.
TEST_F(ProfileListTest, NoListOrNoUsableProfileFailsCreation)
{
    std::unique_ptr<IOrnStringPairEnumerator> e;
    EXPECT_LT(OrnProfileListEnumerator::Create(e), 0);
    AddProfile(u"S-1-5-19", nullptr);
    EXPECT_EQ(OrnProfileListEnumerator::Create(e), rc::NoCurrentItem);
    EXPECT_EQ(e, nullptr);
}

} // namespace
