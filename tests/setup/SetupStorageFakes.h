// A data storage that keeps what the setup components apply, for tests that
// check patches rather than the document.
#pragma once

#include "storage/CQChangeKind.h"
#include "storage/IQDataStorage.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace localsvctest {

// Keeps a copy of each change set given to ApplyTree and lets a test wait for patches by number or
// by the restartNeeded value of the newest one. One mutex guards the list and the result code, and
// each new patch wakes the waiters.
class RecordingStorage final : public IQDataStorage {
public:
    CQDocStore* GetDocStore() override { return nullptr; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Stored whatever m_result holds, so a patch answered with a failure still counts.
        m_trees.push_back(changeSet);
        m_changed.notify_all();
        return m_result;
    }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }

    // Applies to each later ApplyTree until another code is set.
    void FailWith(OrnCode code)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_result = code;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_trees.size();
    }
    // The list is never cleared, so to wait for one more patch, take Count() before the action and
    // pass that plus one.
    bool WaitCount(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_trees.size() >= n; });
    }
    // Waits until the last patch's restartNeeded is the value.
    bool WaitRestartNeeded(int value)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // Calls LastLocked because the wait already holds m_lock, which LastRestartNeeded would
        // lock again. Waiting for -1 succeeds at once while there are no patches.
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return LastLocked() == value; });
    }
    // restartNeeded of the last patch: 1 set "true", 0 removed, -1 absent.
    int LastRestartNeeded()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return LastLocked();
    }

private:
    // The caller must hold m_lock.
    int LastLocked()
    {
        if (m_trees.empty()) {
            return -1;
        }
        // Only the newest patch counts: "true" followed by a patch without restartNeeded gives -1,
        // not 1.
        const CQDataNode* node = &m_trees.back();
        for (const char16_t* key : {u"qev", u"devices", u"local", u"local_data", u"local_data", u"restartNeeded"}) {
            auto it = node->children.find(key);
            if (it == node->children.end()) {
                return -1;
            }
            node = &it->second;
        }
        // Tested before the text, so a removal gives 0 whatever the node holds.
        if (node->type == static_cast<std::uint32_t>(CQChangeKind::Remove)) {
            return 0;
        }
        const std::u16string* text = node->ScalarText();
        // Other text, "false" included, gives -1 just like a missing value.
        return text != nullptr && *text == u"true" ? 1 : -1;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CQDataNode> m_trees;
    OrnCode m_result = 0;
};

} // namespace localsvctest
