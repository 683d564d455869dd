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
    m_status = root->observers.PushBack(&rootWatchSlot);
}

namespace {

void ForgetWatchPositions(CQDocNode* node)
{
    node->observers.EraseRange(node->observers.begin(), node->observers.end());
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
