/*
 * Checks the adapters that present a module stream through the framework stream interface, the
 * forwarder that leads back the other way, and a matching pair for handle marshalers. A call
 * passes through the adapter to the inner stream, and the memory stream's own codes come back.
 * Chains of adapters show that saved state and mapped views survive each conversion, while
 * counters of releases and destructions settle who owns what. Calls an adapter cannot carry are
 * refused before they reach the object behind it.
 */
#include "base/files/OrnFileStream.h"
#include "base/streams/OrnFrameworkStreamAdapters.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnXorStream.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

std::vector<std::uint8_t> Contents(const OrnMemoryStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Size());
}

// One adapter goes through the calls in order, and later lines rely on the size left by earlier
// ones: 10 bytes at first, 12 after WriteAt, 4 after SetSize.
TEST(OrnFrameworkStreamAdapters, AdapterForwardsAndAnswersLikeTheInnerStream)
{
    const std::string text = "0123456789";
    OrnMemoryStream inner;
    ASSERT_EQ(inner.Write(text.data(), text.size(), nullptr), rc::Ok);
    OrnFrameworkStreamAdapter adapter(&inner);
    EXPECT_TRUE(adapter.IsValid());
    EXPECT_TRUE(adapter.SupportsRandomAccess());
    EXPECT_TRUE(adapter.SupportsViews());
    char buf[8];
    std::uint64_t n = 0;
    EXPECT_EQ(adapter.ReadAt(10, buf, 4, &n), rc::EndOfData); // exactly as the memory stream
    // Only 2 of the 4 bytes asked for lie at offset 8 of 10; since a count is passed, they are
    // delivered as a ShortRead.
    EXPECT_EQ(adapter.ReadAt(8, buf, 4, &n), rc::ShortRead);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(adapter.Seek(2, kOrnSeekBegin), rc::Ok);
    EXPECT_EQ(adapter.Read(buf, 3, &n), rc::Ok);
    EXPECT_EQ(std::string(buf, 3), "234");
    std::int64_t pos = 0;
    EXPECT_EQ(adapter.Tell(&pos), rc::Ok);
    EXPECT_EQ(pos, 5);
    // Writing exactly at the end extends the stream, from 10 to 12 bytes.
    EXPECT_EQ(adapter.WriteAt(10, "ab", 2, &n), rc::Ok);
    std::uint64_t size = 0;
    EXPECT_EQ(adapter.GetSize(&size), rc::Ok);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(adapter.Seek(-1, kOrnSeekBegin), rc::SeekBeforeStart);
    adapter.Release(); // on the stack: nothing happens
    // The adapter still works after Release, and the new size reaches the inner stream.
    EXPECT_EQ(adapter.SetSize(4), rc::Ok);
    EXPECT_EQ(inner.Size(), 4u);

    IOrnFrameworkStreamView* view = nullptr;
    ASSERT_EQ(adapter.MapView(1, 2, &view, true), rc::Ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetLength(), 2u);
    EXPECT_EQ(view->GetOffset(), 1);
    EXPECT_EQ(*view->GetFirstByte(), '1');
    // GetLength gives the 2 bytes of the window, while this 4 matches the size of the whole stream
    // after SetSize(4).
    EXPECT_EQ(view->GetViewSize(), 4u);
    EXPECT_EQ(view->ReachesEnd(), 1);
    EXPECT_EQ(view->IsReadOnly(), 1);
    EXPECT_EQ(view->Flush(), rc::Ok);
    // The caller owns the view and ends it. The pointer is then cleared by hand, so that the check
    // after the failing MapView can show that nothing was stored.
    view->Release();
    view = nullptr;
    // A length of 0 asks for everything from the offset on, but offset 4 is already the end.
    EXPECT_EQ(adapter.MapView(4, 0, &view, true), rc::EndOfData);
    EXPECT_EQ(view, nullptr);
}

// Counts the releases it receives instead of going away.
class ReleaseCountingStream : public OrnMemoryStream {
public:
    // The test keeps these streams on its stack, where a real release would free memory that never
    // came from the heap.
    void Release(const OrnAllocatorRef&) override { ++releases; }
    int releases = 0;
};

