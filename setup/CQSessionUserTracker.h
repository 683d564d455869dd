// Knows which account works in the machine's interactive session and tells
// its listeners whenever that may have changed. The host's session service
// reports session changes; the tracker then looks for the desktop shell
// ("explorer.exe") in the active console session and takes that process's
// account. Remote connects keep the account and only set the remote flag.
//
// Threads: Start/Stop on the controller's thread, session events on the
// host's thread, GetUser/IsRemoteSession on the cloud link's threads.
// Updates are serialised by their own lock; the search (up to 30 attempts
// 1000 ms apart) runs without the data lock, its result is swapped in under
// it, and the listeners are called after it was released, so readers never
// wait for a search and a listener may read the tracker.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/components/IQSessionUserInfo.h"
#include "base/components/IQSessionUserListener.h"
#include "base/core/OrnInterface.h"
#include "base/sync/OrnCriticalSection.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/CQSessionSystemLayer.h"

#include <cstdint>
#include <mutex>
#include <string>

class CQSessionUserTracker final : public OrnRefCounted<IOrnRefCounted>,
                                   public IQSessionUserInfo,
                                   private IQHostSessionListener {
public:
    static constexpr std::uint32_t kAttempts = 30;
    static constexpr std::uint32_t kAttemptPauseMs = 1000;

    // hostContext is required (0xE0010002) and counted. layer null: the
    // machine's.
    CQSessionUserTracker(OrnLogger* logger, IQHostContext* hostContext, CQSessionSystemLayer* layer = nullptr);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    // Subscribes to the host's session service when it has one, then makes
    // the first search. Always 0.
    [[nodiscard]] OrnCode Start();
    // Ends the subscription. Always 0.
    [[nodiscard]] OrnCode Stop();
    // The listener stays until the token's last release.
    [[nodiscard]] OrnCode AddListener(IQSessionUserListener* listener, IQSubscription** token);
    IQSessionUserInfo* GetServiceInterface() { return this; }
    std::uint32_t GetActiveConsoleSessionId();
    // Whether a desktop shell of the session was found; its account text in
    // account.
    bool FindSessionUser(std::uint32_t session, std::uint32_t attempt, std::u16string& account);

    [[nodiscard]] OrnCode GetUser(OrnWideString& out) override;
    bool IsRemoteSession() override;

    // The host's session events (1, 5, 8: search; 3: remote connect).
    void OnSessionChange(std::uint32_t event, std::uint32_t sessionId) override;

private:
    ~CQSessionUserTracker() override;

    void UpdateSessionUser(bool remote);
    std::u16string FindUserWithRetry();

    OrnCode m_status = rc::Ok;
    OrnCriticalSection m_lock; // guards m_userText and m_remoteSession
    std::mutex m_updateLock;   // one update at a time, listeners in order
    OrnLogger* m_logger;
    std::u16string m_userText;
    std::uint8_t m_remoteSession = 0;
    CQSessionSystemLayer* m_layer;
    IQHostContext* m_hostContext = nullptr;
    IQHostSessionService* m_sessionService = nullptr;
    IOrnRefCounted* m_subscription = nullptr;
    IQSubscriptionRegistry* m_listeners = nullptr;
};
