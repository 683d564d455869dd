// Helpers for the document tests: building detached trees tersely, printing
// trees for comparisons, and text conversions for messages.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/sync/OrnCriticalSection.h"
#include "base/strings/OrnWideString.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "document/CQDocStore.h"
#include "platform/sys/OrnUtfCodec.h"

namespace doctest {

// Holds a store's critical section for a scope.
class StoreLock {
public:
    // A failed acquire is recorded as a test failure, but the test goes on, since a constructor
    // cannot use the ASSERT forms that return early.
    explicit StoreLock(CQDocStore& store) { EXPECT_EQ(m_lock.Acquire(store.criticalSection), rc::Ok); }

private:
    OrnCriticalSectionLock m_lock;
};

// The defaults, revision 1 and type 0, are the values Dump leaves out, so a plain tree prints as
// keys and parentheses only.
inline CQDataNode N(std::initializer_list<std::pair<std::u16string, CQDataNode>> children = {},
                    std::uint64_t revision = 1, std::uint32_t type = 0)
{
    CQDataNode node;
    node.revision = revision;
    node.type = type;
    for (const auto& child : children) {
        // A key given twice keeps its last node: {{u"a", N()}, {u"a", N({}, 2)}} yields one child
        // "a" of revision 2.
        node.children.insert_or_assign(child.first, child.second);
    }
    return node;
}

// A scalar: one leaf child keyed by the value.
inline CQDataNode S(const std::u16string& value)
{
    return N({{value, N()}});
}

inline OrnWideString Wide(std::u16string_view text)
{
    OrnWideString out;
    EXPECT_EQ(out.AssignRange(text.data(), text.data() + text.size()), rc::Ok);
    return out;
}

inline std::u16string Std(const OrnWideString& text)
{
    // The length is passed explicitly, so a null unit inside the text does not cut it short.
    return std::u16string(text.Data(), text.Length());
}

inline std::string U8(std::u16string_view text)
{
    return orn::utf::Utf16ToUtf8(text);
}

inline std::u16string Utf16Of(std::string_view text)
{
    return orn::utf::Utf8ToUtf16(text);
}

// key(children...) with revision and type shown when they are not 1 and 0.
inline std::string Dump(const CQDataNode& node)
{
    std::string out;
    if (node.revision != 1 || node.type != 0) {
        out += "<" + std::to_string(node.revision) + "," + std::to_string(node.type) + ">";
    }
    if (node.children.empty()) {
        return out;
    }
    out += "(";
    bool first = true;
    for (const auto& child : node.children) {
        if (!first) {
            out += " ";
        }
        first = false;
        // Keys are printed raw, so one that holds a space or parenthesis can make two different
        // trees print alike. A root of revision 3 with leaf children a and b prints as <3,0>(a b).
        out += U8(child.first) + Dump(child.second);
    }
    return out + ")";
}

// Prints a stored tree in the same form as the detached one, so the two strings can be compared
// directly. The node is dereferenced at once and must not be null.
inline std::string Dump(const CQDocNode* node)
{
    std::string out;
    if (node->revision != 1 || node->type != 0) {
        out += "<" + std::to_string(node->revision) + "," + std::to_string(node->type) + ">";
    }
    if (node->children.empty()) {
        return out;
    }
    out += "(";
    bool first = true;
    for (const auto& child : node->children) {
        if (!first) {
            out += " ";
        }
        first = false;
        out += U8(child.first) + Dump(child.second.Get());
    }
    return out + ")";
}

} // namespace doctest
