/*
 * Stores a JSON tree as tagged values that own their children, and reads and writes it through one
 * accessor interface. Reads ask the accessor for a reference to the concrete value and test its
 * type; writes ask it to settle a type, which creates missing members on the way, and then fill
 * the payload they get back. Deep copies and text writes are built in a temporary and then moved
 * or swapped in, so an allocation failure while copying leaves the old content. The type tag
 * decides which union member is alive, so tag and payload must change together.
 */
#include "document/CQJsonValue.h"

#include "platform/framework/cmla/StringUtils.h"

#include <new>
#include <string>

// The type is copied here, so a reference made before its value changes type goes on naming the
// old payload; take a new one after such a write.
CQJsonRef::CQJsonRef(const CQJsonValue* value)
    : m_type(value != nullptr ? value->Type() : kJsonAbsent), m_value(value)
{
}

bool CQJsonRef::Bool() const
{
    return m_type == kJsonBool && m_value->BoolFlag();
}

const std::u16string* CQJsonRef::Text() const
{
    // Null for the other types, so a caller that has not tested the type must test the pointer.
    return m_type == kJsonNumber || m_type == kJsonString ? &m_value->Text() : nullptr;
}

const CQJsonArray* CQJsonRef::Array() const
{
    return m_type == kJsonArray ? &m_value->Items() : nullptr;
}

const CQJsonObject* CQJsonRef::Object() const
{
    return m_type == kJsonObject ? &m_value->Members() : nullptr;
}

// A value stays small: the interface pointer, the type and the largest
// payload (a text).
static_assert(sizeof(CQJsonValue) <= 48, "a JSON value holds its payload in place");

// The tag still names the ended payload afterwards. Unless the value itself is ending, the caller
// must construct a new payload before anything reads the tag.
void CQJsonValue::DestroyPayload() noexcept
{
    switch (m_type) {
    case kJsonNumber:
    case kJsonString:
        m_text.~basic_string();
        break;
    case kJsonArray:
        m_items.~CQJsonArray();
        break;
    case kJsonObject:
        m_members.~CQJsonObject();
        break;
    default:
        break;
    }
}

// Placement new is needed because no text, array or object is alive in the union yet, and
// assigning to one would use an unconstructed object. The moved-from payload in the other is still
// alive and has to be ended by its owner.
void CQJsonValue::TakePayload(CQJsonValue& other) noexcept
{
    m_type = other.m_type;
    switch (m_type) {
    case kJsonNumber:
    case kJsonString:
        new (&m_text) std::u16string(std::move(other.m_text));
        break;
    case kJsonArray:
        new (&m_items) CQJsonArray(std::move(other.m_items));
        break;
    case kJsonObject:
        new (&m_members) CQJsonObject(std::move(other.m_members));
        break;
    default:
        // Null shares the flag, so this one copy serves both types.
        m_flag = other.m_flag;
        break;
    }
}

// Takes the payload over in one step (arrays move their items this way when
// they grow); the other keeps its type with an emptied payload, as MoveFrom
// leaves it.
CQJsonValue::CQJsonValue(CQJsonValue&& other) noexcept : IQJsonAccess()
{
    TakePayload(other);
}

CQJsonValue& CQJsonValue::operator=(CQJsonValue&& other) noexcept
{
    MoveFrom(other);
    return *this;
}

// Asking for the type the value already has keeps its payload, so requesting kJsonObject on an
// object loses no members; CQJsonMember::SetType relies on this. A real change drops the old
// payload and starts from an empty one, or from false.
OrnCode CQJsonValue::SetType(CQJsonType type, CQJsonValue** out)
{
    if (out != nullptr) {
        *out = this;
    }
    if (type == kJsonAbsent || type == m_type) {
        return rc::Ok;
    }
    // kJsonAbsent (6) has returned above, so this stops numbers from 7 up before the old payload
    // is ended.
    if (type > kJsonObject) {
        return rc::BadArgument;
    }
    DestroyPayload();
    m_type = type;
    switch (type) {
    case kJsonNumber:
    case kJsonString:
        new (&m_text) std::u16string();
        break;
    case kJsonArray:
        new (&m_items) CQJsonArray();
        break;
    case kJsonObject:
        new (&m_members) CQJsonObject();
        break;
    default:
        m_flag = false;
        break;
    }
    return rc::Ok;
}

