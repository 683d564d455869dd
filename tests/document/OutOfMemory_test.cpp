// Every allocation of the operation under test fails in turn: each failure
// must come back as 0xE0010001 with the target exactly as it was, and no
// exception may leave the operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "DocTestUtil.h"
#include "document/CQDataNode.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQDocSerializer.h"
#include "document/CQQueryParser.h"
#include "document/JsonText.h"
#include "tests/common/AllocationFaults.h"

using doctest::Dump;
using doctest::N;
using doctest::S;

namespace {

// Runs `attempt` with the 1st, 2nd, 3rd... allocation failing until it runs
// without reaching the failing one; `check` sees each failing result.
// Returns the number of failures.
std::uint64_t FailEachAllocation(const std::function<OrnCode()>& attempt, const std::function<void(OrnCode)>& check,
                                 const std::function<void()>& setUp = {})
{
    // The returned count lets a caller tell a sweep that hit failures from one in which the
    // operation never reached an allocation and nothing was checked.
    AllocationSweep sweep;
    sweep.setUp = setUp;
    sweep.attempt = attempt;
    sweep.checkFailure = check;
    return SweepAllocationFailures(FailingAllocator::OperatorNew, sweep).failures;
}

} // namespace

// Covers a set on a bare map of children. A failed attempt must leave the incoming node whole as
// well as the map, because the next attempt passes the same object again.
TEST(OutOfMemory, DetachedSetChildLeavesMapAndNode)
{
    CQDataNode parent = N({{u"k", N({{u"old", N()}})}});
    const std::string before = Dump(parent);
    // The two numbers appear in the dump as "<3,2>", so the comparison below covers them as well
    // as the child.
    CQDataNode incoming = N({{u"new", S(u"v")}}, 3, 2);
    const std::u16string key(40, u'k'); // longer than any inline string storage
    const std::uint64_t failures =
        FailEachAllocation([&] { return CQDataNode::SetChild(parent.children, key, incoming); },
                           [&](OrnCode code) {
                               EXPECT_EQ(code, rc::OutOfMemory);
                               EXPECT_EQ(Dump(parent), before);
                               EXPECT_EQ(Dump(incoming), "<3,2>(new(v))");
                           });
    // Zero failures would mean that the checks above never ran.
    EXPECT_GT(failures, 0);
    // The sweep ends with the attempt that succeeds. That one takes the content out of the node,
    // which is why it dumps as empty only here.
    EXPECT_EQ(Dump(incoming), "");
}

TEST(OutOfMemory, JsonParseAndCopyLeaveTheirTargets)
{
    const std::u16string text =
        u"{\"a\":[1,\"two\",{\"b\":null}],\"long member name here\":\"long text value here\"}";
    CQJsonValue value;
    // No set-up step is needed to restore this value: failed attempts may not change it, and only
    // the last, successful attempt replaces it with the parsed text.
    ASSERT_EQ(ParseJson(value, u"[\"keep\"]"), rc::Ok);
    // Writes the value back as text for comparison. It runs inside the check, where its own
    // allocations have to succeed.
    auto written = [&] {
        std::u16string out;
        EXPECT_EQ(WriteJson(out, value), rc::Ok);
        return out;
    };
    EXPECT_GT(FailEachAllocation([&] { return ParseJson(value, text); },
                                 [&](OrnCode code) {
                                     EXPECT_EQ(code, rc::OutOfMemory);
                                     EXPECT_EQ(written(), u"[\"keep\"]");
                                 }),
              0);
    // The source of the copy is the long text parsed above, since the sweep before ended in
    // success. The short old value makes any partial copy visible.
    CQJsonValue copy;
    ASSERT_EQ(ParseJson(copy, u"\"old\""), rc::Ok);
    EXPECT_GT(FailEachAllocation([&] { return copy.CopyFrom(CQJsonRef(&value)); },
                                 [&](OrnCode code) {
                                     EXPECT_EQ(code, rc::OutOfMemory);
                                     std::u16string out;
                                     EXPECT_EQ(WriteJson(out, copy), rc::Ok);
                                     EXPECT_EQ(out, u"\"old\"");
                                 }),
              0);
    // Text already in the output shows both kinds of damage: a failure that cleared the string and
    // one that appended part of the result.
    std::u16string out = u"before";
    EXPECT_GT(FailEachAllocation([&] { return JsonToText(out, value); },
                                 [&](OrnCode code) {
                                     EXPECT_EQ(code, rc::OutOfMemory);
                                     EXPECT_EQ(out, u"before");
                                 }),
              0);
}

