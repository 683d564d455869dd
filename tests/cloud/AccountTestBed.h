// A scripted account server behind the framework base module's account
// service, and the framework objects the cloud link's tests reach into.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseAccountService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Each call takes the next scripted answer (none left: success with a
// credential); calls are recorded as "signin:name", "redeem:token", ...
// A held answer keeps its call waiting until the test releases it (which
// it must, before the account service goes).
class ScriptedAccountBackend final : public IOrnBaseAccountBackend {
public:
    struct Answer {
        FwCode code = 0;
        std::u16string secret = u"cred-1";
        bool invitation = false;
        bool hold = false;
    };
    // Waits until a call that took a held answer waits for its release.
    bool WaitForHeld(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_holding; });
    }
    void ReleaseHeld()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    void Push(Answer a)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back(std::move(a));
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    std::vector<std::uint32_t> Timeouts()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_timeouts;
    }

    FwCode SignUp(std::u16string_view name, std::u16string_view, std::u16string_view third,
                  std::uint32_t timeoutMs, OrnBasEvent*, OrnBaseAccountGrant* grant) override
    {
        return Next("signup:" + Narrow(name) + ":" + Narrow(third), timeoutMs, grant);
    }
    FwCode SignIn(std::u16string_view name, std::u16string_view, std::uint32_t timeoutMs, OrnBasEvent*,
                  OrnBaseAccountGrant* grant) override
    {
        return Next("signin:" + Narrow(name), timeoutMs, grant);
    }
    FwCode Redeem(std::u16string_view token, std::uint32_t timeoutMs, OrnBasEvent*,
                  OrnBaseAccountGrant* grant) override
    {
        return Next("redeem:" + Narrow(token), timeoutMs, grant);
    }
    FwCode SignOut(std::u16string_view, OrnBasEvent*) override { return Next("signout", 0, nullptr); }

private:
    static std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }
    FwCode Next(std::string call, std::uint32_t timeoutMs, OrnBaseAccountGrant* grant)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
        m_timeouts.push_back(timeoutMs);
        Answer a;
        if (!m_answers.empty()) {
            a = m_answers.front();
            m_answers.pop_front();
        }
        if (a.hold) {
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return m_released; });
            m_holding = false;
        }
        if (grant != nullptr && a.code == 0) {
            grant->secret = a.secret;
            grant->invitation = a.invitation;
        }
        return a.code;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_calls;
    std::vector<std::uint32_t> m_timeouts;
};

// The framework module of the current machine root with its account
// service, as the product creates them.
class FrameworkAccount {
public:
    explicit FrameworkAccount(CQComponentLoader* loader)
    {
        static const ComponentDescriptor kModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
        void* object = nullptr;
        EXPECT_EQ(loader->CreateObject(kModule, &object), 0);
        module = static_cast<IOrnBaseModule*>(object);
        void* account = nullptr;
        EXPECT_EQ(module->QueryService(kOrnBaseServiceAccount, &account), 0);
        service = static_cast<IOrnBaseAccountService*>(account);
        backend = std::make_shared<ScriptedAccountBackend>();
        OrnBaseAccountService::SetBackend(backend);
    }
    ~FrameworkAccount()
    {
        OrnBaseAccountService::SetBackend(nullptr);
        service->Release();
        module->Release();
    }
    std::uint32_t State()
    {
        std::uint32_t state = 99;
        EXPECT_EQ(service->GetLoginState(&state), 0);
        return state;
    }
    FrameworkAccount(const FrameworkAccount&) = delete;
    FrameworkAccount& operator=(const FrameworkAccount&) = delete;

    IOrnBaseModule* module = nullptr;
    IOrnBaseAccountService* service = nullptr;
    std::shared_ptr<ScriptedAccountBackend> backend;
};
