/*
 * Exercises the buffer descriptors, tables of functions that reserve, measure, resize and swap a
 * string, fixed array, heap buffer or vector behind one common shape. A reference joins such a
 * table to its target and to a view of the data, and the assign and append helpers work on that
 * reference. Later tests cover the string and byte vector adapters, the enumerator forwarder, and
 * the handing over of pointers. Several tests make the heap fail or force storage to move, because
 * a failed call must keep the old text and a source inside the target must survive the move.
 */
#include "base/containers/ByteVectorBuffer.h"
#include "base/containers/FixedBufferTraits.h"
#include "base/core/OrnInterface.h"
#include "base/strings/OrnWideStringOutput.h"
#include "base/core/OutPointerTraits.h"
#include "base/strings/StringBufferTraits.h"
#include "base/strings/StringQueryForwarder.h"
#include "base/containers/VectorBufferTraits.h"
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds the text from pointer and length, so a wrong length shows up in a comparison even when
// the terminating zero is in the right place.
std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}
// Reads through the reference and not through the string behind it. Comparing both shows that the
// reference kept up with its target.
std::u16string Text(const OrnMutableStringRefBase2& r)
{
    return std::u16string(r.WideData(), r.Length());
}

OrnCode Set(OrnWideString& s, const std::u16string& text)
{
    return s.AssignRange(text.data(), text.data() + text.size());
}

TEST(StringBufferTraits, CapacityAnswers)
{
    // Starts at 7, which is neither of the two answers expected below, so a call that forgot to
    // write the flag would be noticed.
    std::uint32_t growable = 7;
    OrnWideString none;
    EXPECT_EQ(WideStringBufferTraits.GetCapacity(&growable, &none), 16u);
    EXPECT_EQ(growable, 1u);
    OrnWideString inlineText;
    ASSERT_EQ(Set(inlineText, u"abc"), rc::Ok);
    EXPECT_EQ(WideStringBufferTraits.GetCapacity(&growable, &inlineText), 16u);
    OrnWideString forty;
    ASSERT_EQ(forty.Reserve(40, true), rc::Ok);
    // The reported capacity leaves out the place of the terminating zero: 40 reserved units give
    // 39 here, and 300 give 299 for the narrow string.
    EXPECT_EQ(WideStringBufferTraits.GetCapacity(&growable, &forty), 39u);
    OrnNarrowString narrow;
    ASSERT_EQ(narrow.Reserve(300, true), rc::Ok);
    EXPECT_EQ(NarrowStringBufferTraits.GetCapacity(&growable, &narrow), 299u);

    char16_t array[512];
    std::uint64_t length = 0;
    FixedBufferTarget fixed{array, 512, &length};
    EXPECT_EQ(FixedWideBufferTraits.GetCapacity(&growable, &fixed), 511u);
    EXPECT_EQ(growable, 0u);
    FixedBufferTarget zero{array, 0, &length};
    // Taking one off for the zero must not wrap around when the array has no units at all, so the
    // answer is 0 and not a huge number.
    EXPECT_EQ(FixedByteBufferTraits.GetCapacity(&growable, &zero), 0u);

    EXPECT_EQ(WideStringBufferTraits.version, 2u);
    EXPECT_EQ(FixedByteBufferTraits.version, 2u);
    EXPECT_EQ(Utf16HeapBufferTraits.version, 1u);
}