TEST(OutOfMemory, TreeJsonAndCommandsReportIt)
{
    // Nested children and text values make the writer build its output in several steps, so
    // failures can fall between them.
    const CQDataNode tree =
        N({{u"id", S(u"o")}, {u"list", N({{u"a", N()}, {u"b", N()}})}, {u"s", S(u"value")}});
    std::u16string out = u"before";
    EXPECT_GT(FailEachAllocation([&] { return WriteDataNodeJson(out, tree); },
                                 [&](OrnCode code) {
                                     EXPECT_EQ(code, rc::OutOfMemory);
                                     EXPECT_EQ(out, u"before");
                                 }),
              0);
    // Parser and vector live across all attempts, so each run starts from whatever the failed one
    // before it left behind.
    CQQueryParser parser;
    std::vector<CQDataNode> commands;
    EXPECT_GT(FailEachAllocation(
                  [&] {
                      return parser.ParseText(u"{\"id\":\"qev\",\"l\":[{\"id\":\"e\"}],\"m\":{\"k\":\"v\"}}",
                                              commands);
                  },
                  [&](OrnCode code) { EXPECT_EQ(code, rc::OutOfMemory); }),
              0);
}

TEST(OutOfMemory, BinaryLoadsLeaveTheirTargets)
{
    const CQDataNode tree = N({{u"a", N({{u"x", S(u"value")}}, 2, 1)}, {u"b", N()}}, 5, 0);
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    // Two records go into one stream, back to back. LoadRecord below reads just the first, while
    // Load reads both, the first into the root and the next into the store's second record.
    ASSERT_EQ(serializer.SaveRecord(stream, tree), rc::Ok);
    ASSERT_EQ(serializer.SaveRecord(stream, N({{u"second", N()}})), rc::Ok);
    // The bytes are copied out so that each attempt can open a fresh stream at the start; a failed
    // load may have stopped anywhere in the old one.
    const std::vector<std::uint8_t> bytes(stream.Data(), stream.Data() + stream.Size());

    // The numbers 7 and 3 differ from the 5 and 0 in the stored record, so a load that failed
    // after changing only those would show up.
    CQDataNode node = N({{u"keep", N()}}, 7, 3);
    EXPECT_GT(FailEachAllocation(
                  [&] {
                      OrnMemoryStream in(bytes.data(), bytes.size());
                      return serializer.LoadRecord(node, in);
                  },
                  [&](OrnCode code) {
                      EXPECT_EQ(code, rc::OutOfMemory);
                      EXPECT_EQ(Dump(node), "<7,3>(keep)");
                  },
                  [&] { node = N({{u"keep", N()}}, 7, 3); }),
              0);
    // The set-up step runs before an attempt, not after it, so the node still holds what the
    // successful last attempt loaded.
    EXPECT_EQ(Dump(node), Dump(tree));

    CQDocStore store;
    {
        // Held for this block only; the callbacks of the sweep below take the lock themselves
        // whenever they touch the store.
        doctest::StoreLock lock(store);
        ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, N({{u"old", N()}})), rc::Ok);
    }
    // Until the root's record is in place a failure changes nothing; after
    // that the root stays as loaded. A failure while reading the second
    // record keeps it empty; one while attaching the loaded tree's watchers
    // is a lost notice, reported with the whole document read.
    int rootKept = 0;
    EXPECT_GT(FailEachAllocation(
                  [&] {
                      OrnMemoryStream in(bytes.data(), bytes.size());
                      return serializer.Load(store, in);
                  },
                  [&](OrnCode code) {
                      EXPECT_EQ(code, rc::OutOfMemory);
                      doctest::StoreLock lock(store);
                      const std::string root = Dump(store.root.Get());
                      const std::string second = Dump(store.secondRecord);
                      // The root tells how far the load got, and what the second record may hold
                      // depends on that.
                      if (root == Dump(tree)) {
                          // Counts just the failures that fell between the two records: root new,
                          // second record still empty. Those with "(second)" in place came later
                          // and do not count.
                          rootKept += second.empty() ? 1 : 0;
                          EXPECT_TRUE(second.empty() || second == "(second)") << second;
                      } else {
                          EXPECT_EQ(root, "(old)");
                          EXPECT_EQ(second, "");
                      }
                  },
                  [&] {
                      // A failure the load absorbed leaves the whole document in
                      // place; each attempt starts from the old one.
                      doctest::StoreLock lock(store);
                      ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, N({{u"old", N()}})), rc::Ok);
                      // Without this, a "(second)" left by an earlier attempt would fail the check
                      // for an attempt that stops before the root is replaced.
                      store.secondRecord = CQDataNode{};
                  }),
              0);
    // Makes sure the sweep really reached the middle stage; otherwise the branch for a kept root
    // could pass without ever seeing it.
    EXPECT_GT(rootKept, 0) << "no allocation failed while the second record was read";
    doctest::StoreLock lock(store);
    EXPECT_EQ(Dump(store.root.Get()) + "|" + Dump(store.secondRecord), Dump(tree) + "|(second)");
}
