/*
 * Gives registry-style access to keys and values kept in a hive. The hive is opened on the first
 * key operation; opening or creating a key then stores its id and path, and the value, enumeration
 * and notification methods work on that id. Reads and writes pass through ReadValue and
 * WriteValue, with the typed methods converting between UTF-16, numbers, raw bytes and the hive's
 * UTF-8 and storage kinds. Privileges stand apart from the handles: they are process-wide
 * switches.
 */
#include "platform/machine/OrnBasWinRegistryHandle.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/RegistryNotifyKey.h"
#include "platform/sys/OrnUtfCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

using machine::RegistryValue;
namespace code = machine::code;

namespace {

std::string Narrow(std::u16string_view s) { return orn::utf::Utf16ToUtf8(s); }

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::u16string_view s)
{
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
}

// Lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00.
void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// UTF-16LE bytes (as a string value written raw), up to the first zero unit.
std::u16string FromUtf16Le(const std::vector<std::uint8_t>& bytes)
{
    std::u16string out;
    // Testing i + 1 keeps the pair inside the buffer; an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) {
            break;
        }
        out.push_back(c);
    }
    return out;
}

constexpr std::uint32_t kErrorNotAllAssigned = 1300;
constexpr std::uint32_t kErrorNoSuchPrivilege = 1313;

// Like a token's privilege, a switch per process, not a count.
std::atomic<bool> g_privilegeOn[2];

// Null stands for an unknown privilege; the callers turn it into an error or into "not enabled".
std::atomic<bool>* PrivilegeFlag(OrnBasWinRegistryPrivilege privilege)
{
    switch (privilege) {
    case OrnRegistryPrivilegeBackup: return &g_privilegeOn[0];
    case OrnRegistryPrivilegeRestore: return &g_privilegeOn[1];
    default: return nullptr;
    }
}

// Ownership is compared with the effective uid, so a set-uid process is judged by the user it acts
// as.
bool HoldsRegistryPrivileges()
{
    const uid_t self = geteuid();
    if (self == 0) {
        return true;
    }
    struct stat st {};
    const std::string hive = machine::RegistryHive::FilePath(machine::Hive::LocalMachine);
    if (::stat(hive.c_str(), &st) == 0) {
        return st.st_uid == self;
    }
    if (errno != ENOENT) {
        return false; // a hive this user cannot even see is not theirs
    }
    return ::stat(machine::MachineRoot().c_str(), &st) == 0 && st.st_uid == self;
}

} // namespace

std::int32_t OrnBasWinRegistryHandle::EnablePrivilege(OrnBasWinRegistryPrivilege privilege, bool enable)
{
    // Looked up before ownership is tested, so an unknown privilege gives the same error to every
    // user, also when switching off.
    std::atomic<bool>* flag = PrivilegeFlag(privilege);
    if (flag == nullptr) {
        return code::Win32(kErrorNoSuchPrivilege);
    }
    if (enable && !HoldsRegistryPrivileges()) {
        return code::Win32(kErrorNotAllAssigned);
    }
    flag->store(enable);
    return code::Ok;
}

bool OrnBasWinRegistryHandle::IsPrivilegeEnabled(OrnBasWinRegistryPrivilege privilege)
{
    const std::atomic<bool>* flag = PrivilegeFlag(privilege);
    return flag != nullptr && flag->load();
}

OrnBasWinRegistryHandle::OrnBasWinRegistryHandle(OrnBasWinRegistryRootType root) : m_root(root) {}

OrnBasWinRegistryHandle::~OrnBasWinRegistryHandle() = default;

bool OrnBasWinRegistryHandle::IsWow64ViewModeSupported() { return true; }

std::int32_t OrnBasWinRegistryHandle::SetViewMode(std::uint32_t flags)
{
    // Values 0 to 2 pass; 3, both view bits together, is refused and the old mode stays. The mode
    // is only remembered: no lookup in this class consults it.
    if (flags > OrnRegistryView64) {
        return code::BadArgument;
    }
    m_viewMode = flags;
    return code::Ok;
}

// Opening late means the constructor cannot fail; an unsupported root shows up here, as an invalid
// handle. Methods that need an open key skip this call, since m_key becomes non-zero only after
// the hive has been opened.
std::int32_t OrnBasWinRegistryHandle::EnsureHive()
{
    if (m_hive) {
        return code::Ok;
    }
    switch (m_root) {
    case HKEY_LOCAL_MACHINE: return machine::RegistryHive::Open(machine::Hive::LocalMachine, m_hive);
    case HKEY_CURRENT_USER: return machine::RegistryHive::Open(machine::Hive::CurrentUser, m_hive);
    default: return code::Win32(code::kErrorInvalidHandle);
    }
}

// Leaves the open key as it is. Any failure reads as false, also one to open the hive.
bool OrnBasWinRegistryHandle::KeyExists(std::u16string_view path)
{
    std::int64_t id = 0;
    return OrnSucceeded(EnsureHive()) && OrnSucceeded(m_hive->FindKey(Narrow(path), id));
}

