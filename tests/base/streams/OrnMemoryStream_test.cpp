/*
 * Checks the memory stream over storage it owns, over a fixed or read-only buffer of the caller,
 * and over a buffer object that does the growing. The tests pin down the codes at the edges of
 * seeking, reading and writing, then cover views, interface lookup, saved state, failing growth
 * and release through an allocator. Size, capacity and position are separate: a refused seek or a
 * failed growth leaves them as they were, while cutting the size below the position pulls the
 * position back.
 */
#include "base/containers/ByteVectorBuffer.h"
#include "base/containers/OrnContainerAllocator.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/core/OrnOutPtrReceiver.h"
#include "base/streams/OrnStreamCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

std::vector<std::uint8_t> Contents(const OrnMemoryStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Size());
}

// Each byte equals its offset (modulo 256), so a test can read an expected value off the position.
// The ASSERT ends only this helper on failure, not the test that called it.
void Fill(OrnMemoryStream& s, std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(s.WriteAt(0, bytes.data(), n, nullptr), rc::Ok);
}

TEST(OrnMemoryStream, SeekTable)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::int64_t start;
        std::int64_t offset;
        std::uint32_t origin;
        OrnCode expected;
        std::int64_t after;
    };
    // Origin 0 counts from the start, 1 from the position and 2 from the end. With size 10, offset
    // -11 from the end gives -1 and is refused. Adding 5 to kMax - 1 would overflow, which is
    // BadArgument, whereas 3 plus the minimum is merely negative and so SeekBeforeStart.
    const Row rows[] = {
        {3, -1, 0, rc::SeekBeforeStart, 3},
        {3, 0, 2, rc::Ok, 10},
        {3, 4, 2, rc::Ok, 14}, // beyond the end is allowed
        {3, -11, 2, rc::SeekBeforeStart, 3},
        {3, 2, 1, rc::Ok, 5},
        {3, -4, 1, rc::SeekBeforeStart, 3},
        {3, 1, 7, rc::BadArgument, 3},
        {kMax - 1, 5, 1, rc::BadArgument, kMax - 1},
        {3, kMax, 2, rc::BadArgument, 3},
        {3, std::numeric_limits<std::int64_t>::min(), 1, rc::SeekBeforeStart, 3},
    };
    for (const Row& row : rows) {
        OrnMemoryStream s;
        Fill(s, 10);
        ASSERT_EQ(s.Seek(row.start, 0), rc::Ok);
        EXPECT_EQ(s.Seek(row.offset, row.origin), row.expected) << row.offset << " " << row.origin;
        // Tell runs after refused seeks as well, where the position must still be the row's start.
        std::int64_t pos = -1;
        EXPECT_EQ(s.Tell(&pos), rc::Ok);
        EXPECT_EQ(pos, row.after);
    }
}

TEST(OrnMemoryStream, ReadAtEndOfDataRules)
{
    OrnMemoryStream s;
    Fill(s, 10);
    std::uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    std::uint64_t n = 99;

    // At or past the end nothing is delivered and buf keeps its 0xEE marks; a negative offset is
    // an argument error instead.
    EXPECT_EQ(s.ReadAt(10, buf, 4, &n), rc::EndOfData);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(s.ReadAt(11, buf, 4, &n), rc::EndOfData);
    EXPECT_EQ(s.ReadAt(-1, buf, 4, &n), rc::BadArgument);

    // Two bytes remain at offset 8. A caller that passes a count gets them as a ShortRead with n =
    // 2, while one without a count gets EndOfData for the same request.
    EXPECT_EQ(s.ReadAt(8, buf, 4, &n), rc::ShortRead);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(buf[2], 0xEE);
    EXPECT_EQ(s.ReadAt(8, buf, 4, nullptr), rc::EndOfData);

    // Read advances by the count on a short read and stays on failure.
    ASSERT_EQ(s.Seek(6, 0), rc::Ok);
    // Eight bytes are asked for at 6 but four remain, so the position moves to 10 and the next
    // read finds the end.
    EXPECT_EQ(s.Read(buf, 8, &n), rc::ShortRead);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Read(buf, 1, &n), rc::EndOfData);
    EXPECT_EQ(s.Position(), 10);
    ASSERT_EQ(s.Seek(2, 0), rc::Ok);
    EXPECT_EQ(s.Read(buf, 3, nullptr), rc::Ok);
    EXPECT_EQ(s.Position(), 5);
}

