#include "document/CQDocStore.h"

#include <new>

CQDocStore::CQDocStore()
{
    m_status = CQDocNode::Create(root);
    if (OrnFailed(m_status)) {
        return;
    }
    m_status = criticalSection.Initialize();
    if (OrnFailed(m_status)) {
        return;
    }
    try {
        root->observers.push_back(&rootWatchSlot);
    } catch (const std::bad_alloc&) {
        m_status = rc::OutOfMemory;
    }
}

namespace {

void ForgetWatchPositions(CQDocNode* node)
{
    node->observers.clear();
    for (auto& entry : node->children) {
        ForgetWatchPositions(entry.second.Get());
    }
}

} // namespace

CQDocStore::~CQDocStore()
{
    OrnCriticalSectionLock lock;
    if (criticalSection.IsInitialized()) {
        // The store is going either way; the lock only keeps out late readers.
        lock.Acquire(criticalSection);
    }
    // Nodes that others still hold may outlive the store; they must not keep
    // pointers to its watch positions.
    if (root) {
        ForgetWatchPositions(root.Get());
    }
    root.Reset();
}
