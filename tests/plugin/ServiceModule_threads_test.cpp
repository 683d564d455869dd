// The module's exports called from several threads at once: GetOrnObject
// and the release of plug-in objects take no lock, so they race with
// initialisations that fail.
#include "tests/plugin/ServiceModuleFixture.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Objects made and released on other threads while first initialisations
// keep failing hold no count: the host reads 0 throughout, nothing they
// release has been freed by a failure (the sanitizers watch), and the first
// successful initialisation afterwards starts from a clean count.
TEST_F(ServiceModuleTest, PluginObjectsMadeWhileFirstInitialisationsFailHoldNoCount)
{
    const OrnCode failure = OrnCodeFromHex(0xE0010045);
    OrnEnvironment::SetEnvironmentInitFailureForTesting(failure);
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::atomic<int> countsSeen{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t) {
        makers.emplace_back([&] {
            // Each keeps a few objects alive across several initialisations.
            std::array<IQServicePlugin*, 4> held{};
            std::size_t next = 0;
            while (!stop.load()) {
                void* object = nullptr;
                if (OrnFailed(getObject(&kIidQServicePlugin, &object)) || object == nullptr) {
                    ADD_FAILURE() << "GetOrnObject failed";
                    break;
                }
                made.fetch_add(1);
                if (held[next] != nullptr) {
                    held[next]->Release();
                }
                held[next] = static_cast<IQServicePlugin*>(object);
                next = (next + 1) % held.size();
                if (lockCount() != 0) {
                    countsSeen.fetch_add(1);
                }
            }
            for (IQServicePlugin* plugin : held) {
                if (plugin != nullptr) {
                    plugin->Release();
                }
            }
        });
    }
    // Keep failing until the makers have had a fair share of the run.
    for (int round = 0; round < 300 || made.load() < 300; ++round) {
        ASSERT_EQ(init(), failure);
    }
    stop.store(true);
    for (std::thread& maker : makers) {
        maker.join();
    }
    EXPECT_EQ(countsSeen.load(), 0);
    EXPECT_EQ(lockCount(), 0u);

    OrnEnvironment::SetEnvironmentInitFailureForTesting(0);
    ASSERT_EQ(init(), rc::Ok);
    EXPECT_EQ(lockCount(), 0u);
    IQServicePlugin* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(lockCount(), 1u);
    plugin->Release();
    EXPECT_EQ(lockCount(), 0u);
    EXPECT_EQ(finish(), rc::Ok);
}

} // namespace
