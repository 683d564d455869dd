/*
 * Converts command JSON into trees of nodes keyed by text, and splits call expressions into a name
 * and arguments. ParseText reads the JSON and builds one tree per command, each with a new
 * converter; ParseValue runs the same conversion on a value already parsed and adds to an existing
 * node. The converter recurses from objects to members to values, and its nesting level helps
 * decide where an object may do without an id. A value with no tree form does not stop the work:
 * its code is remembered and returned once the rest is converted.
 */
#include "document/CQQueryParser.h"

#include "base/log/OrnLog.h"
#include "document/JsonText.h"

#include <cwctype>
#include <new>
#include <optional>

static constexpr char16_t kOrnLogFileId[] = u"{2F5DE240-DC34-4252-B1C9-9A87EF822563}";

// Commands can carry tokens: no record of this file holds a text of the
// input, only codes, lengths, offsets and nesting levels.

namespace {

// One conversion call; the level selects the command layer's special cases.
class Converter {
public:
    explicit Converter(OrnLogger* logger) : m_logger(logger) {}

    // Chooses where the members go: straight into the map for the command forms, under a child
    // named by the object's id when no key is given, or under a child named by the key. Without a
    // key, a missing or non-string id rejects the object before anything is added.
    OrnCode Object(const CQJsonObject& object, CQDataNodeMap& map, std::optional<std::u16string_view> key)
    {
        // Level 1 is the command, and level 3 holds the member values of a command that has an id.
        // In {"id":"x","call":{"method":"m"}} the members of x are read at level 2 and the object
        // of call at level 3, giving x / call / method / m with no extra node below call.
        if ((m_level == 1 && (Has(object, u"select") || Has(object, u"delete") || Has(object, u"insert"))) ||
            (m_level == 3 && (Has(object, u"method") || Has(object, u"params")))) {
            return Members(object, map, false);
        }
        const CQJsonMemberEntry* id = JsonObjectFind(&object, u"id");
        if (!key) {
            if (id == nullptr || id->second.Type() != kJsonString) {
                return Rejected();
            }
            CQDataNode* child = nullptr;
            OrnCode result = GetOrCreate(map, id->second.Text(), child);
            if (OrnFailed(result)) {
                return result;
            }
            return Nested([&] { return Members(object, child->children, true); });
        }
        CQDataNode* child = nullptr;
        OrnCode result = GetOrCreate(map, *key, child);
        if (OrnFailed(result)) {
            return result;
        }
        // The key serves as the id, and the child gets the id node that a written id would have
        // produced. In {"id":"u","set":{"n":"v"}} the inner object becomes u / set / set, which
        // holds id / set and n / v.
        if (id == nullptr) {
            CQDataNode* idNode = nullptr;
            result = GetOrCreate(child->children, u"id", idNode);
            if (OrnFailed(result)) {
                return result;
            }
            CQDataNode* value = nullptr;
            result = GetOrCreate(idNode->children, *key, value);
            if (OrnFailed(result)) {
                return result;
            }
        } else if (id->second.Type() != kJsonString || id->second.Text() != *key) {
            // A written id must equal the key, as both name the same node. When they agree,
            // Members adds the id node like that of any other member.
            return Rejected();
        }
        return Nested([&] { return Members(object, child->children, true); });
    }

