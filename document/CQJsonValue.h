// JSON values: a tagged value that owns its payload, a read-only reference
// into a value, and a member accessor that reads or creates one member of an
// object in place. Numbers are kept as the text that was read or set, so that
// they pass through unchanged. Object members are kept in the document key
// order (UTF-16LE bytes), which is the member order of every JSON text
// written.
//
// A value is its type and one payload in place (a flag, a text, the item
// array or the member array); a parsed tree is mostly values and member
// entries, so their size is most of a tree's memory.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "document/CQJsonObject.h"
#include "document/Utf16Order.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum CQJsonType : std::uint32_t {
    kJsonNull = 0,
    kJsonBool = 1,
    kJsonNumber = 2,
    kJsonString = 3,
    kJsonArray = 4,
    kJsonObject = 5,
    // Produced only by lookups that found nothing; as an argument of SetType
    // it means: keep the current type.
    kJsonAbsent = 6,
};

class CQJsonValue;
class CQJsonRef;
using CQJsonArray = std::vector<CQJsonValue>;
using CQJsonMemberEntry = CQJsonObject::value_type;

class IQJsonAccess {
public:
    virtual void GetRef(CQJsonRef& out) const = 0;
    // Gives the value the type (kJsonAbsent keeps it), creating it first
    // where the accessor stands for something that does not exist yet.
    [[nodiscard]] virtual OrnCode SetType(CQJsonType type, CQJsonValue** out) = 0;
    // The value if it exists, else null; creates nothing.
    virtual CQJsonValue* Resolve() = 0;

protected:
    ~IQJsonAccess() = default;
};

// Non-owning reference: valid while the value it points into keeps its type
// and lives.
class CQJsonRef final : public IQJsonAccess {
public:
    CQJsonRef() = default;
    explicit CQJsonRef(const CQJsonValue* value);

    void GetRef(CQJsonRef& out) const override { out = *this; }
    // A reference cannot change what it refers to.
    [[nodiscard]] OrnCode SetType(CQJsonType, CQJsonValue**) override { return rc::WrongState; }
    CQJsonValue* Resolve() override { return nullptr; }

    CQJsonType Type() const { return m_type; }
    const CQJsonValue* Value() const { return m_value; }
    bool Bool() const;
    const std::u16string* Text() const; // number or string
    const CQJsonArray* Array() const;
    const CQJsonObject* Object() const;

private:
    CQJsonType m_type = kJsonAbsent;
    const CQJsonValue* m_value = nullptr;
};

class CQJsonValue final : public IQJsonAccess {
public:
    CQJsonValue() noexcept : m_flag(false) {}
    CQJsonValue(CQJsonValue&& other) noexcept;
    CQJsonValue& operator=(CQJsonValue&& other) noexcept;
    CQJsonValue(const CQJsonValue&) = delete;
    CQJsonValue& operator=(const CQJsonValue&) = delete;
    ~CQJsonValue() { DestroyPayload(); }

    void GetRef(CQJsonRef& out) const override { out = CQJsonRef(this); }
    [[nodiscard]] OrnCode SetType(CQJsonType type, CQJsonValue** out) override;
    CQJsonValue* Resolve() override { return this; }

    CQJsonType Type() const { return m_type; }
    // Payload access; valid only for the matching type.
    bool& BoolFlag() { return m_flag; }
    bool BoolFlag() const { return m_flag; }
    std::u16string& Text() { return m_text; }
    const std::u16string& Text() const { return m_text; }
    CQJsonArray& Items() { return m_items; }
    const CQJsonArray& Items() const { return m_items; }
    CQJsonObject& Members() { return m_members; }
    const CQJsonObject& Members() const { return m_members; }

    // Deep copy; copying a value onto itself does nothing. On failure this
    // value keeps its former content.
    [[nodiscard]] OrnCode CopyFrom(const CQJsonRef& source);
    // Takes the other's type and payload; the other keeps its type with an
    // emptied payload. The other may lie inside this value.
    void MoveFrom(CQJsonValue& other) noexcept;
    void Swap(CQJsonValue& other) noexcept;

private:
    // Ends the payload of the current type (the type is left as it is).
    void DestroyPayload() noexcept;
    // Constructs this value's payload (none is alive) from the other's, of
    // the other's type, leaving the other's payload emptied.
    void TakePayload(CQJsonValue& other) noexcept;