TEST(OrnMemoryStream, WriteAtBeyondTheEndZeroesTheGap)
{
    OrnMemoryStream s;
    std::uint64_t n = 0;
    // The stream was empty, so offsets 0 to 4 become zeros in front of the three bytes.
    ASSERT_EQ(s.WriteAt(5, "abc", 3, &n), rc::Ok);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Contents(s), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 'a', 'b', 'c'}));

    // Reuse of storage that held bytes before must still zero the gap.
    ASSERT_EQ(s.SetSize(1), rc::Ok);
    ASSERT_EQ(s.WriteAt(4, "z", 1, nullptr), rc::Ok);
    EXPECT_EQ(Contents(s), (std::vector<std::uint8_t>{0, 0, 0, 0, 'z'}));

    // A negative write offset answers EndOfData, where ReadAt answers BadArgument. In the next
    // call the end of the range would overflow, which is refused before anything changes.
    EXPECT_EQ(s.WriteAt(-1, "a", 1, nullptr), rc::EndOfData);
    EXPECT_EQ(s.WriteAt(std::numeric_limits<std::int64_t>::max(), "ab", 2, nullptr), rc::BadArgument);
    EXPECT_EQ(s.Size(), 5u);
}

TEST(OrnMemoryStream, OwnedStorageGrowsByTheVectorRule)
{
    OrnMemoryStream s;
    std::vector<std::uint64_t> capacities;
    // The first byte brings a block of 257, which lasts through write 257. Write 258 needs a new
    // one of 387, which equals 258 + 258 / 2.
    for (int i = 0; i < 258; ++i) {
        ASSERT_EQ(s.Write("x", 1, nullptr), rc::Ok);
        capacities.push_back(s.Capacity());
    }
    EXPECT_EQ(capacities[0], 257u);
    EXPECT_EQ(capacities[256], 257u);
    EXPECT_EQ(capacities[257], 387u);
    // SetSize below keeps the capacity; Reset frees it.
    ASSERT_EQ(s.SetSize(3), rc::Ok);
    EXPECT_EQ(s.Capacity(), 387u);
    s.Reset();
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0);
}

TEST(OrnMemoryStream, FixedAndReadOnlyBuffers)
{
    std::uint8_t buffer[4] = {};
    OrnMemoryStream fixed;
    fixed.AttachFixedBuffer(buffer, sizeof buffer);
    EXPECT_EQ(fixed.Write("abcd", 4, nullptr), rc::Ok);
    // The caller's four bytes are full and the stream cannot replace them with a larger block, so
    // a fifth byte, a larger size and a larger preparation are all refused.
    EXPECT_EQ(fixed.Write("e", 1, nullptr), rc::CapacityExceeded);
    EXPECT_EQ(fixed.SetSize(5), rc::CapacityExceeded);
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
    EXPECT_EQ(fixed.Prepare(8, 0), rc::CapacityExceeded);

    const char text[] = "hello";
    // A stream built from a pointer and a length is read-only, so writes and writable views are
    // refused.
    OrnMemoryStream ro(text, 5);
    EXPECT_EQ(ro.WriteAt(0, "j", 1, nullptr), rc::WrongState);
    IOrnStreamView* view = nullptr;
    EXPECT_EQ(ro.MapView(0, 0, OrnStreamViewReceiver(&view), false), rc::WrongState);
    EXPECT_EQ(view, nullptr);
    char out[5];
    EXPECT_EQ(ro.Read(out, 5, nullptr), rc::Ok);
    EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
    // SetSize ignores the read-only bit and moves the position back.
    EXPECT_EQ(ro.SetSize(2), rc::Ok);
    // The read before left the position at 5, behind the new end.
    EXPECT_EQ(ro.Position(), 2);
}

