// Copies of this device for the cloud link: the whole device as the device
// record (under its own key or re-keyed with the account's device id) and
// whether the device is marked offline.
//
// Owned by the component that made it; any thread: each call holds the
// document store's critical section for its whole copy. Failures:
// 0xE0010045 when qev/devices/local (or the copy's id) is missing,
// 0xE0010001 when memory runs out, the lock's code.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"

class CQLocalDeviceView {
public:
    // store null: status 0xE0010002.
    CQLocalDeviceView(CQDocStore* store, OrnLogger* logger);
    virtual ~CQLocalDeviceView() = default;
    CQLocalDeviceView(const CQLocalDeviceView&) = delete;
    CQLocalDeviceView& operator=(const CQLocalDeviceView&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // out's children become {local or deviceId: copy of the device}; with a
    // device id the copy's id value becomes that id.
    [[nodiscard]] virtual OrnCode CopyLocalDeviceAs(CQDataNode& out, const char16_t* deviceId);
    // network_state/network_state/state holds "offline".
    virtual bool IsOffline();

private:
    OrnCode m_status = rc::Ok;
    CQDocStore* m_store;
    OrnLogger* m_logger;
};
