/*
 * Reads the local device out of the shared document tree while holding the store's critical
 * section. CopyLocalDeviceAs converts the device node into a detached copy, changes its id if
 * asked and only then publishes it in the output. IsOffline just tests whether one value is
 * present. Both find their node with Walk.
 */
#include "storage/CQLocalDeviceView.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <initializer_list>
#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{7B2D94E1-0C6A-4F35-9E81-A3D5C2704B6F}";

namespace {

// Yields null as soon as a key is missing. The pointer is borrowed from the tree, so it may be
// used only while the critical section is held.
CQDocNode* Walk(CQDocNode* node, std::initializer_list<std::u16string_view> keys)
{
    for (const std::u16string_view key : keys) {
        if (node == nullptr) {
            return nullptr;
        }
        const auto it = node->children.find(key);
        node = it == node->children.end() ? nullptr : it->second.Get();
    }
    return node;
}

} // namespace

CQLocalDeviceView::CQLocalDeviceView(CQDocStore* store, OrnLogger* logger) : m_store(store), m_logger(logger)
{
    if (store == nullptr) {
        m_status = rc::BadArgument;
    }
}

OrnCode CQLocalDeviceView::CopyLocalDeviceAs(CQDataNode& out, const char16_t* deviceId)
{
    // If the section cannot be taken, out keeps its old children; every later failure leaves it
    // without any.
    ORN_RETURN_IF_FAILED(m_store->criticalSection.Enter());
    OrnCode code = rc::Ok;
    out.children.clear();
    try {
        CQDocNode* local = Walk(m_store->root.Get(), {u"qev", u"devices", u"local"});
        if (local == nullptr) {
            code = rc::BadData;
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        } else {
            CQDataNode copy;
            // From here on the work is on a detached copy, so changing the id does not touch the
            // document.
            code = CQDocNode::ToDataNode(copy, CQDocNodeRef(local));
            if (OrnSucceeded(code) && deviceId != nullptr) {
                const auto id = copy.children.find(u"id");
                if (id == copy.children.end()) {
                    code = rc::BadData;
                    ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                } else {
                    // A value is stored as the key of a child node. Changing the id from local to
                    // d1 therefore means dropping the child "local" and adding a child "d1".
                    id->second.children.clear();
                    CQDataNode value;
                    value.type = 0; // Set
                    id->second.children.emplace(deviceId, std::move(value));
                }
            }
            if (OrnSucceeded(code)) {
                out.children.emplace(deviceId != nullptr ? std::u16string(deviceId) : std::u16string(u"local"),
                                     std::move(copy));
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught inside the function so that the section is still left below.
        code = rc::OutOfMemory;
    }
    (void)m_store->criticalSection.Leave();
    return code;
}

bool CQLocalDeviceView::IsOffline()
{
    // A lock failure reads as not offline, the same answer as for a missing level.
    if (OrnFailed(m_store->criticalSection.Enter())) {
        return false;
    }
    CQDocNode* state = Walk(m_store->root.Get(), {u"qev", u"devices", u"local", u"local_data", u"local_data",
                                                  u"network_state", u"network_state", u"state"});
    // Looks at state only; the neighbouring internet_state, which SetInternetState writes, has no
    // influence.
    const bool offline = state != nullptr && state->children.count(u"offline") != 0;
    (void)m_store->criticalSection.Leave();
    return offline;
}
