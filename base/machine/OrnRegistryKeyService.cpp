/*
 * Puts the registry key interface on top of one system key handle. Open must come first: it
 * creates the handle and sets m_initialised, which the other calls test before they touch the
 * handle. Most calls then just forward their arguments and result. CreateChangeWatcher does more:
 * it builds a watcher with a notify key of its own and hands it to the receiver.
 */
#include "base/machine/OrnRegistryKeyService.h"

#include "base/machine/OrnRegistryChangeWatcher.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/RegistryNotifyKey.h"

#include <new>
#include <string_view>

namespace {


OrnCode AssignText(OrnWideString& out, const std::u16string& text)
{
    if (text.empty()) {
        out.Erase(0, OrnWideString::npos);
        return rc::Ok;
    }
    return out.AssignRange(text.data(), text.data() + text.size());
}

} // namespace

OrnRegistryKeyService::~OrnRegistryKeyService()
{
    if (m_initialised != 0 && m_handle) {
        (void)m_handle->CloseKey(); // a destructor has no one to report to
    }
}

// Only creates the handle for the root; opening a key is a separate call. It works once per
// service, since CloseKey leaves m_initialised set and a second Open gives AlreadyOpened. After
// OutOfMemory the flag is still 0, so Open may be tried again.
OrnCode OrnRegistryKeyService::Open(std::uint32_t root)
{
    if (m_initialised != 0) {
        return rc::AlreadyOpened;
    }
    m_handle.reset(new (std::nothrow) OrnBasWinRegistryHandle(root));
    if (!m_handle) {
        return rc::OutOfMemory;
    }
    m_initialised = 1;
    return rc::Ok;
}

bool OrnRegistryKeyService::IsWow64ViewModeSupported() { return OrnBasWinRegistryHandle::IsWow64ViewModeSupported(); }

OrnCode OrnRegistryKeyService::SetViewMode(const std::uint32_t& mode)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->SetViewMode(mode);
}

// Also false before Open, so false alone does not prove that the key is missing.
bool OrnRegistryKeyService::KeyExists(OrnWideStringRef path)
{
    return m_initialised != 0 && m_handle->KeyExists(path.View());
}

bool OrnRegistryKeyService::ValueExists(OrnWideStringRef name)
{
    return m_initialised != 0 && m_handle->ValueExists(name.View());
}

OrnCode OrnRegistryKeyService::OpenKeyIfExists(OrnWideStringRef path)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->OpenKeyIfExists(path.View());
}

OrnCode OrnRegistryKeyService::OpenOrCreateKey(OrnWideStringRef path)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->OpenOrCreateKey(path.View());
}

OrnCode OrnRegistryKeyService::DeleteKey(OrnWideStringRef path, bool flag)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->DeleteKey(path.View(), flag);
}

OrnCode OrnRegistryKeyService::DeleteValue(OrnWideStringRef name)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->DeleteValue(name.View());
}

OrnCode OrnRegistryKeyService::CloseKey()
{
    if (m_initialised == 0) {
        return rc::NotOpened;
    }
    (void)m_handle->CloseKey(); // the key is given up either way
    return rc::Ok;
}

OrnCode OrnRegistryKeyService::GetDWordValue(std::uint32_t& out, OrnWideStringRef name)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->GetDWordValue(out, name.View());
}

OrnCode OrnRegistryKeyService::GetStringValue(OrnWideString& out, OrnWideStringRef name)
{
    if (m_initialised == 0) {
        return rc::NotOpened;
    }
    // Read into a local first, so a failed read leaves out as it was.
    std::u16string value;
    const OrnCode code = m_handle->GetStringValue(value, name.View());
    return OrnFailed(code) ? code : AssignText(out, value);
}

OrnCode OrnRegistryKeyService::SetStringValue(OrnWideStringRef value, OrnWideStringRef name)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->SetStringValue(value.View(), name.View(), false);
}

OrnCode OrnRegistryKeyService::SetDWordValue(std::uint32_t value, OrnWideStringRef name, bool flag)
{
    return m_initialised == 0 ? rc::NotOpened : m_handle->SetDWordValue(value, name.View(), flag);
}

OrnCode OrnRegistryKeyService::CreateChangeWatcher(const OrnReceiverRef& receiver, bool subtree)
{
    if (m_initialised == 0) {
        return rc::NotOpened;
    }
    // Refused before anything is created. Versions 0 and 1 pass, the same ones the watcher's
    // QueryInterface serves.
    if (receiver.version >= 2 || receiver.traits == nullptr) {
        return rc::IncompatibleBuffer;
    }
    auto* watcher = new (std::nothrow) OrnRegistryChangeWatcher();
    if (watcher == nullptr) {
        return rc::OutOfMemory;
    }
    std::unique_ptr<machine::RegistryNotifyKey> key;
    // Each step runs only if the ones before it succeeded, so the first failure code reaches the
    // single Release below. Until the hand-over succeeds, the watcher belongs to this function.
    OrnCode code = watcher->Status();
    if (OrnSucceeded(code)) {
        code = m_handle->CreateHandleInternal(key);
    }
    if (OrnSucceeded(code)) {
        code = watcher->Attach(std::move(key), subtree);
    }
    if (OrnSucceeded(code)) {
        code = OrnHandToReceiver(receiver, watcher);
    }
    if (OrnFailed(code)) {
        watcher->Release();
        return code;
    }
    return rc::Ok;
}

// m_initialised stays 1 after CloseKey, so the handle has to be asked as well.
bool OrnRegistryKeyService::IsOpened() { return m_initialised != 0 && m_handle->IsOpened(); }
