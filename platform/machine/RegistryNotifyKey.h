// A second handle to an open registry key that is good only for change
// notification (the "notify" access right). Its one operation arms a watch
// in the manner of the native change notification: asynchronous, one
// completion per arming.
#pragma once

#include "platform/machine/RegistryChangeMonitor.h"

#include <cstdint>
#include <memory>

namespace machine {

class RegistryHive;

class RegistryNotifyKey {
public:
    RegistryNotifyKey(std::shared_ptr<RegistryHive> hive, RegistryChangeMonitor::Watch* watch);
    // Closing completes an outstanding notification (kStatusNotifyCleanup).
    ~RegistryNotifyKey();
    RegistryNotifyKey(const RegistryNotifyKey&) = delete;
    RegistryNotifyKey& operator=(const RegistryNotifyKey&) = delete;

    // Every kind of change counts (names, attributes, values, security).
    // Returns the pending status 0x103; the completion runs once, when a
    // change lands or the handle is closed.
    [[nodiscard]] std::int32_t NotifyChange(bool subtree, RegistryChangeMonitor::Completion completion);
    void Close();

private:
    std::shared_ptr<RegistryHive> m_hive;
    RegistryChangeMonitor::Watch* m_watch;
};

} // namespace machine
