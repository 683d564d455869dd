/*
 * Forwards arming and closing of one watch to its hive's change monitor, and shares ownership of
 * the hive so that it stays alive as long as the watch is held.
 */
#include "platform/machine/RegistryNotifyKey.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/RegistryHive.h"

namespace machine {

RegistryNotifyKey::RegistryNotifyKey(std::shared_ptr<RegistryHive> hive, RegistryChangeMonitor::Watch* watch)
    : m_hive(std::move(hive)), m_watch(watch)
{
}

RegistryNotifyKey::~RegistryNotifyKey() { Close(); }

std::int32_t RegistryNotifyKey::NotifyChange(bool subtree, RegistryChangeMonitor::Completion completion)
{
    if (m_watch == nullptr) {
        return code::Win32(6); // ERROR_INVALID_HANDLE
    }
    return m_hive->Monitor().Arm(m_watch, subtree, std::move(completion));
}

void RegistryNotifyKey::Close()
{
    if (m_watch != nullptr) {
        m_hive->Monitor().Close(m_watch);
        // Clearing the pointer makes a repeated Close harmless, such as the destructor's after an
        // explicit one.
        m_watch = nullptr;
    }
}

} // namespace machine