TEST(OrnMemoryStream, MapViewWindowsAndReceiverRules)
{
    OrnMemoryStream s;
    Fill(s, 10);
    IOrnStreamView* view = nullptr;
    EXPECT_EQ(s.MapView(10, 0, OrnStreamViewReceiver(&view), true), rc::EndOfData);
    EXPECT_EQ(s.MapView(-1, 0, OrnStreamViewReceiver(&view), true), rc::BadArgument);
    EXPECT_EQ(view, nullptr);

    // A length of 0 means up to the end: 10 - 2 = 8 bytes.
    ASSERT_EQ(s.MapView(2, 0, OrnStreamViewReceiver(&view), true), rc::Ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->length, 8u);
    EXPECT_EQ(view->reachesEnd, 1);
    EXPECT_EQ(view->readOnly, 1);
    EXPECT_EQ(*view->FirstByte(), 2);
    EXPECT_EQ(view->QueryInterface(kOrnStreamViewId, 1, nullptr), view);
    EXPECT_EQ(view->Flush(), rc::Ok);

    // A second view into the same holder releases the first.
    ASSERT_EQ(s.MapView(3, 4, OrnStreamViewReceiver(&view), false), rc::Ok);
    EXPECT_EQ(view->length, 4u);
    EXPECT_EQ(*view->FirstByte(), 3);
    // The view is a window on the stream's own storage, not a copy, so the change shows in Data.
    view->FirstByte()[0] = 0x33;
    EXPECT_EQ(s.Data()[3], 0x33);

    OrnReceiverRef tooNew = OrnStreamViewReceiver(&view);
    tooNew.version = 2;
    IOrnStreamView* before = view;
    EXPECT_EQ(s.MapView(0, 0, tooNew, true), rc::BadArgument);
    EXPECT_EQ(view, before); // nothing handed over; the new view was released
    // The refused call left the earlier view in the holder, so it is still the test's to release.
    view->Release();

    // A receiver that refuses: its code comes back and the view is released.
    static const OrnOutPointerTraits refusing = {1, [](void*, void*) -> OrnCode { return rc::WrongState; }};
    // Version 1 gets past the version check, so the code that comes back is the receiver's own.
    // Its context can be null because the function ignores both arguments.
    EXPECT_EQ(s.MapView(0, 0, OrnReceiverRef{&refusing, nullptr, 1}, true), rc::WrongState);
}

TEST(OrnMemoryStream, QueryInterfaceAnswersStreamAndState)
{
    OrnMemoryStream s;
    struct Row {
        std::uint32_t id;
        std::uint32_t version;
        bool answered;
        std::uint32_t known;
    };
    // A version up to the known one is answered, 0 included. Version 2 of id 33 is refused but
    // known still reports 1, so the caller learns what it could ask for; an id without an answer
    // reports 0.
    const Row rows[] = {{33, 1, true, 1},  {33, 0, true, 1},  {32, 1, true, 1}, {33, 2, false, 1},
                        {34, 1, false, 0}, {40, 1, false, 0}, {39, 1, false, 0}};
    for (const Row& row : rows) {
        // Starts at a value that no row expects, which proves that the call wrote it even when it
        // answers null.
        std::uint32_t known = 7;
        void* p = s.QueryInterface(row.id, row.version, &known);
        EXPECT_EQ(p != nullptr, row.answered) << row.id;
        EXPECT_EQ(known, row.known) << row.id;
    }
    // The last argument may be null when the caller does not need the known version.
    EXPECT_EQ(s.QueryInterface(33, 1, nullptr), static_cast<IOrnStream*>(&s));
    EXPECT_EQ(s.QueryInterface(32, 1, nullptr), static_cast<IOrnStreamState*>(&s));
}