TEST(StringBufferTraits, SwapOnlyWithTheSameKind)
{
    OrnWideString a;
    OrnWideString b;
    ASSERT_EQ(Set(a, u"first"), rc::Ok);
    ASSERT_EQ(Set(b, std::u16string(40, u'b')), rc::Ok);
    OrnBufferView viewA;
    OrnBufferView viewB;
    // The descriptor's own target comes last and belongs to the first view; the other side's
    // table, target and view stand in between. Since b really is a wide string, only the table
    // passed for it can cause the refusal, and both texts must come through unchanged.
    EXPECT_EQ(WideStringBufferTraits.Swap(&viewA, &NarrowStringBufferTraits, &b, &viewB, &a),
              rc::IncompatibleBuffer);
    EXPECT_EQ(Text(a), u"first");
    EXPECT_EQ(Text(b), std::u16string(40, u'b'));

    // Forty units exceed the 16 that a fresh string reports as its capacity, while five do not.
    // The swap therefore has to work between a string that outgrew its starting storage and one
    // that did not.
    ASSERT_EQ(WideStringBufferTraits.Swap(&viewA, &WideStringBufferTraits, &b, &viewB, &a), rc::Ok);
    EXPECT_EQ(Text(a), std::u16string(40, u'b'));
    EXPECT_EQ(Text(b), u"first");
    EXPECT_EQ(viewA.data, a.StorageBegin());
    EXPECT_EQ(viewA.length, 40u);
    EXPECT_EQ(viewB.length, 5u);

    // An empty side's view is the static empty text.
    OrnWideString empty;
    ASSERT_EQ(WideStringBufferTraits.Swap(&viewA, &WideStringBufferTraits, &empty, &viewB, &a), rc::Ok);
    EXPECT_EQ(viewA.data, g_ornEmptyWideText);
    EXPECT_EQ(viewA.length, 0u);
    EXPECT_EQ(Text(empty), std::u16string(40, u'b'));

    // A fixed array never swaps.
    char16_t array[8];
    std::uint64_t length = 0;
    FixedBufferTarget fixed{array, 8, &length};
    // Refused even though both sides name the same table, so matching kinds alone do not promise a
    // swap and a caller needs a copy to fall back on.
    EXPECT_EQ(FixedWideBufferTraits.Swap(&viewA, &FixedWideBufferTraits, &fixed, &viewB, &fixed),
              rc::IncompatibleBuffer);
}

TEST(StringBufferTraits, WriterFillsAStringThroughTheDescriptor)
{
    OrnWideString s;
    ASSERT_EQ(Set(s, u"x"), rc::Ok);
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(s);
    // A query that reserves, writes a zero-terminated text and lets the
    // descriptor measure it.
    void* data = nullptr;
    ASSERT_EQ(ref.traits->ReserveAndGetData(&data, 100, ref.target), rc::Ok);
    EXPECT_EQ(s.Length(), 1u); // reserving keeps the length
    // Copies 22 characters and the terminating zero. The zero matters, because the all-ones length
    // in the next call makes the descriptor find the end of the text by it.
    std::memcpy(data, u"written by the library", 23 * sizeof(char16_t));
    ASSERT_EQ(ref.SetLength(kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), u"written by the library");
    EXPECT_EQ(Text(ref), u"written by the library");

    ASSERT_EQ(AssignToWideBuffer(ref, u"C:\\Program Files", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), u"C:\\Program Files");
    // A null text is accepted and empties the target, even with the length that otherwise asks for
    // a search for the zero.
    ASSERT_EQ(AssignToWideBuffer(ref, nullptr, kOrnAllOnes), rc::Ok);
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_EQ(AssignViewToBuffer(ref, u"abcdef", 3), rc::Ok);
    EXPECT_EQ(Text(s), u"abc");

    // Assigning a part of the reference's own text.
    ASSERT_EQ(AssignToWideBuffer(ref, std::u16string(60, u'q').c_str(), kOrnAllOnes), rc::Ok);
    // The source is units 50 to 59 of the very text being replaced, so it must still be readable
    // after the target has been cut to 10 units.
    ASSERT_EQ(AssignUnitsToBuffer(ref, ref.WideData() + 50, 10), rc::Ok);
    EXPECT_EQ(Text(s), std::u16string(10, u'q'));

    ProcessHeapFaults faults;
    // Both settings are needed: one makes new allocations fail, the other stops the present block
    // from being extended. With neither way open, 300 units cannot be had and the old text must
    // stay.
    faults.FailAllAllocationsFrom(1);
    faults.DenyInPlaceGrowth(true);
    EXPECT_EQ(AssignToWideBuffer(ref, std::u16string(300, u'z').c_str(), kOrnAllOnes), rc::OutOfMemory);
    EXPECT_EQ(Text(s), std::u16string(10, u'q'));
}

