// Publishes who is signed in on this device to the maker's other software:
// as the session's identity listener it learns whether an admin or a user
// token is held and the account and device ids; its own thread then writes
// "qevid", "deviceid" and "userstate" into the framework store "qev" and
// keeps one framework channel open, "WQA" while an admin token is held,
// "WQM" while only a user token is, identified by an 18-byte blob (the
// account id as a GUID in memory layout, then two bytes of the device id's
// first four hex digits). An event on the channel, and while the main window
// is open the NH timer every "NHPeriod" ms (900000 by default; never with
// "NHTimerDisabled"), ask the cloud core for a refresh.
//
// Owned by the cloud component. Threads: SetUserState from session calls
// (it only stores and wakes the thread); SetMainWindowOpen from the host's
// message thread; the NH tick on the timer thread; channel events on the
// framework's delivery thread. The timer lock is taken before the state
// lock; the state lock is held for short copies only, never while the core,
// the framework or a channel release is called, so a channel event that
// waits for it cannot block a release that waits for that event.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "cloud/link/CQUserStatePublisherFactory.h"
#include "cloud/link/IQUserStateCore.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/log/OrnLogger.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CQUserStatePublisher : public IQUserStatePublisher,
                             public IOrnPeriodicTimerCallback,
                             public IOrnBaseChannelListener {
public:
    static constexpr std::uint32_t kDefaultNhPeriodMs = 900000;

    // The loader, the factory and the core are required (0xE0010002); a
    // reference on the loader is held.
    CQUserStatePublisher(IQUserStateCore* core, OrnLogger* logger, CQComponentLoader* loader,
                         CQUserStatePublisherFactory* factory);
    ~CQUserStatePublisher() override;
    CQUserStatePublisher(const CQUserStatePublisher&) = delete;
    CQUserStatePublisher& operator=(const CQUserStatePublisher&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] OrnCode Start() override;
    [[nodiscard]] OrnCode Stop() override;
    // IQIdentityListener: null ids are empty.
    [[nodiscard]] OrnCode SetUserState(bool adminTokenHeld, bool userTokenHeld, const char16_t* accountId,
                                       const char16_t* deviceId) override;
    [[nodiscard]] OrnCode SetMainWindowOpen(bool open, bool refreshNow) override;

    // The NH tick and the channel event.
    void OnNhTimer(OrnCode result);
    FwCode OnChannelEvent() override;

    // The 18-byte blob for the two ids (bytes a parse cannot give are 0).
    static std::vector<std::uint8_t> BuildIdentityBlob(const std::u16string& accountId, const std::u16string& deviceId);

    // For tests.
    std::uint32_t NhPeriod() const { return m_nhPeriod; }
    bool HasNhTimer();

private:
    struct FwReleaser {
        void operator()(IFwRefCounted* p) const
        {
            if (p != nullptr) {
                p->Release();
            }
        }
    };
    template <class T>
    using FwRef = std::unique_ptr<T, FwReleaser>;

    void OnTimer(OrnCode result, bool& released) override;
    void ThreadProc();
    void Publish();
    [[nodiscard]] OrnCode ArmNhTimer();
    std::unique_ptr<OrnPeriodicTimer> TakeNhTimer();
    bool UserHeld();
    void StopThread();

    OrnCode m_status = rc::Ok;
    CQUserStatePublisherFactory* m_factory;
    OrnLogger* m_logger;
    IQUserStateCore* m_core;
    CQComponentLoader* m_loader;
    std::unique_ptr<OrnPeriodicTimer> m_nhTimer;
    FwRef<IOrnBaseModule> m_module;
    FwRef<IOrnBaseChannelService> m_channels;
    FwRef<IOrnBaseValueStore> m_store;
    // Touched by the publisher's thread only (and after it ended).
    FwRef<IFwRefCounted> m_adminChannel;
    FwRef<IFwRefCounted> m_userChannel;
    std::unique_ptr<CQConfigStorage> m_config;
    bool m_nhTimerDisabled = false;
    bool m_mainWindowOpen = false;
    std::uint32_t m_nhPeriod = kDefaultNhPeriodMs;
    // Timer lock: the NH timer, mainWindowOpen. Taken before the state lock.
    std::mutex m_timerLock;
    // State lock: the identity fields, nhRefreshed and the wake flags.
    std::mutex m_stateLock;
    std::condition_variable m_wake;
    bool m_wakeSet = false;
    bool m_stopRequested = false;
    bool m_nhRefreshed = false;
    bool m_adminHeld = false;
    bool m_userHeld = false;
    std::u16string m_accountId;
    std::u16string m_deviceId;
    std::thread m_thread;
};
