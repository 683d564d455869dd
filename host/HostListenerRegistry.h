// The listeners of one host service. A listener stays registered until the
// last Release of the handle that Add gave out. Listeners are called one at a
// time on the thread that calls ForEach; releasing a handle waits for a call
// of that listener in flight, except from inside that very call, where the
// removal is finished once the call returns.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

template <class Listener>
class HostListenerRegistry {
public:
    HostListenerRegistry() : m_state(std::make_shared<State>()) {}
    HostListenerRegistry(const HostListenerRegistry&) = delete;
    HostListenerRegistry& operator=(const HostListenerRegistry&) = delete;

    [[nodiscard]] OrnCode Add(Listener* listener, IOrnRefCounted** handle)
    {
        if (listener == nullptr || handle == nullptr) {
            return rc::BadArgument;
        }
        auto* made = new (std::nothrow) Handle(m_state);
        if (made == nullptr) {
            return rc::OutOfMemory;
        }
        {
            std::lock_guard<std::mutex> g(m_state->lock);
            try {
                m_state->entries.push_back(Entry{listener});
            } catch (const std::bad_alloc&) {
                made->Release();
                return rc::OutOfMemory;
            }
            made->entry = std::prev(m_state->entries.end());
            made->attached = true;
        }
        *handle = made;
        return rc::Ok;
    }

    // Calls fn(listener) for every listener registered when its turn comes.
    template <class Fn>
    void ForEach(Fn fn)
    {
        State& s = *m_state;
        std::lock_guard<std::mutex> walk(s.walkLock);
        std::unique_lock<std::mutex> g(s.lock);
        for (auto it = s.entries.begin(); it != s.entries.end();) {
            if (it->removed) {
                ++it;
                continue;
            }
            s.calling = &*it;
            s.callingThread = std::this_thread::get_id();
            g.unlock();
            fn(it->listener);
            g.lock();
            s.calling = nullptr;
            s.callingThread = {};
            // A handle released from inside the call left its entry to us.
            it = it->eraseAfterCall ? s.entries.erase(it) : std::next(it);
            s.callDone.notify_all();
        }
    }

    std::size_t CountForTesting() const
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        std::size_t n = 0;
        for (const Entry& e : m_state->entries) {
            n += e.removed ? 0 : 1;
        }
        return n;
    }

private:
    struct Entry {
        Listener* listener;
        bool removed = false;
        bool eraseAfterCall = false;
    };

    struct State {
        mutable std::mutex lock;
        std::condition_variable callDone;
        std::list<Entry> entries;
        const Entry* calling = nullptr;
        std::thread::id callingThread;
        std::mutex walkLock; // one ForEach at a time
    };

    // The handle keeps the state alive, so it may outlive the service.
    class Handle final : public OrnRefCounted<IOrnRefCounted> {
    public:
        explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        typename std::list<Entry>::iterator entry;
        bool attached = false;

    private:
        ~Handle() override
        {
            if (!attached) {
                return;
            }
            State& s = *m_state;
            std::unique_lock<std::mutex> g(s.lock);
            entry->removed = true;
            if (s.calling == &*entry) {
                if (s.callingThread == std::this_thread::get_id()) {
                    entry->eraseAfterCall = true; // the walk erases it when the call returns
                    return;
                }
                s.callDone.wait(g, [&] { return s.calling != &*entry; });
            }
            s.entries.erase(entry);
        }

        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
};