TEST(StringBufferTraits, AppendPathComponentTable)
{
    struct Row {
        std::u16string start;
        std::u16string component;
        std::u16string expected;
    };
    // A backslash is added only when the start is not empty and does not already end in a
    // separator, and a forward slash counts as one. An empty component still gets the separator,
    // so "C:\\dir" turns into "C:\\dir\\". Separators inside the component are kept as they are.
    const Row rows[] = {
        {u"C:\\dir\\", u"x", u"C:\\dir\\x"}, {u"C:\\dir", u"x", u"C:\\dir\\x"}, {u"", u"x", u"x"},
        {u"C:/dir/", u"x", u"C:/dir/x"},     {u"C:\\dir", u"", u"C:\\dir\\"},   {u"a", u"b\\c", u"a\\b\\c"},
    };
    for (const Row& row : rows) {
        OrnWideString s;
        // For an empty start the assignment is skipped, so that row runs on a string that was
        // never written.
        if (!row.start.empty()) {
            ASSERT_EQ(Set(s, row.start), rc::Ok);
        }
        OrnMutableStringRefBase2 ref = MakeMutableStringRef(s);
        ASSERT_EQ(AppendPathComponent(ref, row.component.data(), row.component.size()), rc::Ok);
        EXPECT_EQ(Text(s), row.expected);
    }

    // The component may be the reference's own text, even when it moves.
    ProcessHeapFaults faults;
    faults.DenyInPlaceGrowth(true);
    OrnWideString s;
    // Sixteen units fill the capacity of a fresh string, and the result needs 16 + 1 + 16 = 33.
    // The storage has to move while the component still points into the old block.
    ASSERT_EQ(Set(s, std::u16string(16, u'd')), rc::Ok);
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(s);
    ASSERT_EQ(AppendPathComponent(ref, ref.WideData(), ref.Length()), rc::Ok);
    EXPECT_EQ(Text(s), std::u16string(16, u'd') + u"\\" + std::u16string(16, u'd'));

    // Into a fixed array: a component that does not fit leaves the text whole.
    char16_t array[9] = u"C:\\dir";
    std::uint64_t length = 6;
    FixedBufferTarget fixed{array, 9, &length};
    OrnMutableStringRefBase2 fixedRef{&FixedWideBufferTraits, &fixed, OrnBufferView{array, 6}};
    // Six units, a separator, two more units and the zero make 10, one over the array's 9. The
    // separator alone would have fitted, so the whole size must be checked before anything is
    // written. With a single "x" the sum is exactly 9.
    EXPECT_EQ(AppendPathComponent(fixedRef, u"xy", 2), rc::BufferTooSmall);
    EXPECT_EQ(std::u16string(array), u"C:\\dir");
    EXPECT_EQ(length, 6u);
    ASSERT_EQ(AppendPathComponent(fixedRef, u"x", 1), rc::Ok);
    EXPECT_EQ(std::u16string(array), u"C:\\dir\\x");
    EXPECT_EQ(length, 8u);
}

TEST(FixedBufferTraits, FourUnitArrayTakesThreeUnits)
{
    char16_t array[4] = {u'w', u'w', u'w', u'w'};
    // A marker that no valid length in a four-unit array could equal, so a write during the
    // refused call is visible.
    std::uint64_t length = 99;
    FixedBufferTarget fixed{array, 4, &length};
    OrnMutableStringRefBase2 ref{&FixedWideBufferTraits, &fixed, OrnBufferView{array, 0}};
    EXPECT_EQ(AssignToWideBuffer(ref, u"abcd", kOrnAllOnes), rc::BufferTooSmall);
    EXPECT_EQ(length, 99u); // the length field is not changed
    ASSERT_EQ(AssignToWideBuffer(ref, u"abc", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::u16string(array), u"abc");
    EXPECT_EQ(ref.Length(), 3u);

    void* data = nullptr;
    // Reserving counts the place of the zero too. The array therefore grants 4 and refuses 5,
    // although a text in it can have only 3 units.
    EXPECT_EQ(FixedWideBufferTraits.ReserveAndGetData(&data, 5, &fixed), rc::BufferTooSmall);
    ASSERT_EQ(FixedWideBufferTraits.ReserveAndGetData(&data, 4, &fixed), rc::Ok);
    EXPECT_EQ(data, array);
}

TEST(FixedBufferTraits, ConvertToFixedBuffer)
{
    struct Row {
        const char16_t* text;
        std::int64_t length;
        std::uint32_t kind;
        std::uint64_t size;
        OrnCode code;
        std::string expected; // buffer contents up to the zero
    };
    // A length of -1 reads up to the zero, and size counts bytes with room for the terminator.
    // Kind 0 writes one byte per character, with a question mark for one that has no such byte,
    // and kind 4 writes UTF-8. The two characters of the fourth to sixth rows take 2 + 3 bytes in
    // UTF-8, so with the zero a size of 5 is too small and 8 is enough.
    const Row rows[] = {
        {u"abc", -1, 0, 4, rc::Ok, "abc"},
        {u"abcd", -1, 0, 4, rc::BufferTooSmall, ""}, // the first byte was zeroed at once
        {u"abcd", 2, 0, 4, rc::Ok, "ab"},
        {u"\u00E9\u20AC", -1, 0, 8, rc::Ok, "\xE9?"},
        {u"\u00E9\u20AC", -1, 4, 8, rc::Ok, "\xC3\xA9\xE2\x82\xAC"},
        {u"\u00E9\u20AC", -1, 4, 5, rc::BufferTooSmall, ""},
        {u"abc", -1, 7, 8, rc::NotImplemented, ""},
        {nullptr, -1, 4, 8, rc::Ok, ""},
    };
    for (const Row& row : rows) {
        char buffer[16];
        std::memset(buffer, 'W', sizeof(buffer));
        EXPECT_EQ(ConvertToFixedBuffer(buffer, row.size, row.text, row.kind, nullptr, row.length), row.code);
        // The search for the zero is bounded, so a conversion that wrote no terminator fails the
        // comparison instead of reading past the array.
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof(buffer))), row.expected);
        // The sizes in the table reach 8 at most, so this index stays inside the 16 bytes filled
        // with 'W'.
        EXPECT_EQ(buffer[row.size], 'W'); // nothing written past the size
    }
    char canary[4] = {'k', 'e', 'e', 'p'};
    // With a size of 0 there is no room even for the terminator, so unlike the failures in the
    // table this one may not zero the first byte.
    EXPECT_EQ(ConvertToFixedBuffer(canary, 0, u"", 0, nullptr, -1), rc::BufferTooSmall);
    EXPECT_EQ(std::string(canary, 4), "keep");
}

