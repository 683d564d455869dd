// Turns one change of the device's local state into a patch: a detached
// tree holding the whole path from "qev" down to the changed values, which
// the caller applies with IQDataStorage::ApplyTree. Keeps no state between
// calls and needs no lock. This build offers the internet-state operation.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "platform/framework/log/OrnLogger.h"

class CQLocalStatePatchBuilder {
public:
    explicit CQLocalStatePatchBuilder(OrnLogger* logger) : m_logger(logger) {}
    virtual ~CQLocalStatePatchBuilder() = default;
    CQLocalStatePatchBuilder(const CQLocalStatePatchBuilder&) = delete;
    CQLocalStatePatchBuilder& operator=(const CQLocalStatePatchBuilder&) = delete;

    // out becomes qev/devices/local/local_data/local_data {id = "local_data",
    // network_state/network_state {id = "network_state", internet_state =
    // "online" or "offline"}}, every node of revision 1 and kind Update.
    // A failure (0xE0010001) leaves a partial tree that must not be applied.
    virtual OrnCode SetInternetState(CQDataNode& out, bool online);

private:
    OrnLogger* m_logger;
};
