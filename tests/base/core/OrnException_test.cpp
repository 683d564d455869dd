/*
 * Exercises the fields an OrnException carries besides its code, the failure paths of filling them
 * and the destruction of long chains, then the helpers that dispose of or release an object
 * through a pointer. Named values and texts are linked lists in the order of appending, while an
 * inner exception belongs to the one outside it. Allocation failures are forced with
 * ProcessHeapFaults, and the number of live heap blocks before and after shows whether memory was
 * given back.
 */
#include "base/core/OrnException.h"
#include "base/core/OrnInterface.h"
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}

TEST(OrnExceptionFields, ThrowIfFailedCarriesOnlyTheCode)
{
    try {
        ThrowIfFailed(rc::OutOfMemory);
        FAIL() << "no exception";
    } catch (const OrnException& e) {
        EXPECT_EQ(e.Code(), rc::OutOfMemory);
        EXPECT_TRUE(e.Message().IsEmpty());
        EXPECT_EQ(e.Number(), 0u);
        EXPECT_EQ(e.Inner(), nullptr);
        EXPECT_EQ(e.NamedValues(), nullptr);
        EXPECT_EQ(e.Texts(), nullptr);
    }
    // The sign of the code decides, not whether it differs from Ok, so a non-zero success must
    // pass without a throw.
    EXPECT_NO_THROW(ThrowIfFailed(rc::ShortRead)); // a success with information
}

TEST(OrnExceptionFields, ChainsKeepTheirOrderAndTravelWithTheException)
{
    try {
        OrnException e(rc::BadData);
        ASSERT_EQ(e.SetMessage(u"reading the archive", kOrnAllOnes), rc::Ok);
        e.SetNumber(42);
        ASSERT_EQ(e.AppendNamedValue(u"file", u"add.zip"), rc::Ok);
        ASSERT_EQ(e.AppendNamedValue(u"entry", nullptr), rc::Ok);
        ASSERT_EQ(e.AppendText(u"first"), rc::Ok);
        ASSERT_EQ(e.AppendText(u"second"), rc::Ok);
        // The outer exception takes ownership: nothing in the test deletes the inner one.
        e.SetInner(new OrnException(rc::OutOfMemory));
        // The thrown object is built from e as an rvalue and e is destroyed while unwinding, so
        // the checks in the handler read the fields of another object.
        throw std::move(e);
    } catch (const OrnException& e) {
        EXPECT_EQ(e.Code(), rc::BadData);
        EXPECT_EQ(Text(e.Message()), u"reading the archive");
        EXPECT_EQ(e.Number(), 42u);
        ASSERT_NE(e.Inner(), nullptr);
        EXPECT_EQ(e.Inner()->Code(), rc::OutOfMemory);
        const OrnException::NamedValue* pair = e.NamedValues();
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(Text(pair->name), u"file");
        EXPECT_EQ(Text(pair->value), u"add.zip");
        ASSERT_NE(pair->next, nullptr);
        EXPECT_EQ(Text(pair->next->name), u"entry");
        EXPECT_TRUE(pair->next->value.IsEmpty());
        EXPECT_EQ(pair->next->next, nullptr);
        ASSERT_NE(e.Texts(), nullptr);
        EXPECT_EQ(Text(e.Texts()->text), u"first");
        ASSERT_NE(e.Texts()->next, nullptr);
        EXPECT_EQ(Text(e.Texts()->next->text), u"second");
    }
}

TEST(OrnExceptionFields, FailedAppendLeavesTheChainAndLeaksNothing)
{
    OrnException e(rc::BadData);
    ASSERT_EQ(e.AppendText(u"kept"), rc::Ok);
    // Forty characters make the name and the value ask for a heap block each, which the allocation
    // numbers below rely on.
    const std::u16string longText(40, u'n');
    const std::uint64_t live = ProcessHeapLiveBlocks();
    {
        ProcessHeapFaults faults;
        faults.FailNthAllocation(2); // the name gets its heap block, the value does not
        EXPECT_EQ(e.AppendNamedValue(longText.c_str(), longText.c_str()), rc::OutOfMemory);
        faults.FailNthAllocation(1);
        EXPECT_EQ(e.AppendText(longText.c_str()), rc::OutOfMemory);
    }
    // An equal count shows that the block obtained for the name was given back when the value
    // failed.
    EXPECT_EQ(ProcessHeapLiveBlocks(), live);
    EXPECT_EQ(e.NamedValues(), nullptr);
    ASSERT_NE(e.Texts(), nullptr);
    EXPECT_EQ(e.Texts()->next, nullptr);
}

TEST(OrnExceptionFields, LongInnerChainIsDestroyedWithoutRecursion)
{
    // Deep enough that a recursive destructor would overflow the stack.
    auto* outer = new OrnException(rc::BadData);
    OrnException* last = outer;
    for (int i = 0; i < 300000; ++i) {
        auto* inner = new OrnException(rc::OutOfMemory);
        // Each exception is hung below the previous one, giving a chain 300000 deep instead of
        // 300000 siblings.
        last->SetInner(inner);
        last = inner;
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(outer->AppendText(u"t"), rc::Ok);
    }
    delete outer; // leaks or overflow would fail the sanitizer run
}

struct Disposable {
    int* disposed;
    void Dispose() { ++*disposed; }
};

TEST(InterfacePointerOperations, DisposeAndCountedBlock)
{
    int disposed = 0;
    Disposable object{&disposed};
    Disposable* member = &object;
    // Sets the caller's pointer to null after the call to Dispose, which is what makes a second
    // call with the same variable do nothing.
    DisposeInterfacePtr(member);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(member, nullptr);
    DisposeInterfacePtr(member); // null: nothing to call
    EXPECT_EQ(disposed, 1);

    const std::uint64_t live = ProcessHeapLiveBlocks();
    // The block has to come from the process heap, since the last ReleaseCountedBlock gives it
    // back there; the live block count returning to its start shows this.
    void* memory = RtlAllocateHeap(RtlGetProcessHeap(), 0, sizeof(OrnCountedBlock));
    ASSERT_NE(memory, nullptr);
    // The count of 2 stands for the two pointers below: the first release lowers it to 1, the
    // second frees the block.
    auto* block = new (memory) OrnCountedBlock{nullptr, {2}};
    OrnCountedBlock* first = block;
    OrnCountedBlock* second = block;
    ReleaseCountedBlock(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(block->count.load(), 1u); // still alive for the second holder
    EXPECT_EQ(ProcessHeapLiveBlocks(), live + 1);
    ReleaseCountedBlock(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ProcessHeapLiveBlocks(), live);

    EXPECT_EQ(DefaultNotImplemented(), rc::NotImplemented);
    EXPECT_EQ(DefaultReturnZero(), 0);
}

} // namespace
