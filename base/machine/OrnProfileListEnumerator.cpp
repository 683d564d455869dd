/*
 * Walks a list of subkey names taken once by Create and turns each usable one into an (identifier,
 * folder) pair. The names and a position sit in SubkeyNames; FindEntry goes from that position to
 * the first profile it can read and leaves the pair in m_current, which Current copies out. Next
 * and Reset only move the position and then call FindEntry. An empty identifier in m_current means
 * there is no current entry.
 */
#include "base/machine/OrnProfileListEnumerator.h"

#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/OrnEnvironment.h"

#include <new>

namespace {

OrnCode AssignText(OrnWideString& out, const std::u16string& text)
{
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

std::u16string Text(const OrnWideString& s) { return std::u16string(s.Data(), static_cast<std::size_t>(s.Length())); }

} // namespace

OrnCode OrnProfileListEnumerator::SubkeyNames::CurrentName(OrnWideString& out) const
{
    if (position >= names.size()) {
        return rc::NoCurrentItem;
    }
    return AssignText(out, names[position]);
}

OrnCode OrnProfileListEnumerator::SubkeyNames::MoveNext()
{
    // The position stops at names.size(), so calls past the end keep giving EndReached. With three
    // names, a call at position 2 moves to 3 and reports the end; a further call stays at 3.
    if (position < names.size()) {
        ++position;
    }
    return position >= names.size() ? rc::EndReached : rc::Ok;
}

OrnCode OrnProfileListEnumerator::SubkeyNames::MoveFirst()
{
    position = 0;
    return names.empty() ? rc::EndReached : rc::Ok;
}

OrnProfileListEnumerator::OrnProfileListEnumerator() = default;
OrnProfileListEnumerator::~OrnProfileListEnumerator() = default;

OrnCode OrnProfileListEnumerator::Create(std::unique_ptr<IOrnStringPairEnumerator>& holder)
{
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<OrnProfileListEnumerator> e(new (std::nothrow) OrnProfileListEnumerator());
    if (!e) {
        return rc::OutOfMemory;
    }
    e->m_listKey.reset(new (std::nothrow) OrnBasWinRegistryHandle(HKEY_LOCAL_MACHINE));
    if (!e->m_listKey) {
        return rc::OutOfMemory;
    }
    OrnCode code = e->m_listKey->OpenKeyIfExists(kListKey);
    if (OrnFailed(code)) {
        return code;
    }
    e->m_subkeys = std::make_shared<SubkeyNames>();
    code = e->m_listKey->EnumSubkeys(e->m_subkeys->names);
    if (OrnFailed(code)) {
        return code;
    }
    code = e->FindEntry();
    if (OrnFailed(code)) {
        return code;
    }
    holder = std::move(e);
    return rc::Ok;
}

// Starts at the current position without advancing, so callers must move first. When expanding or
// storing the folder fails, the position stays on that name and a later Next goes past it.
OrnCode OrnProfileListEnumerator::FindEntry()
{
    while (true) {
        OrnWideString name;
        OrnCode code = m_subkeys->CurrentName(name);
        if (OrnFailed(code)) {
            return code;
        }
        OrnBasWinRegistryHandle profile(HKEY_LOCAL_MACHINE);
        std::u16string path = kListKey;
        path += u'\\';
        path += Text(name);
        std::u16string imagePath;
        if (OrnFailed(profile.OpenKeyIfExists(path)) ||
            OrnFailed(profile.GetStringValue(imagePath, u"ProfileImagePath"))) {
            code = m_subkeys->MoveNext();
            if (OrnFailed(code)) {
                return code;
            }
            continue;
        }
        std::u16string expanded;
        code = OrnEnvironment::WinExpandString(imagePath, expanded);
        if (OrnFailed(code)) {
            return code;
        }
        code = AssignText(m_current.second, expanded);
        if (OrnFailed(code)) {
            return code;
        }
        // Comes last so that the identifier, which marks the entry as valid, is filled only once
        // the folder is in place.
        OrnWideString::SwapStorage(m_current.first, name);
        return rc::Ok;
    }
}

OrnCode OrnProfileListEnumerator::Current(StringPair& out)
{
    if (m_current.first.IsEmpty()) {
        return rc::NoCurrentItem;
    }
    return out.Assign(m_current);
}

OrnCode OrnProfileListEnumerator::Next()
{
    // Erased before moving, so that when no further profile is found Current reports no item
    // instead of the previous pair.
    m_current.first.Erase(0, OrnWideString::npos);
    const OrnCode code = m_subkeys->MoveNext();
    if (OrnFailed(code)) {
        return code;
    }
    return FindEntry();
}

// Goes back over the names read by Create. Subkeys added since then do not show up, but each
// profile key is opened afresh.
OrnCode OrnProfileListEnumerator::Reset()
{
    m_current.first.Erase(0, OrnWideString::npos);
    const OrnCode code = m_subkeys->MoveFirst();
    if (OrnFailed(code)) {
        return code;
    }
    return FindEntry();
}
