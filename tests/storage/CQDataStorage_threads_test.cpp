// The data storage called from several threads at once: changes from many
// sources, saves and exports interleave; every change lands, each is
// distributed once, and what was saved loads again.
#include "storage/CQDataStorage.h"

#include <gtest/gtest.h>

#include "base/streams/OrnMemoryStream.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Changes made on several threads end up in this sink, so the counter is atomic. It keeps only the
// number of calls, and it answers Ok to each one.
class CountingSink final : public IQDataChangeSink {
public:
    OrnCode OnChange(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        calls.fetch_add(1);
        return rc::Ok;
    }
    std::atomic<int> calls{0};
};

// Builds the storage operations over a TestOperationsFactory that it holds by value. The
// operations receive that member's address, so the factory has to outlive the storages made with
// it. The tests ensure this by declaring it first and releasing the storage before the scope ends.
class HostFactory : public CQDataStorageFactory {
public:
    OrnCode CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                             CQChangeNotifier* notifier, OrnLogger* logger) override
    {
        // The constructor cannot return a code, so its outcome is read from ConstructionStatus and
        // handed on.
        out.reset(new CQStorageOperations(store, notifier, logger, &operations));
        return out->ConstructionStatus();
    }
    TestOperationsFactory operations;
};

// Saves as often as the timer service allows.
class FastSaveFactory : public HostFactory {
public:
    // Ignores the interval the storage asks for and gives the base factory 1 instead; the callback
    // is passed on as it came.
    OrnCode CreateSaveTimer(std::unique_ptr<OrnPeriodicTimer>& out, IOrnPeriodicTimerCallback* callback,
                            std::uint32_t) override
    {
        return CQDataStorageFactory::CreateSaveTimer(out, callback, 1);
    }
};

TEST(DataStorageThreads, ConcurrentChangesSavesAndExportsAllLand)
{
    ScratchMachine machine;
    CountingSink sink;
    HostFactory factory;
    CQDataStorage* storage = new CQDataStorage(&sink, nullptr, &factory);
    ASSERT_EQ(storage->ConstructionStatus(), rc::Ok);

    constexpr int kWriters = 4;
    constexpr int kChanges = 40;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Each writer has its own app key, so no two threads write the same path. Writer 2 at
            // change 5 applies qev/devices/local/apps/app2/n5/v.
            const std::string app = "app" + std::to_string(w);
            const std::u16string source(app.begin(), app.end());
            for (int i = 0; i < kChanges; ++i) {
                const CQDataNode change =
                    TreeOf({"qev/devices/local/apps/" + app + "/n" + std::to_string(i) + "/v"});
                const OrnStringRefBase<char16_t> name{source.data(), source.size()};
                // Writers 0 and 2 name a source while 1 and 3 pass an empty one, so both kinds of
                // change run side by side.
                if (storage->ApplyTree(change, w % 2 == 0 ? name : OrnStringRefBase<char16_t>{}, nullptr) != rc::Ok) {
                    // Failures are only counted here and checked once on the main thread, after
                    // the joins.
                    failures.fetch_add(1);
                }
            }
        });
    }
    std::thread saver([&] {
        while (!done.load()) {
            if (OrnFailed(storage->Save())) {
                failures.fetch_add(1);
            }
            OrnMemoryStream out;
            if (OrnFailed(storage->ExportAppData(&out, OrnStringRefBase<char16_t>{}))) {
                failures.fetch_add(1);
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    // The flag is set only after the writers have joined, so saves and exports may overlap any of
    // the changes. The saver uses the storage too and must be joined before Release.
    done.store(true);
    saver.join();
    EXPECT_EQ(failures.load(), 0);
    // One delivery for each ApplyTree call: 4 writers times 40 changes makes 160. A lost or
    // repeated delivery would change the sum.
    EXPECT_EQ(sink.calls.load(), kWriters * kChanges);
    storage->Release(); // the final save

    CQDataStorage* again = new CQDataStorage(&sink, nullptr, &factory);
    ASSERT_EQ(again->ConstructionStatus(), rc::Ok);
    CQDataNode doc;
    // The tree is copied into doc while the store's critical section is held; the checks below
    // then work on the copy without the lock.
    ASSERT_EQ(again->GetDocStore()->criticalSection.Enter(), rc::Ok);
    ASSERT_EQ(CQDocNode::ToDataNode(doc, again->GetDocStore()->root), rc::Ok);
    EXPECT_EQ(again->GetDocStore()->criticalSection.Leave(), rc::Ok);
    const CQDataNode& apps = doc.children.at(u"qev").children.at(u"devices").children.at(u"local").children.at(u"apps");
    // The four apps are the writers' own, and each must hold its 40 nodes n0 to n39.
    ASSERT_EQ(apps.children.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [key, app] : apps.children) {
        EXPECT_EQ(app.children.size(), static_cast<std::size_t>(kChanges)) << Narrow(key);
    }
    again->Release();
}


// The periodic save runs on the timer thread while changes arrive and while
// the storage goes: the timer is stopped before the final save, so the last
// document written is the whole one.
TEST(DataStorageThreads, PeriodicSavesRaceNeitherChangesNorTheEnd)
{
    ScratchMachine machine;
    CountingSink sink;
    FastSaveFactory factory;
    // The rounds share one scratch machine, so each storage starts from what the one before it
    // saved. Round 1 adds r1 beside r0, and the final count covers all three rounds.
    for (int round = 0; round < 3; ++round) {
        CQDataStorage* storage = new CQDataStorage(&sink, nullptr, &factory);
        ASSERT_EQ(storage->ConstructionStatus(), rc::Ok);
        for (int i = 0; i < 30; ++i) {
            const CQDataNode change =
                TreeOf({"qev/devices/local/apps/r" + std::to_string(round) + "/n" + std::to_string(i) + "/v"});
            ASSERT_EQ(storage->ApplyTree(change, {}, nullptr), rc::Ok);
        }
        // Released straight after the last change, with no explicit Save, so the nodes reach the
        // next storage only through the periodic and final saves.
        storage->Release();
    }
    HostFactory plain;
    CQDataStorage* again = new CQDataStorage(&sink, nullptr, &plain);
    ASSERT_EQ(again->ConstructionStatus(), rc::Ok);
    CQDataNode doc;
    ASSERT_EQ(again->GetDocStore()->criticalSection.Enter(), rc::Ok);
    ASSERT_EQ(CQDocNode::ToDataNode(doc, again->GetDocStore()->root), rc::Ok);
    EXPECT_EQ(again->GetDocStore()->criticalSection.Leave(), rc::Ok);
    const CQDataNode& apps = doc.children.at(u"qev").children.at(u"devices").children.at(u"local").children.at(u"apps");
    // Three rounds of 30 nodes each; a round that overwrote earlier data, or whose last save was
    // incomplete, would lower one of these counts.
    ASSERT_EQ(apps.children.size(), 3u);
    for (const auto& [key, app] : apps.children) {
        EXPECT_EQ(app.children.size(), 30u) << Narrow(key);
    }
    again->Release();
}
} // namespace