TEST(OrnMemoryStream, SavedStateRoundTripsAndRejectsCorruptCounts)
{
    OrnMemoryStream empty;
    OrnMemoryStream state;
    ASSERT_EQ(empty.SaveState(&state, nullptr, 0), rc::Ok);
    // An empty stream saves as the two-byte tag 7 and an eight-byte count of 0.
    EXPECT_EQ(Contents(state), (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    OrnMemoryStream source;
    ASSERT_EQ(source.Write("payload", 7, nullptr), rc::Ok);
    OrnMemoryStream saved;
    ASSERT_EQ(source.SaveState(&saved, nullptr, 0), rc::Ok);
    ASSERT_EQ(saved.Seek(2, 0), rc::Ok); // the reader consumes the tag
    OrnMemoryStream loaded;
    // This is false on a fresh stream and true after the load below, so it answers for the
    // stream's state and not merely for its type.
    EXPECT_FALSE(loaded.QueryState(7));
    ASSERT_EQ(loaded.LoadState(&saved, nullptr, 0), rc::Ok);
    EXPECT_EQ(Contents(loaded), Contents(source));
    EXPECT_TRUE(loaded.QueryState(7));
    EXPECT_FALSE(loaded.QueryState(6));

    // Counts that the data cannot hold fail at the end of the data, never
    // reserve them; the stream keeps what it had.
    for (std::uint64_t count : {std::uint64_t{8}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        // Holds only the count and the payload, as LoadState starts behind the tag.
        std::uint8_t bytes[8 + 7];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
        std::memcpy(bytes + 8, "payload", 7);
        OrnMemoryStream corrupt(bytes, sizeof bytes);
        EXPECT_EQ(loaded.LoadState(&corrupt, nullptr, 0), rc::EndOfData) << count;
        EXPECT_EQ(Contents(loaded), Contents(source));
    }
}

// A buffer object over a byte vector that can refuse to grow and reports its
// own destruction.
class ScriptedBuffer final : public IOrnBuffer {
public:
    // Calls go on to a real ByteVectorBuffer, so successes behave as in production code. The
    // destroyed pointer may be null when a test does not watch for the end.
    ScriptedBuffer(ByteVector& bytes, bool* destroyed) : m_inner(bytes), m_destroyed(destroyed) {}
    ~ScriptedBuffer() override
    {
        if (m_destroyed != nullptr) {
            *m_destroyed = true;
        }
    }
    void DoNothing() override {}
    std::int32_t Resize(std::uint64_t n) override
    {
        ++resizes;
        // A refusal returns before the vector is touched, so its bytes and size stay as they were.
        return failResize ? rc::OutOfMemory : m_inner.Resize(n);
    }
    std::uint8_t* GetData() override { return m_inner.GetData(); }
    std::uint8_t* GetDataAgain() override { return m_inner.GetDataAgain(); }
    std::uint64_t GetSize() override { return m_inner.GetSize(); }
    std::int32_t Reserve(std::uint64_t n) override
    {
        // Keeps the exact request, since the capacity alone could come out larger.
        reserved = n;
        return m_inner.Reserve(n);
    }

    bool failResize = false;
    int resizes = 0;
    std::uint64_t reserved = 0;

private:
    ByteVectorBuffer m_inner;
    bool* m_destroyed;
};

std::vector<std::uint8_t> Bytes(const ByteVector& v)
{
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

TEST(OrnMemoryStream, BufferObjectHoldsTheContentsAndGrowsThroughResize)
{
    ByteVector bytes;
    ASSERT_EQ(bytes.AssignRange(reinterpret_cast<const std::uint8_t*>("abc"),
                                reinterpret_cast<const std::uint8_t*>("abc") + 3),
              rc::Ok);
    ByteVectorBuffer buffer(bytes);
    // The contents come from the buffer object, so the stream has size 3 at once. Flags of 0 leave
    // that object to the caller.
    OrnMemoryStream s(&buffer, 0);
    EXPECT_EQ(s.Flags() & OrnMemoryStream::kModeMask, OrnMemoryStream::kModeBuffer);
    ASSERT_EQ(s.Size(), 3u);

    // A write past the end grows the vector; the gap is zeroed.
    ASSERT_EQ(s.WriteAt(5, "XY", 2, nullptr), rc::Ok);
    EXPECT_EQ(Bytes(bytes), (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 'X', 'Y'}));
    // Growth goes through the buffer object and may move its block, so the stream must take up the
    // pointer again afterwards.
    EXPECT_EQ(s.Data(), bytes.Data());
    EXPECT_EQ(s.Size(), 7u);

    // Growth that moves the storage: the stream follows the vector's block.
    std::vector<std::uint8_t> big(5000, 0x5A);
    // From 7 to 5007 bytes the vector needs a larger block; a stream that kept the old pointer
    // would then read freed memory.
    ASSERT_EQ(s.WriteAt(7, big.data(), big.size(), nullptr), rc::Ok);
    EXPECT_EQ(bytes.Size(), 5007u);
    EXPECT_EQ(s.Data(), bytes.Data());
    std::uint8_t back[3] = {};
    ASSERT_EQ(s.ReadAt(5004, back, 3, nullptr), rc::Ok);
    EXPECT_EQ(back[2], 0x5A);

    // SetSize shrinks the vector and pulls the position back.
    ASSERT_EQ(s.Seek(0, 2), rc::Ok);
    ASSERT_EQ(s.SetSize(2), rc::Ok);
    EXPECT_EQ(Bytes(bytes), (std::vector<std::uint8_t>{'a', 'b'}));
    std::int64_t position = 0;
    ASSERT_EQ(s.Tell(&position), rc::Ok);
    EXPECT_EQ(position, 2);

    // A view points into the vector.
    IOrnStreamView* view = nullptr;
    ASSERT_EQ(s.MapView(1, 0, OrnStreamViewReceiver(&view), true), rc::Ok);
    // The base is the start of the whole block, while length counts only the one byte from offset
    // 1 on.
    EXPECT_EQ(view->base, bytes.Data());
    EXPECT_EQ(view->length, 1u);
    // The view points straight into the vector's block, so it must not be used once the vector has
    // grown or gone.
    ReleaseAndClear(view);
}

TEST(OrnMemoryStream, FailingBufferGrowthKeepsTheStreamUsable)
{
    ByteVector bytes;
    ScriptedBuffer buffer(bytes, nullptr);
    OrnMemoryStream s(&buffer, 0);
    ASSERT_EQ(s.Write("1234", 4, nullptr), rc::Ok);

    buffer.failResize = true;
    std::uint64_t written = 99;
    EXPECT_EQ(s.Write("5678", 4, &written), rc::OutOfMemory);
    // The explicit resize takes the same path and fails with the same code, and the size stays 4.
    EXPECT_EQ(s.SetSize(100), rc::OutOfMemory);
    EXPECT_EQ(s.Size(), 4u);
    std::int64_t position = 0;
    ASSERT_EQ(s.Tell(&position), rc::Ok);
    EXPECT_EQ(position, 4) << "a failed write does not advance";
    // A write inside the current size needs no growth and still works.
    ASSERT_EQ(s.WriteAt(0, "x", 1, nullptr), rc::Ok);
    EXPECT_EQ(Bytes(bytes), (std::vector<std::uint8_t>{'x', '2', '3', '4'}));

    buffer.failResize = false;
    // The retry appends at 4 because the failed write left the position there; the failure left
    // nothing to repair.
    ASSERT_EQ(s.Write("5678", 4, nullptr), rc::Ok);
    EXPECT_EQ(Bytes(bytes), (std::vector<std::uint8_t>{'x', '2', '3', '4', '5', '6', '7', '8'}));

    // The real vector failing to allocate gives the same picture.
    ByteVector other;
    ByteVectorBuffer real(other);
    OrnMemoryStream t(&real, 0);
    ASSERT_EQ(t.Write("ab", 2, nullptr), rc::Ok);
    // Makes the vector's own allocation fail as if memory had run out. The setting lies outside
    // the stream, so it is taken back with 0 before further writes.
    SetContainerAllocFailureForTesting(1);
    std::vector<std::uint8_t> big(4096, 1);
    EXPECT_EQ(t.Write(big.data(), big.size(), nullptr), rc::OutOfMemory);
    SetContainerAllocFailureForTesting(0);
    EXPECT_EQ(t.Size(), 2u);
    EXPECT_EQ(Bytes(other), (std::vector<std::uint8_t>{'a', 'b'}));
    ASSERT_EQ(t.Write(big.data(), big.size(), nullptr), rc::Ok);
    // The two old bytes and the 4096 of the repeated write.
    EXPECT_EQ(other.Size(), 4098u);
}

TEST(OrnMemoryStream, BufferFlagsDecidePrepareReservationAndReleaseOnReset)
{
    struct Row {
        std::uint32_t flags;
        bool reserves;
        bool released;
    };
    // The two flags are independent, so the rows run through their four combinations.
    const Row rows[] = {
        {0, false, false},
        {OrnMemoryStream::kFlagReserveOnPrepare, true, false},
        {OrnMemoryStream::kFlagReleaseBuffer, false, true},
        {OrnMemoryStream::kFlagReserveOnPrepare | OrnMemoryStream::kFlagReleaseBuffer, true, true},
    };
    for (const Row& row : rows) {
        ByteVector bytes;
        bool destroyed = false;
        // It comes from the heap because the release flag makes the stream delete it; bytes is
        // declared first and so outlives it.
        auto* buffer = new ScriptedBuffer(bytes, &destroyed);
        {
            OrnMemoryStream s(buffer, row.flags);
            // Asks for room for 1000 bytes and a size of 10. The size takes effect in each row,
            // but the room is passed on only with the reserve flag.
            ASSERT_EQ(s.Prepare(1000, 10), rc::Ok) << row.flags;
            EXPECT_EQ(buffer->reserved, row.reserves ? 1000u : 0u) << row.flags;
            EXPECT_EQ(bytes.Capacity() >= 1000, row.reserves) << row.flags;
            EXPECT_EQ(bytes.Size(), 10u);
            EXPECT_EQ(s.Size(), 10u);
            EXPECT_EQ(s.Data(), bytes.Data());
            EXPECT_FALSE(destroyed) << "Prepare keeps the buffer object";
            // Lets go of the buffer object, deleting it only with the release flag, and returns
            // the stream to owned mode. In those rows buffer dangles from here on, so its fields
            // are read before this call.
            s.Reset();
            EXPECT_EQ(destroyed, row.released) << row.flags;
            EXPECT_EQ(s.Flags(), OrnMemoryStream::kModeOwned);
        }
        // Without the release flag the object is still the test's, and deleting it in the other
        // rows would free it twice.
        if (!row.released) {
            EXPECT_FALSE(destroyed);
            delete buffer;
        }
    }
}

// Keeps the last freed address and context for comparison; the address must not be followed once
// Free has run.
struct CountingAllocator : IOrnAllocator {
    void* Allocate(std::uint64_t size, void*) override { return ::operator new(size); }
    void Free(void* object, void* context) override
    {
        freed = object;
        contextSeen = context;
        ::operator delete(object);
    }
    void* freed = nullptr;
    void* contextSeen = nullptr;
};

TEST(OrnMemoryStream, ReleaseHandsMemoryToTheAllocator)
{
    CountingAllocator allocator;
    int context = 0;
    // The stream is built by placement new in the allocator's memory, so its end takes two steps:
    // run the destructor, then give the block back through Free. A plain delete would pass the
    // allocator by.
    void* memory = allocator.Allocate(sizeof(OrnMemoryStream), &context);
    auto* stream = new (memory) OrnMemoryStream;
    ASSERT_EQ(stream->Write("abc", 3, nullptr), rc::Ok); // owned storage the destructor must free
    IOrnStream* asStream = stream;
    asStream->Release(OrnAllocatorRef{&allocator, &context});
    // Free must get the address that Allocate gave out, although Release was called through an
    // interface pointer.
    EXPECT_EQ(allocator.freed, memory);
    EXPECT_EQ(allocator.contextSeen, &context);

    // This one comes from plain new with no allocator, so OrnReleaseStream has to end it on the
    // ordinary heap.
    IOrnStream* heap = new OrnMemoryStream;
    OrnReleaseStream(heap); // the leak checker sees it go
}

} // namespace