std::int32_t OrnBasWinRegistryHandle::OpenKeyIfExists(std::u16string_view path)
{
    std::int32_t rc = EnsureHive();
    if (OrnFailed(rc)) {
        return rc;
    }
    const std::string narrow = Narrow(path);
    std::int64_t id = 0;
    rc = m_hive->FindKey(narrow, id);
    if (OrnFailed(rc)) {
        return rc;
    }
    // Set only after the lookup succeeded, so a failed call leaves the previously opened key in
    // place. The normalized path is kept for the watch made in CreateHandleInternal.
    m_key = id;
    m_keyPath = machine::RegistryHive::NormalizePath(narrow);
    return code::Ok;
}

std::int32_t OrnBasWinRegistryHandle::OpenOrCreateKey(std::u16string_view path)
{
    std::int32_t rc = EnsureHive();
    if (OrnFailed(rc)) {
        return rc;
    }
    const std::string narrow = Narrow(path);
    std::int64_t id = 0;
    // The one difference from OpenKeyIfExists: the hive is asked to create the key. On failure the
    // previous key stays open here too.
    rc = m_hive->CreateKey(narrow, id);
    if (OrnFailed(rc)) {
        return rc;
    }
    m_key = id;
    m_keyPath = machine::RegistryHive::NormalizePath(narrow);
    return code::Ok;
}

// Does not touch m_key, even when the path names the open key. The handle then still counts as
// opened, with an id whose key is gone.
std::int32_t OrnBasWinRegistryHandle::DeleteKey(std::u16string_view path, bool recursive)
{
    const std::int32_t rc = EnsureHive();
    return OrnFailed(rc) ? rc : m_hive->DeleteKey(Narrow(path), recursive);
}

// Drops the key but keeps the hive, so the next open on this handle need not open it again.
std::int32_t OrnBasWinRegistryHandle::CloseKey()
{
    m_key = 0;
    m_keyPath.clear();
    return code::Ok;
}

std::int32_t OrnBasWinRegistryHandle::ReadValue(std::u16string_view name, RegistryValue& out)
{
    // A non-zero id also proves that m_hive is set, so this test guards the dereference below.
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    return m_hive->GetValue(m_key, Narrow(name), out);
}

std::int32_t OrnBasWinRegistryHandle::WriteValue(std::u16string_view name, const RegistryValue& value)
{
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    return m_hive->SetValue(m_key, Narrow(name), value);
}

// Also false when no key is open, because ReadValue fails then.
bool OrnBasWinRegistryHandle::ValueExists(std::u16string_view name)
{
    RegistryValue v;
    return OrnSucceeded(ReadValue(name, v));
}

std::int32_t OrnBasWinRegistryHandle::DeleteValue(std::u16string_view name)
{
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    return m_hive->DeleteValue(m_key, Narrow(name));
}

std::int32_t OrnBasWinRegistryHandle::GetQWordValue(std::uint64_t& out, std::u16string_view name)
{
    RegistryValue v;
    std::int32_t rc = ReadValue(name, v);
    if (OrnFailed(rc)) {
        return rc;
    }
    if (v.type != machine::REG_DWORD && v.type != machine::REG_QWORD) {
        return code::Win32(code::kErrorUnsupportedType);
    }
    // Type and storage are separate: a DWORD or QWORD may be held as a number or as raw bytes, and
    // both forms are accepted.
    if (v.storage == RegistryValue::Storage::Number) {
        out = static_cast<std::uint64_t>(v.number);
        return code::Ok;
    }
    if (v.storage == RegistryValue::Storage::Bytes && (v.bytes.size() == 4 || v.bytes.size() == 8)) {
        std::uint64_t x = 0;
        // Runs from the last byte to the first because the bytes are little-endian: 78 56 34 12
        // gives 0x12345678.
        for (std::size_t i = v.bytes.size(); i-- > 0;) {
            x = (x << 8) | v.bytes[i];
        }
        out = x;
        return code::Ok;
    }
    return code::BadData;
}

std::int32_t OrnBasWinRegistryHandle::GetDWordValue(std::uint32_t& out, std::u16string_view name)
{
    std::uint64_t x = 0;
    const std::int32_t rc = GetQWordValue(x, name);
    if (OrnFailed(rc)) {
        return rc;
    }
    // The size of the number decides, not its type: a QWORD holding 5 is returned, one holding
    // 0x100000000 is refused and out stays unchanged.
    if (x > 0xFFFFFFFFull) {
        return code::Win32(code::kErrorUnsupportedType);
    }
    out = static_cast<std::uint32_t>(x);
    return code::Ok;
}

std::int32_t OrnBasWinRegistryHandle::GetStringValue(std::u16string& out, std::u16string_view name)
{
    RegistryValue v;
    std::int32_t rc = ReadValue(name, v);
    if (OrnFailed(rc)) {
        return rc;
    }
    if (v.type != machine::REG_SZ && v.type != machine::REG_EXPAND_SZ) {
        return code::Win32(code::kErrorUnsupportedType);
    }
    // Text is UTF-8 and is converted; raw bytes are read as UTF-16LE up to a zero unit; null reads
    // as an empty string. A number stored under a string type is bad data.
    switch (v.storage) {
    case RegistryValue::Storage::Text: out = orn::utf::Utf8ToUtf16(v.text); return code::Ok;
    case RegistryValue::Storage::Bytes: out = FromUtf16Le(v.bytes); return code::Ok;
    case RegistryValue::Storage::Null: out.clear(); return code::Ok;
    case RegistryValue::Storage::Number: break;
    }
    return code::BadData;
}

