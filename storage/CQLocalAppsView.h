// Finds the local applications that an applied change touched and cuts the
// change into one tree per application (qev/devices/local/apps/<app> and
// nothing else, with the kinds and revisions of the change).
//
// Owned by the change distributor; works only on the detached tree it is
// given, takes no lock, any thread. Failures: 0xE0010045 when a required
// level of the change is missing, 0xE0010001 when memory runs out; outputs
// keep what was added before a failure.
#pragma once

#include <set>
#include <string>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/Utf16Order.h"
#include "platform/framework/log/OrnLogger.h"

using CQAppIdSet = std::set<std::u16string, docorder::Utf16Less>;

class CQLocalAppsView {
public:
    explicit CQLocalAppsView(OrnLogger* logger) : m_logger(logger) {}
    virtual ~CQLocalAppsView() = default;
    CQLocalAppsView(const CQLocalAppsView&) = delete;
    CQLocalAppsView& operator=(const CQLocalAppsView&) = delete;

    // Adds the application ids under <top>/devices/local/apps of every top
    // child of the tree.
    [[nodiscard]] virtual OrnCode CollectAppIds(CQAppIdSet& ids, const CQDataNode& tree);
    // out is emptied first. Without devices/local/apps: 0 and nothing, or
    // 0xE0010045 when strict. Without qev: 0xE0010045.
    [[nodiscard]] virtual OrnCode EnumApps(const CQDataNode& tree, CQDataNodeMap& out, bool strict);

private:
    OrnLogger* m_logger;
};
