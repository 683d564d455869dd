/*
 * Runs the framework's start-up paths from eight threads at once and checks that each shared thing
 * comes into being a single time: the framework object, the log library, the crypto library and
 * the registry's names. Each test first brings the shared state back to its unloaded form or makes
 * its own registry, since otherwise the threads would find the work done and nothing would be
 * contended.
 */
#include "base/crypto/CryptoLibraryScope.h"
#include "base/components/OrnFrameworkObject.h"
#include "base/log/OrnLogLibrary.h"
#include "base/components/OrnNamedObjectRegistry.h"
#include "platform/crypto/OrnLibCrypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

// Each thread spins until the flag is set, which happens after the last one was created, so the
// bodies start close together. All are joined before the return, so bodies may use the caller's
// locals by reference.
template <class Body>
void RunTogether(Body body)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(i);
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
}

TEST(FrameworkStartupThreads, ConcurrentInitCreatesOneFrameworkObject)
{
    ReleaseFrameworkObject();
    std::vector<IOrnFrameworkObject*> seen(kThreads);
    RunTogether([&](int i) {
        EXPECT_EQ(InitFrameworkObject(), rc::Ok);
        // Each thread writes only its own slot, so the vector needs no lock.
        seen[i] = OrnFrameworkObject();
    });
    for (auto* object : seen) {
        EXPECT_EQ(object, seen[0]);
    }
    EXPECT_NE(OrnStringUtils(), nullptr);
}

TEST(FrameworkStartupThreads, ConcurrentFirstLoadsLoadTheLibraryOnce)
{
    ResetLogLibraryForTesting();
    std::atomic<int> creations{0};
    LogLibraryEnvironment env = OrnLogLibrary::Environment();
    // Counts the call and then creates the component through the regular factory, so the load
    // really succeeds.
    env.createComponent = [&](const ComponentDescriptor& d, void** out) {
        creations.fetch_add(1);
        IOrnBasObjectFactory5* factory = nullptr;
        OrnCode code = GetOrnBasObjectFactory(5, &factory);
        if (OrnSucceeded(code)) {
            code = factory->CreateFromDescriptor(d, out);
            factory->Release();
        }
        return code;
    };
    OrnLogLibrary::SetEnvironmentForTesting(&env);
    RunTogether([&](int) {
        LogLibraryRef library = GetLogLibrary();
        EXPECT_EQ(library->EnsureLoaded(), rc::Ok);
        EXPECT_NE(library->Interface(), nullptr);
    });
    EXPECT_EQ(creations.load(), 1);
    // The environment is a local of this test and must be taken out before it goes away.
    OrnLogLibrary::SetEnvironmentForTesting(nullptr);
    ResetLogLibraryForTesting();
}

TEST(FrameworkStartupThreads, ConcurrentScopesStartTheLibraryOnce)
{
    ResetCryptoLibraryHolderForTesting();
    // The counters cover the whole process, so the test compares with their values from before and
    // not with fixed numbers.
    const std::uint64_t before = OrnLibCryptoInitCount();
    const std::uint32_t active = OrnLibCryptoActiveCount();
    RunTogether([](int) {
        // Two scopes on each of eight threads make sixteen in all, yet the library may be started
        // only once.
        CryptoLibraryScope scope;
        CryptoLibraryScope nested;
    });
    EXPECT_EQ(OrnLibCryptoInitCount(), before + 1);
    ShutdownCryptoLibraryHolder();
    EXPECT_EQ(OrnLibCryptoActiveCount(), active);
    ResetCryptoLibraryHolderForTesting();
}

TEST(FrameworkStartupThreads, RegistryKeepsOneEntryPerNameUnderContention)
{
    OrnNamedObjectRegistry* registry = nullptr;
    ASSERT_EQ(CreateNamedObjectRegistry(nullptr, nullptr, &registry), rc::Ok);
    std::atomic<int> inserted{0};
    RunTogether([&](int i) {
        const OrnConnectionId id{static_cast<std::uint8_t>(i + 1)};
        for (int n = 0; n < 50; ++n) {
            // Fifty rounds run through a to z and then a to x again, so the 400 attempts of all
            // threads share 26 names and exactly 26 may succeed.
            const std::u16string name = u"name" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
            if (registry->Register(name, &id) == rc::Ok) {
                inserted.fetch_add(1);
            }
            OrnConnectionId out{};
            // Registered by this thread or another one before it: there.
            EXPECT_EQ(registry->Lookup(name, &out), rc::Ok);
        }
    });
    EXPECT_EQ(inserted.load(), 26);
    registry->Release();
}

} // namespace