std::int32_t OrnBasWinRegistryHandle::GetBinaryValue(std::vector<std::uint8_t>& out, std::u16string_view name)
{
    RegistryValue v;
    std::int32_t rc = ReadValue(name, v);
    if (OrnFailed(rc)) {
        return rc;
    }
    std::vector<std::uint8_t> bytes;
    // Stored bytes go out as they are, with no terminator added. The text "A" becomes 41 00 00 00,
    // the last two bytes being the terminator; a DWORD of 5 becomes 05 00 00 00. Null gives no
    // bytes at all, and a number of any type but QWORD takes four.
    switch (v.storage) {
    case RegistryValue::Storage::Bytes: bytes = std::move(v.bytes); break;
    case RegistryValue::Storage::Text:
        AppendUtf16Le(bytes, orn::utf::Utf8ToUtf16(v.text));
        AppendLe(bytes, 0, 2);
        break;
    case RegistryValue::Storage::Number: AppendLe(bytes, static_cast<std::uint64_t>(v.number), v.type == machine::REG_QWORD ? 8 : 4); break;
    case RegistryValue::Storage::Null: break;
    }
    out = std::move(bytes);
    return code::Ok;
}

std::int32_t OrnBasWinRegistryHandle::GetValueType(std::uint32_t& type, std::u16string_view name)
{
    RegistryValue v;
    const std::int32_t rc = ReadValue(name, v);
    // On failure the caller's type keeps its old value.
    if (OrnSucceeded(rc)) {
        type = v.type;
    }
    return rc;
}

std::int32_t OrnBasWinRegistryHandle::SetStringValue(std::u16string_view value, std::u16string_view name, bool expand)
{
    // Stored as UTF-8 text, the form that GetStringValue converts back.
    return WriteValue(name, RegistryValue::String(Narrow(value), expand ? machine::REG_EXPAND_SZ : machine::REG_SZ));
}

std::int32_t OrnBasWinRegistryHandle::SetDWordValue(std::uint32_t value, std::u16string_view name, bool)
{
    return WriteValue(name, RegistryValue::Number(value, machine::REG_DWORD));
}

std::int32_t OrnBasWinRegistryHandle::SetQWordValue(std::uint64_t value, std::u16string_view name)
{
    return WriteValue(name, RegistryValue::Number(value, machine::REG_QWORD));
}

std::int32_t OrnBasWinRegistryHandle::SetBinaryValue(const void* data, std::size_t size, std::u16string_view name)
{
    // Null data with size 0 is allowed and stores an empty value. The copy is skipped then, since
    // memcpy must not be given a null pointer even for zero bytes.
    if (data == nullptr && size != 0) {
        return code::BadArgument;
    }
    std::vector<std::uint8_t> bytes(size);
    if (size != 0) {
        std::memcpy(bytes.data(), data, size);
    }
    return WriteValue(name, RegistryValue::Binary(std::move(bytes)));
}

std::int32_t OrnBasWinRegistryHandle::EnumValues(std::vector<std::u16string>& names)
{
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    std::vector<std::string> narrow;
    const std::int32_t rc = m_hive->ListValues(m_key, narrow);
    if (OrnFailed(rc)) {
        return rc;
    }
    // Cleared only after the listing succeeded, so a failed call leaves the caller's list as it
    // was.
    names.clear();
    for (const std::string& n : narrow) {
        names.push_back(orn::utf::Utf8ToUtf16(n));
    }
    return code::Ok;
}

// Works like EnumValues, with the same treatment of the list on failure.
std::int32_t OrnBasWinRegistryHandle::EnumSubkeys(std::vector<std::u16string>& names)
{
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    std::vector<std::string> narrow;
    const std::int32_t rc = m_hive->ListSubkeys(m_key, narrow);
    if (OrnFailed(rc)) {
        return rc;
    }
    names.clear();
    for (const std::string& n : narrow) {
        names.push_back(orn::utf::Utf8ToUtf16(n));
    }
    return code::Ok;
}

std::int32_t OrnBasWinRegistryHandle::CreateHandleInternal(std::unique_ptr<machine::RegistryNotifyKey>& out)
{
    if (m_key == 0) {
        return code::Win32(code::kErrorInvalidHandle);
    }
    // The open key may have been deleted meanwhile, through this handle or another, while m_key
    // still holds its id; a watch must not be placed on it.
    if (!m_hive->KeyIdExists(m_key)) {
        return code::Win32(code::kErrorKeyDeleted);
    }
    // Nothing in this class removes the watch again; it is handed to the notify key together with
    // the hive it belongs to.
    auto* watch = m_hive->Monitor().AddWatch(m_key, m_keyPath);
    out = std::make_unique<machine::RegistryNotifyKey>(m_hive, watch);
    return code::Ok;
}