namespace {

OrnCode DeepCopy(CQJsonValue& target, const CQJsonValue& source);

// Expects a fresh value. A failure can leave it half built, so DeepCopy passes a temporary and
// also catches the allocation failures thrown here.
OrnCode DeepCopyInto(CQJsonValue& fresh, const CQJsonValue& source)
{
    (void)fresh.SetType(source.Type(), nullptr);
    switch (source.Type()) {
    case kJsonNull:
        return rc::Ok;
    case kJsonBool:
        fresh.BoolFlag() = source.BoolFlag();
        return rc::Ok;
    case kJsonNumber:
    case kJsonString:
        fresh.Text() = source.Text();
        return rc::Ok;
    case kJsonArray:
        fresh.Items().reserve(source.Items().size());
        for (const CQJsonValue& item : source.Items()) {
            fresh.Items().emplace_back();
            const OrnCode result = DeepCopy(fresh.Items().back(), item);
            if (OrnFailed(result)) {
                return result;
            }
        }
        return rc::Ok;
    case kJsonObject:
        // The source's order is kept: every member is appended, and none
        // moves once reserved.
        fresh.Members().reserve(source.Members().size());
        for (const auto& member : source.Members()) {
            const auto added = fresh.Members().emplace(std::u16string(member.first), CQJsonValue()).first;
            const OrnCode result = DeepCopy(added->second, member.second);
            if (OrnFailed(result)) {
                return result;
            }
        }
        return rc::Ok;
    default:
        return rc::BadData;
    }
}

// Copies into a temporary and moves it in, so a failure leaves the target.
OrnCode DeepCopy(CQJsonValue& target, const CQJsonValue& source)
{
    // Each nesting level has its own try, so an allocation failure deep in the tree comes back as
    // a code, and the half-built temporaries are destroyed on the way up.
    try {
        CQJsonValue fresh;
        const OrnCode result = DeepCopyInto(fresh, source);
        if (OrnFailed(result)) {
            return result;
        }
        target.MoveFrom(fresh);
        return rc::Ok;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

} // namespace

// The source may lie inside this value, as when an object is replaced by one of its own members:
// the copy is complete before the old payload ends. An absent source gives rc::BadData, not a null
// value.
OrnCode CQJsonValue::CopyFrom(const CQJsonRef& source)
{
    if (source.Value() == this) {
        return rc::Ok;
    }
    if (source.Type() == kJsonAbsent || source.Value() == nullptr) {
        return rc::BadData;
    }
    return DeepCopy(*this, *source.Value());
}

void CQJsonValue::MoveFrom(CQJsonValue& other) noexcept
{
    if (&other == this) {
        return;
    }
    // Taken out first: the other may be part of the payload ended here.
    CQJsonValue taken(std::move(other));
    DestroyPayload();
    TakePayload(taken);
}

void CQJsonValue::Swap(CQJsonValue& other) noexcept
{
    if (&other == this) {
        return;
    }
    CQJsonValue mine(std::move(*this));
    // Moving out of a payload empties it but does not end it, so each side is destroyed before the
    // new payload is constructed in its place.
    DestroyPayload();
    TakePayload(other);
    other.DestroyPayload();
    other.TakePayload(mine);
}

// Asks up the chain first: for b under a under a root value, b asks a, and a asks the root. The
// lookup is repeated on each call and no pointer to the member is held, but the parent accessor
// and the characters of the name must outlive this accessor.
void CQJsonMember::GetRef(CQJsonRef& out) const
{
    CQJsonRef parent;
    m_parent->GetRef(parent);
    const CQJsonObject* object = parent.Object();
    if (object != nullptr) {
        auto found = object->find(m_name);
        if (found != object->end()) {
            out = CQJsonRef(&found->second);
            return;
        }
    }
    out = CQJsonRef();
}

// A parent of another type loses its content and becomes an empty object. Parents made on the way
// stay if a later step fails. A chain that starts at a CQJsonRef gives rc::WrongState, because a
// reference refuses SetType.
OrnCode CQJsonMember::SetType(CQJsonType type, CQJsonValue** out)
{
    CQJsonValue* parent = nullptr;
    OrnCode result = m_parent->SetType(kJsonObject, &parent);
    if (OrnFailed(result)) {
        return result;
    }
    CQJsonObject& members = parent->Members();
    auto found = members.find(m_name);
    if (found == members.end()) {
        try {
            // The new member starts as null and stays so for a kJsonAbsent request. Adding it can
            // move its siblings, so do not use pointers to them taken earlier.
            found = members.emplace(std::u16string(m_name), CQJsonValue()).first;
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    return found->second.SetType(type, out);
}

// A chain that starts at a CQJsonRef gives null even for an existing member, since the reference
// resolves to null; GetRef still finds it.
CQJsonValue* CQJsonMember::Resolve()
{
    CQJsonValue* parent = m_parent->Resolve();
    if (parent == nullptr || parent->Type() != kJsonObject) {
        return nullptr;
    }
    auto found = parent->Members().find(m_name);
    return found != parent->Members().end() ? &found->second : nullptr;
}

namespace {

// The result points at the value, not at the accessor, so it outlives a temporary accessor.
CQJsonRef RefOf(const IQJsonAccess& value)
{
    CQJsonRef ref;
    value.GetRef(ref);
    return ref;
}

// A member that is present but null counts as a wrong type, not as missing.
OrnCode TypeMismatch(const CQJsonRef& ref)
{
    return ref.Type() == kJsonAbsent ? rc::Absent : rc::BadData;
}

} // namespace

// False also stands for a missing value and for another type, so the string "true" reads as false.
bool JsonGetBool(const IQJsonAccess& value)
{
    return RefOf(value).Bool();
}

OrnCode JsonGetNumber(const IQJsonAccess& value, double& out)
{
    const CQJsonRef ref = RefOf(value);
    // Only the type counts: "12" in quotes is a string and gives rc::BadData.
    if (ref.Type() != kJsonNumber) {
        return TypeMismatch(ref);
    }
    // The string utilities refuse a value too large for a double, so no
    // caller is handed an infinity (or a 0 in its place).
    StringUtils utils;
    double parsed = 0;
    const OrnCode code = utils.ParseDouble(*ref.Text(), &parsed);
    if (OrnFailed(code)) {
        return code;
    }
    out = parsed;
    return rc::Ok;
}

OrnCode JsonGetString(const IQJsonAccess& value, std::u16string_view& out)
{
    const CQJsonRef ref = RefOf(value);
    if (ref.Type() != kJsonString) {
        return TypeMismatch(ref);
    }
    // The view points at the value's own characters and must not be used after the value changes
    // or ends.
    out = *ref.Text();
    return rc::Ok;
}

OrnCode JsonGetWideString(const IQJsonAccess& value, std::u16string& out)
{
    std::u16string_view view;
    const OrnCode result = JsonGetString(value, view);
    if (OrnFailed(result)) {
        return result;
    }
    try {
        out.assign(view);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode JsonGetWideString(const IQJsonAccess& value, OrnWideString& out)
{
    std::u16string_view view;
    const OrnCode result = JsonGetString(value, view);
    if (OrnFailed(result)) {
        return result;
    }
    return out.AssignRange(view.data(), view.data() + view.size());
}

OrnCode JsonGetArray(const IQJsonAccess& value, CQJsonRef& out)
{
    const CQJsonRef ref = RefOf(value);
    if (ref.Type() != kJsonArray) {
        return TypeMismatch(ref);
    }
    out = ref;
    return rc::Ok;
}

OrnCode JsonGetObject(const IQJsonAccess& value, CQJsonRef& out)
{
    const CQJsonRef ref = RefOf(value);
    if (ref.Type() != kJsonObject) {
        return TypeMismatch(ref);
    }
    out = ref;
    return rc::Ok;
}

std::size_t JsonGetArraySize(const IQJsonAccess& value)
{
    const CQJsonArray* array = RefOf(value).Array();
    return array != nullptr ? array->size() : 0;
}

// A half-open range. A missing value or another type gives two nulls, so a loop over it runs zero
// times.
std::pair<const CQJsonValue*, const CQJsonValue*> JsonGetArrayItems(const IQJsonAccess& value)
{
    const CQJsonArray* array = RefOf(value).Array();
    if (array == nullptr) {
        return {nullptr, nullptr};
    }
    return {array->data(), array->data() + array->size()};
}

// An index past the end reads like a missing member: with two items, index 2 gives an absent
// reference.
CQJsonRef JsonGetArrayItem(const IQJsonAccess& value, std::size_t index)
{
    const CQJsonArray* array = RefOf(value).Array();
    if (array == nullptr || index >= array->size()) {
        return CQJsonRef();
    }
    return CQJsonRef(&(*array)[index]);
}

// Null is accepted so that the result of CQJsonRef::Object() can be passed untested.
const CQJsonMemberEntry* JsonObjectFind(const CQJsonObject* object, std::u16string_view name)
{
    if (object == nullptr) {
        return nullptr;
    }
    auto found = object->find(name);
    return found != object->end() ? &*found : nullptr;
}

std::pair<std::u16string_view, CQJsonRef> JsonObjectEntryRef(const CQJsonMemberEntry& entry)
{
    return {entry.first, CQJsonRef(&entry.second)};
}

OrnCode JsonSetString(IQJsonAccess& target, std::u16string_view text)
{
    std::u16string copy;
    try {
        // Copied before SetType, because the text may view characters that a type change of the
        // target would destroy.
        copy.assign(text);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    CQJsonValue* value = nullptr;
    const OrnCode result = target.SetType(kJsonString, &value);
    if (OrnFailed(result)) {
        return result;
    }
    value->Text().swap(copy);
    return rc::Ok;
}

OrnCode JsonSetCString(IQJsonAccess& target, const char16_t* text)
{
    return JsonSetString(target, text != nullptr ? std::u16string_view(text) : std::u16string_view());
}

OrnCode JsonAssign(IQJsonAccess& target, const IQJsonAccess& source)
{
    // The source may be part of the target, or of a parent that SetType turns into an object, so
    // it is copied in full first.
    CQJsonValue temporary;
    OrnCode result = temporary.CopyFrom(RefOf(source));
    if (OrnFailed(result)) {
        return result;
    }
    CQJsonValue* value = nullptr;
    // kJsonAbsent fetches the value, creating a missing member as null, and leaves the present
    // payload for MoveFrom to replace.
    result = target.SetType(kJsonAbsent, &value);
    if (OrnFailed(result)) {
        return result;
    }
    value->MoveFrom(temporary);
    return rc::Ok;
}

CQJsonValue MakeJsonArray()
{
    CQJsonValue value;
    (void)value.SetType(kJsonArray, nullptr);
    return value;
}

// The value must not be an item of this array, since growing can move the items before it is read.
// On success it is left emptied; on failure it is unchanged.
OrnCode JsonArrayPushBack(CQJsonArray& array, CQJsonValue& value)
{
    try {
        array.emplace_back();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    array.back().MoveFrom(value);
    return rc::Ok;
}

// The copy is finished before the array grows, so here the source may be one of the array's own
// items.
OrnCode JsonArrayPushBackCopy(CQJsonArray& array, const IQJsonAccess& value)
{
    CQJsonValue copy;
    const OrnCode result = copy.CopyFrom(RefOf(value));
    if (OrnFailed(result)) {
        return result;
    }
    return JsonArrayPushBack(array, copy);
}

void JsonArrayClear(CQJsonArray& array)
{
    array.clear();
}
