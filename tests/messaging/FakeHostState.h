// Test doubles around the host's on/off state service: the service (its
// state, a failing read, events fired at the registered listener), a host
// context that hands it out, and a data storage that records every patch.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"
#include "storage/IQDataStorage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// Two locks keep the listener slot apart from the state: Fire holds only m_listenerLock during the
// callback, so a listener can call GetState from inside it. registerResult is a plain public
// field, to be set before anything registers.
class FakeStateService final : public OrnRefCounted<IQHostStateService> {
public:
    OrnCode RegisterListener(IQHostStateListener* listener, IOrnRefCounted** registration) override
    {
        std::unique_lock<std::shared_mutex> guard(m_listenerLock);
        if (OrnFailed(registerResult)) {
            return registerResult;
        }
        // There is one slot: a later registration replaces the listener, and the end of any
        // registration empties the slot. On the failure path above neither the slot nor the
        // caller's pointer is touched.
        m_listener = listener;
        *registration = new Registration(this);
        return rc::Ok;
    }
    OrnCode GetState(std::uint32_t* out) override
    {
        // The state is written even when readResult is a failure, so a caller has to go by the
        // returned code.
        std::lock_guard<std::mutex> guard(m_lock);
        *out = state;
        return readResult;
    }

    // Calls the registered listener as the host would: from any number of
    // threads at once, never after its registration was released (releasing
    // waits for the calls in flight); 0xE0010094 when none is registered.
    OrnCode Fire(bool on)
    {
        std::shared_lock<std::shared_mutex> guard(m_listenerLock);
        if (m_listener == nullptr) {
            return rc::Absent;
        }
        // Called with the shared lock held. A listener must therefore not register, or drop the
        // last reference to its registration, from inside the callback: both need the same lock
        // exclusively and could not get it.
        return on ? m_listener->OnStateOn() : m_listener->OnStateOff();
    }
    bool HasListener()
    {
        std::shared_lock<std::shared_mutex> guard(m_listenerLock);
        return m_listener != nullptr;
    }
    void Set(std::uint32_t newState, OrnCode newReadResult = rc::Ok)
    {
        // Both values change under one lock, so a concurrent GetState sees the old pair or the new
        // one, not a mixture.
        std::lock_guard<std::mutex> guard(m_lock);
        state = newState;
        readResult = newReadResult;
    }

    OrnCode registerResult = rc::Ok;

private:
    class Registration final : public OrnRefCounted<IOrnRefCounted> {
    public:
        // The reference keeps the service, and with it the lock that the destructor takes, alive
        // until the registration is gone.
        explicit Registration(FakeStateService* service) : m_service(service) { m_service->AddRef(); }

    private:
        ~Registration() override
        {
            {
                std::unique_lock<std::shared_mutex> guard(m_service->m_listenerLock);
                m_service->m_listener = nullptr;
            }
            // Comes after the inner block because this may be the last reference: the guard must
            // have unlocked the mutex before the service that contains it is destroyed.
            m_service->Release();
        }
        FakeStateService* m_service;
    };

    ~FakeStateService() override = default;

    std::mutex m_lock;
    std::shared_mutex m_listenerLock;
    IQHostStateListener* m_listener = nullptr;
    std::uint32_t state = 0;
    OrnCode readResult = rc::Ok;
};

class FakeHostContext final : public OrnRefCounted<IQHostContext> {
public:
    // Takes no reference, so the service must outlive the context. A null service plays a host
    // that does not offer it.
    explicit FakeHostContext(FakeStateService* service) : m_service(service) {}

    OrnCode QueryService(const OrnGuid& interfaceId, IOrnRefCounted** service) override
    {
        if (!(interfaceId == kIidQHostStateService) || m_service == nullptr) {
            return rc::NotImplemented;
        }
        // This reference is for the caller, who has to release it.
        m_service->AddRef();
        *service = m_service;
        return rc::Ok;
    }

private:
    FakeStateService* m_service;
};

class RecordingDataStorage final : public IQDataStorage {
public:
    OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                      IOrnStream* replyStream) override
    {
        // Covers the recording and States(). Tests read sources and replyStreams without it, so
        // they may do so only when no ApplyTree can be running.
        std::lock_guard<std::mutex> guard(m_lock);
        sources.emplace_back(sourceName.Data(), sourceName.Length());
        replyStreams.push_back(replyStream);
        CQDataNode copy;
        // Copied because the change set belongs to the caller. The patch is recorded whatever
        // result is set to, so refused patches show up too.
        EXPECT_EQ(copy.CopyFrom(changeSet), rc::Ok);
        m_trees.push_back(std::move(copy));
        return result;
    }
    // The forwarder only applies patches.
    CQDocStore* GetDocStore() override { return nullptr; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        ADD_FAILURE() << "the forwarder applies trees only";
        return rc::NotImplemented;
    }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override
    {
        ADD_FAILURE() << "the forwarder exports nothing";
        return rc::NotImplemented;
    }

    // The internet state that each applied patch wrote ("?" when it wrote none).
    std::vector<std::u16string> States()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::u16string> states;
        for (const CQDataNode& tree : m_trees) {
            const CQDataNode* node = &tree;
            // One key per level; the doubled local_data and network_state are two nested nodes
            // each, not repetitions to be removed. Once a key is missing, node stays null through
            // the remaining rounds and the patch yields "?".
            for (const char16_t* key : {u"qev", u"devices", u"local", u"local_data", u"local_data",
                                        u"network_state", u"network_state", u"internet_state"}) {
                // The empty iterator only gives both branches a value; the next line checks node
                // before it looks at child.
                const auto child = node != nullptr ? node->children.find(std::u16string_view(key))
                                                   : CQDataNodeMap::const_iterator();
                node = node != nullptr && child != node->children.end() ? &child->second : nullptr;
            }
            const std::u16string* text = node != nullptr ? node->ScalarText() : nullptr;
            states.push_back(text != nullptr ? *text : u"?");
        }
        return states;
    }

    OrnCode result = rc::Ok;
    std::vector<std::u16string> sources;
    std::vector<IOrnStream*> replyStreams;

private:
    std::mutex m_lock;
    std::vector<CQDataNode> m_trees;
};