    CQJsonType m_type = kJsonNull;
    // The member of the current type is alive; null keeps the flag.
    union {
        bool m_flag;
        std::u16string m_text; // number or string
        CQJsonArray m_items;
        CQJsonObject m_members;
    };
};

// The object's small members, inline where the value type is complete.
inline CQJsonObject::iterator CQJsonObject::begin() noexcept
{
    return m_entries.begin();
}
inline CQJsonObject::iterator CQJsonObject::end() noexcept
{
    return m_entries.end();
}
inline CQJsonObject::const_iterator CQJsonObject::begin() const noexcept
{
    return m_entries.begin();
}
inline CQJsonObject::const_iterator CQJsonObject::end() const noexcept
{
    return m_entries.end();
}
inline std::size_t CQJsonObject::size() const noexcept
{
    return m_entries.size();
}
inline bool CQJsonObject::empty() const noexcept
{
    return m_entries.empty();
}
inline void CQJsonObject::reserve(std::size_t count)
{
    m_entries.reserve(count);
}
inline void CQJsonObject::clear() noexcept
{
    m_entries.clear();
}

// Accessor for the member `name` of whatever its parent accessor stands for.
// Chained members create every missing object on the way when written and
// create nothing when read.
class CQJsonMember final : public IQJsonAccess {
public:
    CQJsonMember(IQJsonAccess* parent, std::u16string_view name) : m_parent(parent), m_name(name) {}

    void GetRef(CQJsonRef& out) const override;
    [[nodiscard]] OrnCode SetType(CQJsonType type, CQJsonValue** out) override;
    CQJsonValue* Resolve() override;

private:
    IQJsonAccess* m_parent;
    std::u16string_view m_name;
};

// Typed reads. A missing value gives 0xE0010094, another type 0xE0010045.
bool JsonGetBool(const IQJsonAccess& value);
// The number's text through the string utilities: always a finite value; a
// text past the range of a double gives 0xE0010045 (one below it reads as
// 0). On failure `out` is left alone.
[[nodiscard]] OrnCode JsonGetNumber(const IQJsonAccess& value, double& out);
[[nodiscard]] OrnCode JsonGetString(const IQJsonAccess& value, std::u16string_view& out);
[[nodiscard]] OrnCode JsonGetWideString(const IQJsonAccess& value, std::u16string& out);
[[nodiscard]] OrnCode JsonGetWideString(const IQJsonAccess& value, OrnWideString& out);
[[nodiscard]] OrnCode JsonGetArray(const IQJsonAccess& value, CQJsonRef& out);
[[nodiscard]] OrnCode JsonGetObject(const IQJsonAccess& value, CQJsonRef& out);
std::size_t JsonGetArraySize(const IQJsonAccess& value);
std::pair<const CQJsonValue*, const CQJsonValue*> JsonGetArrayItems(const IQJsonAccess& value);
CQJsonRef JsonGetArrayItem(const IQJsonAccess& value, std::size_t index);
const CQJsonMemberEntry* JsonObjectFind(const CQJsonObject* object, std::u16string_view name);
std::pair<std::u16string_view, CQJsonRef> JsonObjectEntryRef(const CQJsonMemberEntry& entry);

// Writes.
[[nodiscard]] OrnCode JsonSetString(IQJsonAccess& target, std::u16string_view text);
// A null text sets the empty string.
[[nodiscard]] OrnCode JsonSetCString(IQJsonAccess& target, const char16_t* text);
// Deep copy of the referenced value into the target; a copy failure is
// returned before the target is touched.
[[nodiscard]] OrnCode JsonAssign(IQJsonAccess& target, const IQJsonAccess& source);

CQJsonValue MakeJsonArray();
[[nodiscard]] OrnCode JsonArrayPushBack(CQJsonArray& array, CQJsonValue& value);
[[nodiscard]] OrnCode JsonArrayPushBackCopy(CQJsonArray& array, const IQJsonAccess& value);
void JsonArrayClear(CQJsonArray& array);