// Counts its own destruction.
class CountedAdapter : public OrnFrameworkStreamAdapter {
public:
    CountedAdapter(IOrnStream* inner, bool ownsInner, bool onHeap, int& destroyed)
        : OrnFrameworkStreamAdapter(inner, ownsInner, onHeap), m_destroyed(destroyed)
    {
    }
    ~CountedAdapter() override { ++m_destroyed; }

private:
    // A reference to the test's own counter, as the adapter is gone by the time the count is read.
    int& m_destroyed;
};

// Release deletes an adapter on the heap and nothing else; an adapter that
// owns its stream releases it exactly once when it goes, whenever that is.
TEST(OrnFrameworkStreamAdapters, OwningHeapAdapterReleasesItsStream)
{
    // Release destroys the adapter only when onHeap is set, and the inner stream is released only
    // when an owning adapter is destroyed. The third row therefore expects 0 and 0 until the test
    // deletes the adapter.
    const struct {
        bool ownsInner;
        bool onHeap;
        int destroyedByRelease;
        int releasesByRelease;
    } cases[] = {
        {true, true, 1, 1},
        {false, true, 1, 0},
        {true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "owns " << c.ownsInner << ", on heap " << c.onHeap);
        ReleaseCountingStream inner;
        int destroyed = 0;
        // The third case comes from new as well, though its onHeap is false: the flag, not the
        // real storage, decides what Release does, and the test can then choose when the adapter
        // ends.
        auto* adapter = new CountedAdapter(&inner, c.ownsInner, c.onHeap, destroyed);
        EXPECT_EQ(adapter->Write("x", 1, nullptr), rc::Ok);
        // The adapter may be gone after this call, so only destroyed and inner are read until the
        // counter shows that it still exists.
        adapter->Release();
        EXPECT_EQ(destroyed, c.destroyedByRelease);
        EXPECT_EQ(inner.releases, c.releasesByRelease);
        if (destroyed == 0) {
            delete adapter; // its owner ends an adapter that is not on the heap
            EXPECT_EQ(inner.releases, c.ownsInner ? 1 : 0);
        }
        EXPECT_EQ(inner.Size(), 1u);
    }
}

TEST(OrnFrameworkStreamAdapters, StateWithoutCompanionAndSequentialLimits)
{
    OrnMemoryStream target;
    OrnXorStream filter(&target);
    OrnFrameworkStreamAdapter overFilter(&filter);
    OrnMemoryStream sink;
    OrnFrameworkStreamAdapter sinkAdapter(&sink);
    // The filter offers no state to save or load, so both calls are refused and the sink stays
    // empty.
    EXPECT_EQ(overFilter.SaveState(&sinkAdapter, nullptr, 0), rc::IncompatibleBuffer);
    EXPECT_EQ(overFilter.LoadState(&sinkAdapter, nullptr, 0), rc::IncompatibleBuffer);
    EXPECT_FALSE(overFilter.QueryState(7));
    EXPECT_EQ(sink.Size(), 0u);

    OrnMemoryStream inner;
    // This adapter lets Write through but refuses whatever needs a position, a size or a view,
    // even though the memory stream below could do it.
    OrnSequentialFrameworkStreamAdapter sequential(&inner);
    IOrnFrameworkStreamView* view = nullptr;
    EXPECT_EQ(sequential.MapView(0, 0, &view, true), rc::IncompatibleBuffer);
    char buf[1];
    std::uint64_t n = 0;
    std::int64_t pos = 0;
    std::uint64_t size = 0;
    EXPECT_EQ(sequential.ReadAt(0, buf, 1, &n), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.WriteAt(0, buf, 1, &n), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.Tell(&pos), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.Seek(0, 0), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.GetSize(&size), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.SetSize(0), rc::IncompatibleBuffer);
    EXPECT_EQ(sequential.Write("ab", 2, &n), rc::Ok);
    EXPECT_EQ(inner.Size(), 2u);
}

