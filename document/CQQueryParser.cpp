#include "document/CQQueryParser.h"

#include <cwctype>
#include <new>
#include <optional>

#include "document/JsonText.h"

namespace {

// One conversion call; the level selects the command layer's special cases.
class Converter {
public:
    OrnCode Object(const CQJsonObject& object, CQDataNodeMap& map, std::optional<std::u16string_view> key)
    {
        if ((m_level == 1 && (Has(object, u"select") || Has(object, u"delete") || Has(object, u"insert"))) ||
            (m_level == 3 && (Has(object, u"method") || Has(object, u"params")))) {
            return Members(object, map, false);
        }
        const CQJsonMemberEntry* id = JsonObjectFind(&object, u"id");
        if (!key) {
            if (id == nullptr || id->second.Type() != kJsonString) {
                return rc::DataPartlyRejected;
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
            return rc::DataPartlyRejected;
        }
        return Nested([&] { return Members(object, child->children, true); });
    }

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
                result = rc::DataPartlyRejected;
                break;
            }
            if (result == rc::DataPartlyRejected) {
                outcome = result;
            } else if (OrnFailed(result)) {
                return result;
            }
        }
        return outcome;
    }

    std::size_t& Level() { return m_level; }

private:
    static bool Has(const CQJsonObject& object, std::u16string_view name)
    {
        return object.find(name) != object.end();
    }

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

    OrnCode Members(const CQJsonObject& object, CQDataNodeMap& map, bool passKeys)
    {
        OrnCode outcome = rc::Ok;
        for (const auto& member : object) {
            CQDataNode* child = nullptr;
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
                    return rc::DataPartlyRejected;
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

    std::size_t m_level = 1;
};

OrnCode ConvertCommand(const CQJsonValue& item, std::vector<CQDataNode>& commands)
{
    try {
        commands.emplace_back();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    Converter converter;
    return converter.Object(item.Members(), commands.back().children, std::nullopt);
}

} // namespace

OrnCode CQQueryParser::ParseText(std::u16string_view text, std::vector<CQDataNode>& commands)
{
    CQJsonValue value;
    OrnCode result = ParseJson(value, text);
    if (OrnFailed(result)) {
        return result;
    }
    commands.clear();
    OrnCode outcome = rc::Ok;
    if (value.Type() == kJsonArray) {
        for (const CQJsonValue& item : value.Items()) {
            if (item.Type() != kJsonObject) {
                outcome = rc::DataPartlyRejected;
                continue;
            }
            result = ConvertCommand(item, commands);
            if (result == rc::DataPartlyRejected) {
                outcome = result;
            } else if (OrnFailed(result)) {
                return result;
            }
        }
    } else if (value.Type() == kJsonObject) {
        result = ConvertCommand(value, commands);
        if (OrnFailed(result)) {
            return result;
        }
    } else {
        outcome = rc::DataPartlyRejected;
    }
    return outcome;
}

OrnCode CQQueryParser::ParseValue(const CQJsonRef& value, CQDataNode& node)
{
    Converter converter;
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
    return rc::DataPartlyRejected;
}

OrnCode CQQueryParser::ParseCall(const std::u16string& text, std::vector<std::u16string>& parts)
{
    const std::size_t open = text.find(u'(');
    const std::size_t close = text.find(u')');
    if (open == std::u16string::npos || close == std::u16string::npos) {
        return rc::BadArgument;
    }
    try {
        parts.clear();
        parts.emplace_back(text.substr(0, open));
        enum : int { kOutside = 0, kQuoted = 1, kEscaped = 2 };
        int state = kOutside;
        std::vector<int> stack;
        std::u16string argument;
        for (std::size_t i = open + 1; i < close; ++i) {
            const char16_t unit = text[i];
            if (state == kEscaped) {
                argument.push_back(unit);
                state = stack.back();
                stack.pop_back();
            } else if (unit == u'"') {
                if (state == kOutside) {
                    stack.push_back(kOutside);
                    state = kQuoted;
                } else {
                    state = stack.back();
                    stack.pop_back();
                }
                argument.push_back(unit);
            } else if (unit == u'\\') {
                stack.push_back(state);
                state = kEscaped;
            } else if (state == kOutside && (unit == u',' || std::iswspace(static_cast<wint_t>(unit)))) {
                if (!argument.empty()) {
                    parts.push_back(argument);
                    argument.clear();
                }
            } else {
                argument.push_back(unit);
            }
        }
        if (close > open && state != kOutside) {
            return rc::BadArgument;
        }
        if (!argument.empty()) {
            parts.push_back(argument);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