TEST(Utf16HeapBufferTraits, ResizesThroughTheBuffer)
{
    OrnUtf16CharHeapBuffer buffer;
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(buffer);
    ASSERT_EQ(AssignToWideBuffer(ref, u"S-1-5-18", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(buffer.GetSize(), 8u);
    EXPECT_EQ(std::u16string(buffer.GetBuffer()), u"S-1-5-18");
    void* data = nullptr;
    ASSERT_EQ(Utf16HeapBufferTraits.ReserveAndGetData(&data, 200, &buffer), rc::Ok);
    // Reserving may move the storage, so the pointer handed out has to be the one the buffer uses
    // afterwards. The size stays at 8, since only capacity was asked for.
    EXPECT_EQ(data, buffer.GetBuffer());
    EXPECT_EQ(buffer.GetSize(), 8u);
    EXPECT_GE(buffer.GetCapacity(), 200u);

    ProcessHeapFaults faults;
    faults.FailAllAllocationsFrom(1);
    faults.DenyInPlaceGrowth(true);
    EXPECT_EQ(buffer.Resize(5000), rc::OutOfMemory);
    EXPECT_EQ(std::u16string(buffer.GetBuffer()), u"S-1-5-18");
}

TEST(VectorBufferTraits, ResizeSwapAndCapacity)
{
    ByteVector bytes;
    OrnMutableBufferRef ref = MakeMutableBufferRef(bytes);
    // Setting the length through the descriptor allocates just what is asked. The same 20 bytes
    // requested through ByteVectorBuffer in a later test end with a capacity of 257.
    ASSERT_EQ(ref.SetLength(20), rc::Ok);
    EXPECT_EQ(bytes.Size(), 20u);
    EXPECT_EQ(bytes.Capacity(), 20u); // exactly
    // The reference keeps its own pointer and length, so SetLength has to renew both once the
    // vector has new storage.
    EXPECT_EQ(ref.view.data, bytes.Data());
    EXPECT_EQ(ref.view.length, 20u);
    std::uint32_t growable = 0;
    EXPECT_EQ(ByteVectorBufferTraits.GetCapacity(&growable, &bytes), 20u);
    EXPECT_EQ(growable, 1u);

    ByteVector other;
    ASSERT_EQ(other.Resize(3), rc::Ok);
    OrnBufferView viewA;
    OrnBufferView viewB;
    U32Vector words;
    EXPECT_EQ(ByteVectorBufferTraits.Swap(&viewA, &U32VectorBufferTraits, &words, &viewB, &bytes),
              rc::IncompatibleBuffer);
    EXPECT_EQ(bytes.Size(), 20u);
    ASSERT_EQ(ByteVectorBufferTraits.Swap(&viewA, &ByteVectorBufferTraits, &other, &viewB, &bytes), rc::Ok);
    EXPECT_EQ(bytes.Size(), 3u);
    EXPECT_EQ(other.Size(), 20u);
    EXPECT_EQ(viewA.length, 3u);
    EXPECT_EQ(viewB.length, 20u);

    GuidVector guids;
    OrnMutableBufferRef guidRef = MakeMutableBufferRef(guids);
    void* data = nullptr;
    // The count is in elements and not in bytes: asking for 4 gives room for four GUIDs, and the
    // size remains 0 until a length is set.
    ASSERT_EQ(guidRef.traits->ReserveAndGetData(&data, 4, guidRef.target), rc::Ok);
    EXPECT_EQ(guids.Capacity(), 4u);
    EXPECT_EQ(guids.Size(), 0u);
}

TEST(OrnWideStringOutputTest, AssignThroughTheInterface)
{
    OrnWideString s;
    OrnWideStringOutput output(s);
    IOrnString& out = output;
    // An empty string answers with the static empty text and not with null, so its data can be
    // read as a zero-terminated text.
    EXPECT_EQ(out.GetData(), g_ornEmptyWideText);
    EXPECT_EQ(out.GetLength(), 0u);
    ASSERT_EQ(out.Assign(u"C:\\Windows", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), u"C:\\Windows");
    EXPECT_EQ(out.GetLength(), 10u);
    ASSERT_EQ(out.Assign(u"C:\\Windows", 2), rc::Ok);
    EXPECT_EQ(Text(s), u"C:");
    // Null takes precedence over the count: the 5 is not used to read anything and the string ends
    // up empty.
    EXPECT_EQ(out.Assign(nullptr, 5), rc::Ok);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(out.GetData(), g_ornEmptyWideText);
}

TEST(ByteVectorBufferTest, ResizeGrowsByTheRuleReserveIsExact)
{
    ByteVector bytes;
    ByteVectorBuffer buffer(bytes);
    IOrnBuffer& b = buffer;
    // Unlike the string adapter, an empty byte vector gives a null pointer, so a caller has to go
    // by the size before touching the data.
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetDataAgain(), nullptr);
    ASSERT_EQ(b.Resize(20), rc::Ok);
    EXPECT_EQ(b.GetSize(), 20u);
    EXPECT_EQ(bytes.Capacity(), 257u); // growth rule, not exact
    EXPECT_EQ(b.GetData(), bytes.Data());
    ASSERT_EQ(b.Reserve(1000), rc::Ok);
    EXPECT_EQ(bytes.Capacity(), 1000u);
    EXPECT_EQ(b.GetSize(), 20u);
}

// Plays a scripted list: a text measured by its zero, a counted text, a null text, then an error.
// The private destructor rules out objects on the stack and outside deletion, so Dispose is the
// one way to end it, and it counts how often that happens.
class FakeEnumerator final : public IOrnTextEnumerator {
public:
    explicit FakeEnumerator(int* disposed) : m_disposed(disposed) {}
    void Dispose() override
    {
        ++*m_disposed;
        delete this;
    }
    std::int32_t Current(OrnWideStringRef* text) override
    {
        switch (m_position) {
        case 0:
            *text = {u"S-1-5-18", kOrnAllOnes};
            return 0;
        // Eight units cut the text to "S-1-5-20". A reader that went on to the zero would also
        // pick up "-extra".
        case 1:
            *text = {u"S-1-5-20-extra", 8};
            return 0;
        case 2:
            *text = {nullptr, 0};
            return 0;
        default:
            return rc::NoCurrentItem;
        }
    }
    std::int32_t Next() override
    {
        // Succeeds even when it steps past the last entry; the end of the list shows only when
        // Current is asked.
        ++m_position;
        return 0;
    }
    std::int32_t Reset() override
    {
        m_position = 0;
        return 0;
    }

private:
    ~FakeEnumerator() = default;
    int* m_disposed;
    int m_position = 0;
};

TEST(StringQueryForwarderTest, ForwardsAndDisposes)
{
    int disposed = 0;
    {
        // The forwarder takes over the enumerator. Nothing here deletes it, and leaving the block
        // must dispose of it exactly once.
        StringQueryForwarder forwarder(new FakeEnumerator(&disposed));
        OrnWideString name;
        ASSERT_EQ(forwarder.GetString(name), rc::Ok);
        EXPECT_EQ(Text(name), u"S-1-5-18"); // all ones: up to the zero
        ASSERT_EQ(forwarder.Next(), rc::Ok);
        ASSERT_EQ(forwarder.GetString(name), rc::Ok);
        EXPECT_EQ(Text(name), u"S-1-5-20");
        ASSERT_EQ(forwarder.Next(), rc::Ok);
        ASSERT_EQ(forwarder.GetString(name), rc::Ok);
        EXPECT_TRUE(name.IsEmpty()); // a null text empties the target
        // Gives the string a known text, so that the failing GetString below can be seen to leave
        // its target alone.
        ASSERT_EQ(Set(name, u"kept"), rc::Ok);
        ASSERT_EQ(forwarder.Next(), rc::Ok);
        EXPECT_EQ(forwarder.GetString(name), rc::NoCurrentItem);
        EXPECT_EQ(Text(name), u"kept");
        ASSERT_EQ(forwarder.Reset(), rc::Ok);
        ASSERT_EQ(forwarder.GetString(name), rc::Ok);
        EXPECT_EQ(Text(name), u"S-1-5-18");
        EXPECT_EQ(disposed, 0);
    }
    EXPECT_EQ(disposed, 1);
}

// Reports its destruction through a pointer, so the counter has to outlive the object.
class Counted : public OrnRefCounted<IOrnRefCounted> {
public:
    explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(OutPointerTraits, HandOverIntoOwnedAndRawFields)
{
    int destroyedOld = 0;
    int destroyedNew = 0;
    IOrnRefCounted* field = new Counted(&destroyedOld);
    IOrnRefCounted* incoming = new Counted(&destroyedNew);

    OrnReceiverRef tooNew = OrnInterfaceReceiver(field);
    tooNew.version = 2;
    EXPECT_EQ(OrnCheckReceiverVersion(tooNew), rc::BadArgument);
    ASSERT_EQ(OrnCheckReceiverVersion(OrnInterfaceReceiver(field)), rc::Ok);

    // Handing over passes on the caller's reference. The count of the incoming object stays 1, and
    // the reference the field held before is given up.
    ASSERT_EQ(OrnHandToReceiver(OrnInterfaceReceiver(field), incoming), rc::Ok);
    EXPECT_EQ(destroyedOld, 1); // the old object was released
    EXPECT_EQ(field, incoming);
    EXPECT_EQ(static_cast<Counted*>(field)->RefCountForTesting(), 1u); // not AddRef'ed

    // The same object again changes nothing.
    ASSERT_EQ(OrnHandToReceiver(OrnInterfaceReceiver(field), incoming), rc::Ok);
    // The object has a single reference, so releasing the field's old value before storing the
    // same pointer again would have destroyed it here.
    EXPECT_EQ(destroyedNew, 0);
    EXPECT_EQ(static_cast<Counted*>(field)->RefCountForTesting(), 1u);
    ReleaseInterfacePtr(field);
    EXPECT_EQ(destroyedNew, 1);

    int value = 5;
    int* raw = nullptr;
    // A raw field just receives the address. No reference count is involved, which is why a plain
    // local int can be used.
    ASSERT_EQ(OrnHandToReceiver(OrnRawReceiver(raw), &value), rc::Ok);
    EXPECT_EQ(raw, &value);
}

TEST(CallWithUnaliasedViewTest, OperationNeverReadsTheTextItOverwrites)
{
    // The operation doubles the text it is given into the reference.
    auto doubleIt = [](OrnMutableStringRefBase2& ref, OrnWideStringRef view) -> OrnCode {
        // Growing comes before reading, so a view into the reference's own text would be left
        // pointing at storage that has moved. CallWithUnaliasedView has to hand over a view that
        // outlasts this call.
        const OrnCode code = ref.SetLength(view.length * 2);
        if (OrnFailed(code)) {
            return code;
        }
        std::memmove(ref.WideData(), view.data, view.length * sizeof(char16_t));
        std::memmove(ref.WideData() + view.length, view.data, view.length * sizeof(char16_t));
        return rc::Ok;
    };
    ProcessHeapFaults faults;
    faults.DenyInPlaceGrowth(true); // the reference's storage moves while growing
    OrnWideString s;
    const std::u16string text(20, u'p');
    ASSERT_EQ(Set(s, text), rc::Ok);
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(s);
    // The text grows from 20 to 40 units, and with growth in place denied, the block that the
    // passed view points into is given up on the way.
    ASSERT_EQ(CallWithUnaliasedView(ref, OrnWideStringRef{ref.WideData(), ref.Length()}, doubleIt), rc::Ok);
    EXPECT_EQ(Text(s), text + text);

    OrnWideString t;
    OrnMutableStringRefBase2 other = MakeMutableStringRef(t);
    // Here the view lies outside the target, which covers the plain case where the two do not
    // overlap.
    ASSERT_EQ(CallWithUnaliasedView(other, OrnWideStringRef{u"ab", 2}, doubleIt), rc::Ok);
    EXPECT_EQ(Text(t), u"abab");
}

} // namespace
