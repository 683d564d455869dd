#include "document/CQDocStore.h"

#include <new>
#include <vector>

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

// Level by level with the pending levels on the heap, so that the deepest
// document fits a small stack. Only when that memory cannot be had does it
// recurse: positions must not be left behind either way.
void ForgetWatchPositionsRecursively(CQDocNode* node)
{
    node->observers.EraseRange(node->observers.begin(), node->observers.end());
    for (auto& entry : node->children) {
        ForgetWatchPositionsRecursively(entry.second.Get());
    }
}

void ForgetWatchPositions(CQDocNode* top)
{
    struct Level {
        CQDocNodeMap::iterator next;
        CQDocNodeMap::iterator end;
    };
    top->observers.EraseRange(top->observers.begin(), top->observers.end());
    std::vector<Level> pending;
    try {
        pending.push_back({top->children.begin(), top->children.end()});
        while (!pending.empty()) {
            Level& level = pending.back();
            if (level.next == level.end) {
                pending.pop_back();
                continue;
            }
            CQDocNode* node = (level.next++)->second.Get();
            node->observers.EraseRange(node->observers.begin(), node->observers.end());
            if (!node->children.empty()) {
                pending.push_back({node->children.begin(), node->children.end()});
            }
        }
    } catch (const std::bad_alloc&) {
        ForgetWatchPositionsRecursively(top);
    }
}

} // namespace

CQDocStore::~CQDocStore()
{
    OrnCriticalSectionLock lock;
    if (criticalSection.IsInitialized()) {
        // The store is going either way; the lock only keeps out late readers.
        (void)lock.Acquire(criticalSection);
    }
    // Nodes that others still hold may outlive the store; they must not keep
    // pointers to its watch positions.
    if (root) {
        ForgetWatchPositions(root.Get());
    }
    root.Reset();
}