    // Nested arrays share the map and the level, so ["a",["b"],{"id":"c"}] gives the children a, b
    // and c. Repeated texts or ids meet in one child.
    OrnCode Array(const CQJsonArray& array, CQDataNodeMap& map)
    {
        OrnCode outcome = rc::Ok;
        for (const CQJsonValue& item : array) {
            OrnCode result = rc::Ok;
            switch (item.Type()) {
            case kJsonArray:
                result = Array(item.Items(), map);
                break;
            case kJsonObject:
                result = Object(item.Members(), map, std::nullopt);
                break;
            case kJsonString: {
                CQDataNode* leaf = nullptr;
                result = GetOrCreate(map, item.Text(), leaf);
                break;
            }
            default:
                result = Rejected();
                break;
            }
            // Tested before OrnFailed, so a partial rejection is remembered and the loop goes on,
            // while another failure ends it.
            if (result == rc::DataPartlyRejected) {
                outcome = result;
            } else if (OrnFailed(result)) {
                return result;
            }
        }
        return outcome;
    }

private:
    // A value without a tree form: left out, the rest goes on.
    OrnCode Rejected()
    {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected}, static_cast<std::uint64_t>(m_level));
        return rc::DataPartlyRejected;
    }

    static bool Has(const CQJsonObject& object, std::u16string_view name)
    {
        return object.find(name) != object.end();
    }

    // Returning the existing node makes repeated keys merge. The pointer leads into the map, so
    // callers add only below that node while they use it, not to the same map.
    static OrnCode GetOrCreate(CQDataNodeMap& map, std::u16string_view key, CQDataNode*& out)
    {
        auto found = map.find(key);
        if (found == map.end()) {
            try {
                found = map.emplace(std::u16string(key), CQDataNode()).first;
            } catch (const std::bad_alloc&) {
                return rc::OutOfMemory;
            }
        }
        out = &found->second;
        return rc::Ok;
    }

    // Runs one nested conversion a level deeper and restores the level,
    // whatever it returned.
    template <class F>
    OrnCode Nested(F&& convert)
    {
        ++m_level;
        const OrnCode result = convert();
        --m_level;
        return result;
    }

    // With passKeys an object value may lack an id, as its member name is handed down; otherwise
    // it needs its own. {"select":{"id":"q"}} therefore gives select / q, without a second select.
    OrnCode Members(const CQJsonObject& object, CQDataNodeMap& map, bool passKeys)
    {
        OrnCode outcome = rc::Ok;
        for (const auto& member : object) {
            CQDataNode* child = nullptr;
            // The name's node is made before the value's type is looked at, so a number, a boolean
            // or null adds the name but nothing below it.
            OrnCode result = GetOrCreate(map, member.first, child);
            if (OrnFailed(result)) {
                return result;
            }
            const CQJsonValue& value = member.second;
            result = Nested([&]() -> OrnCode {
                switch (value.Type()) {
                case kJsonArray:
                    return Array(value.Items(), child->children);
                case kJsonObject:
                    return Object(value.Members(), child->children,
                                  passKeys ? std::optional<std::u16string_view>(member.first) : std::nullopt);
                case kJsonString: {
                    CQDataNode* leaf = nullptr;
                    return GetOrCreate(child->children, value.Text(), leaf);
                }
                default:
                    return Rejected();
                }
            });
            if (result == rc::DataPartlyRejected) {
                outcome = result;
            } else if (OrnFailed(result)) {
                return result;
            }
        }
        return outcome;
    }

    OrnLogger* m_logger;
    std::size_t m_level = 1;
};

// The item must be an object, since its members are read without a test. Its node is added first
// and stays in the vector when parts of it are rejected.
OrnCode ConvertCommand(const CQJsonValue& item, std::vector<CQDataNode>& commands, OrnLogger* logger)
{
    try {
        commands.emplace_back();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    Converter converter(logger);
    return converter.Object(item.Members(), commands.back().children, std::nullopt);
}

OrnCode ConvertText(std::u16string_view text, std::vector<CQDataNode>& commands, OrnLogger* logger,
                    std::size_t& failedAt)
{
    CQJsonValue value;
    OrnCode result = ParseJson(value, text, &failedAt);
    if (OrnFailed(result)) {
        return result;
    }
    // Cleared only once the text has parsed, which keeps the caller's commands when the reader
    // fails. A failure after this point leaves the commands converted so far.
    commands.clear();
    OrnCode outcome = rc::Ok;
    if (value.Type() == kJsonArray) {
        for (const CQJsonValue& item : value.Items()) {
            // Unlike Converter::Array, this level takes no strings or nested arrays.
            // [{"id":"a"},5,{"id":"b"}] gives two nodes and rc::DataPartlyRejected.
            if (item.Type() != kJsonObject) {
                ORN_LOG_ERROR(logger, OrnLogResult{rc::DataPartlyRejected},
                              static_cast<std::uint32_t>(item.Type()));
                outcome = rc::DataPartlyRejected;
                continue;
            }
            result = ConvertCommand(item, commands, logger);
            if (result == rc::DataPartlyRejected) {
                outcome = result;
            } else if (OrnFailed(result)) {
                return result;
            }
        }
    } else if (value.Type() == kJsonObject) {
        result = ConvertCommand(value, commands, logger);
        if (OrnFailed(result)) {
            return result;
        }
    } else {
        // A lone scalar can be valid JSON but is no command, so the vector ends up empty.
        ORN_LOG_ERROR(logger, OrnLogResult{rc::DataPartlyRejected}, static_cast<std::uint32_t>(value.Type()));
        outcome = rc::DataPartlyRejected;
    }
    return outcome;
}

} // namespace