TEST(OrnFrameworkStreamAdapters, StateRoundTripsThroughBothDirections)
{
    // Module stream -> framework adapter -> forwarder -> module stream: the
    // memory stream's state travels through every adapter and comes back.
    OrnMemoryStream source;
    ASSERT_EQ(source.Write("state!", 6, nullptr), rc::Ok);
    OrnFrameworkStreamAdapter sourceAdapter(&source);
    OrnMemoryStream saved;
    OrnFrameworkStreamAdapter savedAdapter(&saved);
    ASSERT_EQ(sourceAdapter.SaveState(&savedAdapter, nullptr, 0), rc::Ok);
    // The saved form is the two-byte tag 7, an eight-byte little-endian count of 6 and then the
    // bytes, 16 in all.
    EXPECT_EQ(Contents(saved),
              (std::vector<std::uint8_t>{7, 0, 6, 0, 0, 0, 0, 0, 0, 0, 's', 't', 'a', 't', 'e', '!'}));

    OrnStreamForwarder forwarder(&sourceAdapter); // a framework stream seen as a module stream
    OrnMemoryStream again;
    ASSERT_EQ(forwarder.SaveState(&again, nullptr, 0), rc::Ok);
    // Two more conversions on the way must not change a single byte of the saved form.
    EXPECT_EQ(Contents(again), Contents(saved));

    // LoadState expects its source to stand right behind the two-byte tag.
    ASSERT_EQ(saved.Seek(2, 0), rc::Ok);
    OrnMemoryStream loaded;
    OrnFrameworkStreamAdapter loadedAdapter(&loaded);
    OrnStreamForwarder loadedForwarder(&loadedAdapter);
    ASSERT_EQ(loadedForwarder.LoadState(&saved, nullptr, 0), rc::Ok);
    EXPECT_EQ(Contents(loaded), Contents(source));
    EXPECT_TRUE(loadedForwarder.QueryState(7));
}

TEST(OrnFrameworkStreamAdapters, ForwarderViewsAreCopiedAndOwned)
{
    const std::string text = "abcdefghij";
    OrnMemoryStream inner(text.data(), text.size());
    OrnFrameworkStreamAdapter adapter(&inner);
    OrnStreamForwarder forwarder(&adapter);
    // The pointers are compared as the requested interface, because the base classes of one object
    // may sit at different addresses.
    EXPECT_EQ(forwarder.QueryInterface(kOrnStreamId, 1, nullptr), static_cast<IOrnStream*>(&forwarder));
    EXPECT_EQ(forwarder.QueryInterface(kOrnStreamStateId, 1, nullptr),
              static_cast<IOrnStreamState*>(&forwarder));
    IOrnStreamView* view = nullptr;
    // The receiver wraps the address of view, and the new view is stored through it; four bytes
    // from offset 3 are "defg".
    ASSERT_EQ(forwarder.MapView(3, 4, OrnStreamViewReceiver(&view), true), rc::Ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->length, 4u);
    EXPECT_EQ(view->offset, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view->FirstByte()), 4), "defg");
    EXPECT_EQ(view->QueryInterface(kOrnStreamViewId, 1, nullptr), view);
    view->Release(); // releases the framework view and, through it, the memory view

    OrnReceiverRef tooNew = OrnStreamViewReceiver(&view);
    tooNew.version = 2;
    // It still held the released view. Cleared, it shows below that a receiver with too high a
    // version gets nothing stored.
    view = nullptr;
    EXPECT_EQ(forwarder.MapView(0, 0, tooNew, true), rc::BadArgument);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(forwarder.MapView(10, 0, OrnStreamViewReceiver(&view), true), rc::EndOfData);
    char buf[3];
    // Two of the three bytes are left at offset 8. Without a count the caller could not learn of a
    // partial read, so the answer is EndOfData instead of ShortRead.
    EXPECT_EQ(forwarder.ReadAt(8, buf, 3, nullptr), rc::EndOfData);
}

// Records the kinds and handles it is given; the 77 it hands out shows that an unmarshaled handle
// came from here.
struct CountingFrameworkMarshaler : IOrnFrameworkHandleMarshaler {
    std::int32_t UnmarshalHandle(std::intptr_t* handle, std::uint32_t kind, void*) override
    {
        kinds.push_back(kind);
        *handle = 77;
        return 0;
    }
    std::int32_t MarshalHandle(std::intptr_t handle, std::uint32_t kind, void*) override
    {
        kinds.push_back(kind);
        handles.push_back(handle);
        return 0;
    }
    bool CanMarshal() override { return true; }
    std::vector<std::uint32_t> kinds;
    std::vector<std::intptr_t> handles;
};

