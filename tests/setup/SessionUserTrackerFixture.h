// The session user tracker's surroundings in tests: a host whose session
// service keeps its one listener, a machine layer with a fixed process list
// and a pause that returns at once (or as a test's hook lets it), a listener
// that records its calls, and a fixture that makes the tracker over them.
#pragma once

#include "setup/CQSessionUserTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sessiontest {

// The host: a session service that keeps its one listener.
class FakeSessionService final : public OrnRefCounted<IQHostSessionService> {
public:
    OrnCode Subscribe(IQHostSessionListener* l, IOrnRefCounted** token) override
    {
        listener = l;
        *token = new Token(this);
        return rc::Ok;
    }
    IQHostSessionListener* listener = nullptr;

private:
    class Token final : public OrnRefCounted<IOrnRefCounted> {
    public:
        explicit Token(FakeSessionService* owner) : m_owner(owner) {}
        ~Token() override { m_owner->listener = nullptr; }

    private:
        FakeSessionService* m_owner;
    };
};

class FakeHost final : public OrnRefCounted<IQHostContext> {
public:
    OrnCode QueryService(const OrnGuid& id, IOrnRefCounted** out) override
    {
        if (!(id == kIidQHostSessionService) || !offerSessions) {
            return rc::NotImplemented;
        }
        sessions.AddRef();
        *out = &sessions;
        return rc::Ok;
    }
    bool offerSessions = true;
    FakeSessionService sessions;
};

struct FakeProcess {
    std::uint32_t id;
    std::u16string name;
    std::uint32_t session;
    std::u16string account; // empty: cannot be opened
};

// A machine with a fixed process list and a pause that returns at once,
// unless a test hooks the pause to hold the search there. Used by one
// search at a time, so it has no lock of its own.
class FakeLayer final : public CQSessionSystemLayer {
public:
    std::uint32_t GetActiveConsoleSessionId() override { return activeSession; }
    bool IsWindowsVistaOrHigher() override { return vista; }
    std::u16string DesktopShellName() override { return u"explorer.exe"; }
    OrnCode ListProcesses(std::vector<std::uint32_t>& ids) override
    {
        ++listings;
        ids.clear();
        for (const auto& p : processes) {
            ids.push_back(p.id);
        }
        return rc::Ok;
    }
    OrnCode GetProcessName(std::uint32_t id, std::u16string& name) override
    {
        for (const auto& p : processes) {
            if (p.id == id) {
                name = p.name;
                return rc::Ok;
            }
        }
        return OrnCodeFromHex(0xE0010045);
    }
    OrnCode GetSessionIdForProcess(std::uint32_t id, std::uint32_t& session) override
    {
        for (const auto& p : processes) {
            if (p.id == id) {
                session = p.session;
                return rc::Ok;
            }
        }
        return OrnCodeFromHex(0xE0010045);
    }
    OrnCode GetProcessAccount(std::uint32_t id, std::u16string& account) override
    {
        ++opened;
        for (const auto& p : processes) {
            if (p.id == id && !p.account.empty()) {
                account = p.account;
                return rc::Ok;
            }
        }
        return OrnCodeFromHex(0xE001004C);
    }
    void Sleep(std::uint32_t ms) override
    {
        sleeps.push_back(ms);
        if (onPause) {
            onPause();
        }
    }

    std::uint32_t activeSession = 1;
    bool vista = true;
    std::vector<FakeProcess> processes;
    int listings = 0;
    int opened = 0;
    std::vector<std::uint32_t> sleeps;
    std::function<void()> onPause;
};

class RecordingListener final : public IQSessionUserListener {
public:
    OrnCode OnSessionUserChanged(const char16_t* user, bool remote) override
    {
        calls.emplace_back(user, remote);
        return rc::Ok;
    }
    std::vector<std::pair<std::u16string, bool>> calls;
};

class SessionUserTrackerTest : public ::testing::Test {
protected:
    ~SessionUserTrackerTest() override
    {
        if (token != nullptr) {
            token->Release();
        }
        if (tracker != nullptr) {
            EXPECT_EQ(tracker->Stop(), 0);
            tracker->Release();
        }
    }
    void Make()
    {
        host.AddRef();
        tracker = new CQSessionUserTracker(nullptr, &host, &layer);
        ASSERT_EQ(tracker->ConstructionStatus(), 0);
        ASSERT_EQ(tracker->AddListener(&listener, &token), 0);
    }
    // Starts the tracker on a machine whose desktop shell runs as
    // `account`; answers the host's session listener (null without one).
    IQHostSessionListener* StartWithShellOf(const char16_t* account)
    {
        layer.processes = {{9, u"explorer.exe", 1, account}};
        Make();
        EXPECT_EQ(tracker->Start(), 0);
        return host.sessions.listener;
    }
    std::u16string User()
    {
        OrnWideString user;
        EXPECT_EQ(tracker->GetUser(user), 0);
        return std::u16string(user.Data(), user.Length());
    }

    FakeHost host;
    FakeLayer layer;
    RecordingListener listener;
    CQSessionUserTracker* tracker = nullptr;
    IQSubscription* token = nullptr;
};

} // namespace sessiontest
