// Every allocation of the operation under test fails in turn: each failure
// must come back as 0xE0010001 with the target exactly as it was, and no
// exception may leave the operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "DocTestUtil.h"
#include "document/CQDataNode.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQDocSerializer.h"
#include "document/CQQueryParser.h"
#include "document/JsonText.h"

// The replacements below pair operator new with malloc and operator delete
// with free throughout; GCC cannot see that across inlined call sites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Allocations left before the next one fails; negative: never fail.
thread_local long g_allocationsLeft = -1;

bool ShouldFail()
{
    if (g_allocationsLeft < 0) {
        return false;
    }
    if (g_allocationsLeft == 0) {
        return true;
    }
    --g_allocationsLeft;
    return false;
}

} // namespace

void* operator new(std::size_t size)
{
    if (ShouldFail()) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (ShouldFail()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

using doctest::Dump;
using doctest::N;
using doctest::S;

namespace {

// Runs `attempt` with the 0th, 1st, 2nd... allocation failing until it
// succeeds; `check` sees each failing result. Returns the number of failures.
int FailEachAllocation(const std::function<OrnCode()>& attempt, const std::function<void(OrnCode)>& check)
{
    for (int failAt = 0; failAt < 100000; ++failAt) {
        g_allocationsLeft = failAt;
        OrnCode result = rc::Ok;
        try {
            result = attempt();
        } catch (...) {
            g_allocationsLeft = -1;
            ADD_FAILURE() << "an exception left the operation at allocation " << failAt;
            return failAt;
        }
        g_allocationsLeft = -1;
        if (OrnSucceeded(result)) {
            return failAt;
        }
        check(result);
    }
    ADD_FAILURE() << "never succeeded";
    return 0;
}

} // namespace

TEST(OutOfMemory, DetachedSetChildLeavesMapAndNode)
{
    CQDataNode parent = N({{u"k", N({{u"old", N()}})}});
    const std::string before = Dump(parent);
    CQDataNode incoming = N({{u"new", S(u"v")}}, 3, 2);
    const std::u16string key(40, u'k'); // longer than any inline string storage
    const int failures =
        FailEachAllocation([&] { return CQDataNode::SetChild(parent.children, key, incoming); },
                           [&](OrnCode code) {
                               EXPECT_EQ(code, rc::OutOfMemory);
                               EXPECT_EQ(Dump(parent), before);
                               EXPECT_EQ(Dump(incoming), "<3,2>(new(v))");
                           });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(Dump(incoming), "");
}

TEST(OutOfMemory, JsonParseAndCopyLeaveTheirTargets)
{
    const std::u16string text =
        u"{\"a\":[1,\"two\",{\"b\":null}],\"long member name here\":\"long text value here\"}";
    CQJsonValue value;
    ASSERT_EQ(ParseJson(value, u"[\"keep\"]"), rc::Ok);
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
    const CQDataNode tree =
        N({{u"id", S(u"o")}, {u"list", N({{u"a", N()}, {u"b", N()}})}, {u"s", S(u"value")}});
    std::u16string out = u"before";
    EXPECT_GT(FailEachAllocation([&] { return WriteDataNodeJson(out, tree); },
                                 [&](OrnCode code) {
                                     EXPECT_EQ(code, rc::OutOfMemory);
                                     EXPECT_EQ(out, u"before");
                                 }),
              0);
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
    ASSERT_EQ(serializer.SaveRecord(stream, tree), rc::Ok);
    ASSERT_EQ(serializer.SaveRecord(stream, N({{u"second", N()}})), rc::Ok);
    const std::vector<std::uint8_t> bytes(stream.Data(), stream.Data() + stream.Size());

    CQDataNode node = N({{u"keep", N()}}, 7, 3);
    EXPECT_GT(FailEachAllocation(
                  [&] {
                      OrnMemoryStream in(bytes.data(), bytes.size());
                      return serializer.LoadRecord(node, in);
                  },
                  [&](OrnCode code) {
                      EXPECT_EQ(code, rc::OutOfMemory);
                      EXPECT_EQ(Dump(node), "<7,3>(keep)");
                  }),
              0);
    EXPECT_EQ(Dump(node), Dump(tree));

    CQDocStore store;
    {
        doctest::StoreLock lock(store);
        ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, N({{u"old", N()}})), rc::Ok);
    }
    // Until the root's record is in place a failure changes nothing; after
    // that the root stays as loaded and only the second record is kept.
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
                      if (root == Dump(tree)) {
                          ++rootKept;
                      } else {
                          EXPECT_EQ(root, "(old)");
                      }
                      EXPECT_EQ(Dump(store.secondRecord), "");
                  }),
              0);
    EXPECT_GT(rootKept, 0) << "no allocation failed while the second record was read";
    doctest::StoreLock lock(store);
    EXPECT_EQ(Dump(store.root.Get()) + "|" + Dump(store.secondRecord), Dump(tree) + "|(second)");
}