CQQueryParser::CQQueryParser(OrnLogger* logger) : m_logger(logger) {}

OrnCode CQQueryParser::ParseText(std::u16string_view text, std::vector<CQDataNode>& commands)
{
    // Starts at the end of the text, so the log has a defined position even if the reader sets
    // none.
    std::size_t failedAt = text.size();
    const OrnCode result = ConvertText(text, commands, m_logger, failedAt);
    if (OrnFailed(result)) {
        // The length of the text and where the reader stopped, never the
        // text itself.
        ORN_LOG_ERROR(m_logger, OrnLogResult{result}, static_cast<std::uint64_t>(text.size()),
                      static_cast<std::uint64_t>(failedAt));
    }
    return result;
}

// An absent reference is rejected like a scalar, and the node is left as it was.
OrnCode CQQueryParser::ParseValue(const CQJsonRef& value, CQDataNode& node)
{
    Converter converter(m_logger);
    try {
        if (value.Type() == kJsonArray) {
            return converter.Array(*value.Array(), node.children);
        }
        if (value.Type() == kJsonObject) {
            return converter.Object(*value.Object(), node.children, std::nullopt);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected}, static_cast<std::uint32_t>(value.Type()));
    return rc::DataPartlyRejected;
}

// Runs a small state machine between the first "(" and the first ")". For run(a, "b, c") the parts
// are run, a and "b, c", with the quotes kept as part of the argument.
OrnCode CQQueryParser::ParseCall(const OrnWideString& call, WideStringVector& parts)
{
    const std::u16string_view text(call.Data(), call.Length());
    const std::size_t open = text.find(u'(');
    const std::size_t close = text.find(u')');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument}, static_cast<std::uint64_t>(text.size()));
        return rc::BadArgument;
    }
    (void)parts.Resize(0);
    OrnWideString argument;
    // The name is taken untrimmed and pushed even when empty, so on success the first part is the
    // name.
    OrnCode result = argument.AssignRange(text.data(), text.data() + open);
    if (OrnSucceeded(result)) {
        result = parts.PushBackSwap(argument);
    }
    // A quote may hold an escape, so the states to go back to are at most
    // two deep: outside below quoted.
    enum : int { kOutside = 0, kQuoted = 1, kEscaped = 2 };
    int state = kOutside;
    int stack[2] = {kOutside, kOutside};
    // For "x\"y" the first quote pushes outside, the backslash pushes quoted (depth 2), the
    // escaped quote returns to quoted and the last quote to outside (depth 0). An escaped unit is
    // handled before the other tests, so a third push cannot happen.
    std::size_t depth = 0;
    for (std::size_t i = open + 1; i < close && OrnSucceeded(result); ++i) {
        const char16_t unit = text[i];
        if (state == kEscaped) {
            result = argument.PushBack(unit);
            state = stack[--depth];
        } else if (unit == u'"') {
            if (state == kOutside) {
                stack[depth++] = kOutside;
                state = kQuoted;
            } else {
                state = stack[--depth];
            }
            result = argument.PushBack(unit);
        } else if (unit == u'\\') {
            // The backslash itself is dropped and the next unit is taken literally, so a\,b is the
            // single argument a,b.
            stack[depth++] = state;
            state = kEscaped;
        } else if (state == kOutside && (unit == u',' || std::iswspace(static_cast<wint_t>(unit)))) {
            // Commas and white space separate alike, and a run of them makes no empty argument:
            // f(a,, b) gives f, a and b. An empty quoted argument is kept, because its two quotes
            // are in the text.
            if (!argument.IsEmpty()) {
                // Leaves the argument empty.
                result = parts.PushBackSwap(argument);
            }
        } else {
            result = argument.PushBack(unit);
        }
    }
    if (OrnFailed(result)) {
        return result;
    }
    // A ")" within quotes ends the scan too, so f("a)b") arrives here still quoted and is refused.
    if (close > open && state != kOutside) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument}, static_cast<std::uint64_t>(close));
        return rc::BadArgument;
    }
    // The last argument has no separator after it, so it is still waiting here; f() has none and
    // yields only the name.
    if (!argument.IsEmpty()) {
        return parts.PushBackSwap(argument);
    }
    return rc::Ok;
}