// Only the synchronous calls are counted; the asynchronous pair just answers NotImplemented.
struct CountingModuleMarshaler : IOrnHandleMarshaler {
    void* QueryInterface(std::uint32_t, std::uint32_t, std::uint32_t*) override { return nullptr; }
    OrnCode UnmarshalHandle(std::intptr_t* handle, void*) override
    {
        ++calls;
        *handle = 5;
        return rc::Ok;
    }
    OrnResult UnmarshalHandleAsync(std::intptr_t*, void*) override
    {
        return OrnResult::Error(rc::NotImplemented);
    }
    OrnCode MarshalHandle(std::intptr_t, void*) override
    {
        ++calls;
        return rc::Ok;
    }
    OrnResult MarshalHandleAsync(std::intptr_t, void*) override
    {
        return OrnResult::Error(rc::NotImplemented);
    }
    int calls = 0;
};

TEST(OrnFrameworkStreamAdapters, MarshalerAdaptersPassKindZeroOnly)
{
    CountingModuleMarshaler module;
    OrnFrameworkMarshalerAdapter toFramework(&module);
    std::intptr_t handle = 0;
    // The module interface has no parameter for the kind, so the adapter can carry only kind 0.
    // Kinds 1 and 2 are refused before the module marshaler is called.
    EXPECT_EQ(toFramework.MarshalHandle(3, 1, nullptr), rc::NotImplemented);
    EXPECT_EQ(toFramework.UnmarshalHandle(&handle, 2, nullptr), rc::NotImplemented);
    EXPECT_EQ(module.calls, 0);
    EXPECT_EQ(toFramework.UnmarshalHandle(&handle, 0, nullptr), rc::Ok);
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(module.calls, 1);
    EXPECT_TRUE(toFramework.CanMarshal());

    CountingFrameworkMarshaler framework;
    OrnHandleMarshalerAdapter toModule(&framework);
    EXPECT_EQ(toModule.MarshalHandle(9, nullptr), rc::Ok);
    EXPECT_EQ(toModule.UnmarshalHandle(&handle, nullptr), rc::Ok);
    EXPECT_EQ(handle, 77);
    // In this direction the caller gives no kind, and the adapter fills in 0 for both calls.
    EXPECT_EQ(framework.kinds, (std::vector<std::uint32_t>{0, 0}));
    // The adapter answers the asynchronous calls itself, so the framework marshaler's record stays
    // at two entries.
    const OrnResult async = toModule.MarshalHandleAsync(9, nullptr);
    EXPECT_EQ(async.Code(), rc::NotImplemented);
    EXPECT_EQ(toModule.UnmarshalHandleAsync(&handle, nullptr).Code(), rc::NotImplemented);
    EXPECT_EQ(framework.kinds.size(), 2u);
    EXPECT_EQ(toModule.QueryInterface(kOrnHandleMarshalerId, 1, nullptr),
              static_cast<IOrnHandleMarshaler*>(&toModule));
}

TEST(OrnFrameworkStreamAdapters, FileStreamStateTravelsWithItsHandle)
{
    TempDir root;
    // Paths such as C:\f are looked up under this root, with drive_c as the C drive. The setting
    // outlives the test, so it is put back to empty at the end.
    machine::SetMachineRootForTesting(root.Path());
    std::filesystem::create_directories(root.Path() + "/drive_c");
    std::ofstream(root.Path() + "/drive_c/f") << "abc";
    {
        // The inner scope ends the file stream before the root is reset and the directory goes
        // away.
        OrnFileStream file;
        ASSERT_EQ(file.Open(u"C:\\f", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0), rc::Ok);
        std::intptr_t handle = -1;
        ASSERT_EQ(file.GetHandle(&handle), rc::Ok);
        OrnFrameworkStreamAdapter adapter(&file);
        OrnMemoryStream saved;
        OrnFrameworkStreamAdapter savedAdapter(&saved);
        CountingFrameworkMarshaler marshaler;
        ASSERT_EQ(adapter.SaveState(&savedAdapter, &marshaler, 0), rc::Ok);
        // The file's own handle arrives exactly once, so the adapter must hand the framework
        // marshaler on to the file stream in a form that it can call.
        EXPECT_EQ(marshaler.handles, (std::vector<std::intptr_t>{handle}));
        EXPECT_EQ(saved.Size(), 32u);
    }
    machine::SetMachineRootForTesting("");
}

} // namespace
