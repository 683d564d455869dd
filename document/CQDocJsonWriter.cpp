/*
 * Turns a detached node tree into JSON text by recursive descent and refuses trees that do not fit
 * the mapping. Node picks the form of a whole node and Item writes one child without brackets;
 * they call each other, and depth grows by one per tree level. Both append to one shared string,
 * which is left half written when a step fails. The free functions therefore build into a local
 * string and hand it over only after success, and the class adds logging on top.
 */
#include "document/CQDocJsonWriter.h"

#include "base/log/OrnLog.h"
#include "document/DocLimits.h"
#include "document/JsonText.h"

#include <new>
#include <optional>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2377C168-C714-4EDB-9907-4EAEC839BA68}";

namespace {

const CQDataNode* IdChild(const CQDataNode& node)
{
    auto found = node.children.find(std::u16string_view(u"id"));
    return found != node.children.end() ? &found->second : nullptr;
}

class TreeWriter {
public:
    explicit TreeWriter(std::u16string& out) : m_out(out) {}

    OrnCode Node(const CQDataNode& node, std::optional<std::u16string_view> key, bool omitId,
                 std::size_t depth)
    {
        // Bounds the recursion, and with it the stack used.
        if (depth > doclimits::kMaxTreeDepth) {
            return rc::BadData;
        }
        if (node.children.empty()) {
            m_out.append(u"[]");
            return rc::Ok;
        }
        if (const CQDataNode* id = IdChild(node)) {
            // The id must be a scalar: exactly one child, itself a leaf.
            if (id->children.size() != 1 || id->children.begin()->first == u"id" ||
                !id->children.begin()->second.children.empty()) {
                return rc::BadArgument;
            }
            m_out.push_back(u'{');
            bool wrote = false;
            for (const auto& child : node.children) {
                // An element may not be a property's value directly; it has to sit in a container
                // under its own id.
                if (IdChild(child.second) != nullptr) {
                    return rc::BadArgument;
                }
                if (omitId && child.first == u"id") {
                    continue;
                }
                // A flag rather than the position decides the comma, since the skipped id can be
                // the first entry.
                if (wrote) {
                    m_out.push_back(u',');
                }
                wrote = true;
                OrnCode result = JsonWriteString(m_out, child.first);
                if (OrnFailed(result)) {
                    return result;
                }
                m_out.push_back(u':');
                result = Node(child.second, std::u16string_view(child.first), false, depth + 1);
                if (OrnFailed(result)) {
                    return result;
                }
            }
            m_out.push_back(u'}');
            return rc::Ok;
        }
        const auto& only = *node.children.begin();
        // Tested before the key comparison, so property "a" holding the leaf "a" gives the string
        // "a".
        if (node.children.size() == 1 && only.second.children.empty()) {
            return Item(only, false, depth);
        }
        // The property name already carries the id, so it is left out. Under "cfg", a lone element
        // "cfg" with x "1" becomes "cfg":{"x":"1"}; under "main" it becomes
        // "main":[{"id":"cfg","x":"1"}].
        if (key && node.children.size() == 1 && only.first == *key) {
            return Item(only, true, depth);
        }
        m_out.push_back(u'[');
        bool first = true;
        for (const auto& child : node.children) {
            if (!first) {
                m_out.push_back(u',');
            }
            first = false;
            const OrnCode result = Item(child, false, depth);
            if (OrnFailed(result)) {
                return result;
            }
        }
        m_out.push_back(u']');
        return rc::Ok;
    }

private:
    // One child written without brackets: a leaf as its key, an element as
    // the object it holds.
    OrnCode Item(const CQDataNodeMap::value_type& child, bool omitId, std::size_t depth)
    {
        if (child.second.children.empty()) {
            return JsonWriteString(m_out, child.first);
        }
        const CQDataNode* id = IdChild(child.second);
        // The element's key in its container must equal its id, because only the id is written and
        // a differing key would be lost.
        if (id == nullptr || id->children.size() != 1 || id->children.begin()->first != child.first) {
            return rc::BadArgument;
        }
        return Node(child.second, std::nullopt, omitId, depth + 1);
    }

    std::u16string& m_out;
};

} // namespace

OrnCode WriteDataNodeJson(std::u16string& out, const CQDataNode& node)
{
    std::u16string text;
    try {
        TreeWriter writer(text);
        const OrnCode result = writer.Node(node, std::nullopt, false, 0);
        if (OrnFailed(result)) {
            return result;
        }
    } catch (const std::bad_alloc&) {
        // Appending to the text can throw; callers get a code instead.
        return rc::OutOfMemory;
    }
    out.swap(text);
    return rc::Ok;
}

OrnCode WriteDataNodeJson(OrnMutableStringRefBase2& out, const CQDataNode& node)
{
    std::u16string text;
    const OrnCode result = WriteDataNodeJson(text, node);
    if (OrnFailed(result)) {
        return result;
    }
    return AssignViewToBuffer(out, text.data(), text.size());
}

CQDocJsonWriter::CQDocJsonWriter(OrnLogger* logger) : m_logger(logger) {}

OrnCode CQDocJsonWriter::Write(OrnMutableStringRefBase2& out, const CQDataNode& node)
{
    const OrnCode result = WriteDataNodeJson(out, node);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}
