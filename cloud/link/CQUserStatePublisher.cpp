/*
 * Turns the session's sign-in state into store values and one open channel, and turns timer ticks
 * and channel events into core refreshes. SetUserState copies the state and sets m_wakeSet;
 * ThreadProc wakes, clears the flag and lets Publish work from its own copy, so a change during
 * publishing causes another round. Start must obtain the store and the channel service before the
 * thread runs, because Publish uses them unchecked, and it registers as listener last. Stop
 * withdraws the listener, ends the thread, then drops the timer.
 */
#include "cloud/link/CQUserStatePublisher.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "platform/framework/cmla/StringUtils.h"
#include "platform/sys/OrnGuidUtils.h"

static constexpr char16_t kOrnLogFileId[] = u"{93C2E7A5-0B4D-4F16-8A39-E51D76B0C4F8}";

namespace {

OrnWideStringRef Name(const char16_t* name)
{
    return OrnWideStringRef::FromCString(name);
}

// One hexadecimal digit through the string utilities; 0 for anything else.
std::uint8_t HexDigit(char16_t unit)
{
    StringUtils utils;
    std::int64_t value = 0;
    return OrnSucceeded(utils.ParseInteger(std::u16string_view(&unit, 1), 1, 16, &value))
               ? static_cast<std::uint8_t>(value)
               : 0;
}

} // namespace

CQUserStatePublisher::CQUserStatePublisher(IQUserStateCore* core, OrnLogger* logger, CQComponentLoader* loader,
                                           CQUserStatePublisherFactory* factory)
    : m_factory(factory), m_logger(logger), m_core(core), m_loader(loader)
{
    // Taken before the argument check because the destructor releases whenever m_loader is set,
    // even for an object whose construction was refused.
    if (m_loader != nullptr) {
        m_loader->AddRef();
    }
    if (loader == nullptr || factory == nullptr || core == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQUserStatePublisher::~CQUserStatePublisher()
{
    // The thread must end first, since it uses the channels and the store. Those then go before
    // the module through which they were obtained, and the loader goes last.
    StopThread();
    std::unique_ptr<OrnPeriodicTimer> timer = TakeNhTimer();
    timer.reset();
    m_adminChannel.reset();
    m_userChannel.reset();
    m_store.reset();
    m_channels.reset();
    m_module.reset();
    if (m_loader != nullptr) {
        m_loader->Release();
    }
}

std::vector<std::uint8_t> CQUserStatePublisher::BuildIdentityBlob(const std::u16string& accountId,
                                                                  const std::u16string& deviceId)
{
    std::vector<std::uint8_t> blob(18, 0);
    GUID guid{};
    (void)OrnGuidUtils::Parse(accountId.data(), accountId.size(), guid); // zeros when it is no GUID
    // The number fields are written low byte first whatever the machine's byte order:
    // 00112233-4455-6677-8899-aabbccddeeff gives 33 22 11 00, 55 44, 77 66, then the last eight
    // bytes as written.
    for (int i = 0; i < 4; ++i) {
        blob[i] = static_cast<std::uint8_t>(guid.Data1 >> (8 * i));
    }
    blob[4] = static_cast<std::uint8_t>(guid.Data2);
    blob[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    blob[6] = static_cast<std::uint8_t>(guid.Data3);
    blob[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    for (int i = 0; i < 8; ++i) {
        blob[8 + i] = guid.Data4[i];
    }
    // A short id is padded with zeros on the left: "a3f" becomes "0a3f" and gives the bytes 0a and
    // 3f, and an empty id gives 00 and 00. Without the padding the indexing below could run past
    // the end.
    std::u16string digits = deviceId.substr(0, 4);
    digits.insert(0, 4 - digits.size(), u'0');
    blob[16] = static_cast<std::uint8_t>(HexDigit(digits[0]) * 16 + HexDigit(digits[1]));
    blob[17] = static_cast<std::uint8_t>(HexDigit(digits[2]) * 16 + HexDigit(digits[3]));
    return blob;
}

OrnCode CQUserStatePublisher::Start()
{
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateConfigStorage(m_config));
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_config->SetMachineWide(true));
    OrnWideString text;
    OrnWideStringOutput textOut(text);
    // A missing or unreadable NHPeriod is no error: m_nhPeriod keeps its earlier value, at first
    // 900000.
    if (OrnSucceeded(m_config->GetString(Name(u"NHPeriod"), textOut))) {
        StringUtils utils;
        std::int64_t period = 0;
        // Zero or less would tick without pause: such a value keeps the default.
        if (OrnSucceeded(
                utils.ParseInteger(std::u16string_view(text.Data(), text.Length()), 4, 0, &period)) &&
            period > 0) {
            m_nhPeriod = static_cast<std::uint32_t>(period);
        }
    }
    OrnWideString disabled;
    OrnWideStringOutput disabledOut(disabled);
    // The mere presence of the value disables the timer; its text is not looked at.
    m_nhTimerDisabled = OrnSucceeded(m_config->GetString(Name(u"NHTimerDisabled"), disabledOut));
    if (!m_nhTimerDisabled) {
        // SetMainWindowOpen may have come before this Start, or Stop may have taken the timer
        // while the window stayed open, so a missing timer is armed here.
        std::lock_guard<std::mutex> timer(m_timerLock);
        if (m_mainWindowOpen && !m_nhTimer) {
            (void)ArmNhTimer(); // logs its own failure
        }
    }
    // A first refresh at once, where the timer alone would wait a full period. It does nothing
    // while no user token is known, and its failure does not stop Start.
    OnNhTimer(rc::Ok);
    if (m_loader == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    // The module, the store and the channel service survive Stop, so a repeated Start reuses what
    // an earlier one obtained, even one that failed halfway.
    if (!m_module) {
        static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
        void* object = nullptr;
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_loader->CreateObject(kBaseModule, &object));
        m_module.reset(static_cast<IOrnBaseModule*>(object));
    }
    if (!m_store) {
        IOrnBaseStoreManager* manager = nullptr;
        OrnCode r = m_module->RequestStoreManager({reinterpret_cast<void**>(&manager), 1});
        FwRef<IOrnBaseStoreManager> held(manager);
        IOrnBaseValueStore* store = nullptr;
        if (OrnSucceeded(r)) {
            r = held->OpenStore(u"qev", ornbase::kOpenAlways, &store);
        }
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return r;
        }
        m_store.reset(store);
    }
    if (!m_channels) {
        void* channels = nullptr;
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_module->QueryService(kOrnBaseServiceChannels, &channels));
        m_channels.reset(static_cast<IOrnBaseChannelService*>(channels));
    }
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        if (!m_thread.joinable()) {
            // Must be cleared before the thread exists, or a thread started after a Stop would
            // leave at once. m_wakeSet is not touched, so a state set earlier is published as soon
            // as the thread runs.
            m_stopRequested = false;
            try {
                m_thread = std::thread([this] { ThreadProc(); });
            } catch (const std::system_error&) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
                return rc::OutOfMemory;
            }
        }
    }
    // Registered after leaving the state lock: the session calls
    // SetUserState at once, from inside a call that holds its call lock, and
    // another session call may be waiting to set the user state too.
    const OrnCode r = m_core->SetIdentityListener(this);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    return r;
}

// Sets the flag under the state lock so that the thread cannot miss it between testing its
// condition and going to sleep. A second call finds nothing to join. Must not run on the
// publisher's own thread, which would then join itself.
void CQUserStatePublisher::StopThread()
{
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

OrnCode CQUserStatePublisher::Stop()
{
    ORN_LOG_INFO(m_logger);
    (void)m_core->SetIdentityListener(nullptr);
    StopThread();
    std::unique_ptr<OrnPeriodicTimer> timer = TakeNhTimer();
    timer.reset();
    return rc::Ok;
}

std::unique_ptr<OrnPeriodicTimer> CQUserStatePublisher::TakeNhTimer()
{
    std::lock_guard<std::mutex> timer(m_timerLock);
    return std::move(m_nhTimer);
}

bool CQUserStatePublisher::HasNhTimer()
{
    std::lock_guard<std::mutex> timer(m_timerLock);
    return m_nhTimer != nullptr;
}

OrnCode CQUserStatePublisher::SetUserState(bool adminTokenHeld, bool userTokenHeld, const char16_t* accountId,
                                           const char16_t* deviceId)
{
    try {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_adminHeld = adminTokenHeld;
        m_userHeld = userTokenHeld;
        m_accountId = accountId != nullptr ? accountId : u"";
        m_deviceId = deviceId != nullptr ? deviceId : u"";
        // Calls that arrive before the thread wakes merge: only the latest state is published.
        m_wakeSet = true;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    m_wake.notify_all();
    return rc::Ok;
}

bool CQUserStatePublisher::UserHeld()
{
    std::lock_guard<std::mutex> state(m_stateLock);
    return m_userHeld;
}

OrnCode CQUserStatePublisher::SetMainWindowOpen(bool open, bool refreshNow)
{
    std::lock_guard<std::mutex> timerLock(m_timerLock);
    m_mainWindowOpen = open;
    if (m_config) {
        const OrnCode r = m_config->SetString(Name(u"QevMainWindowOpen"), Name(open ? u"true" : u"false"));
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        }
    }
    // Rebuilding the timer restarts its period on each call while the window is open; once it is
    // closed, ArmNhTimer makes none and the timer stays gone.
    m_nhTimer.reset();
    (void)ArmNhTimer(); // logs its own failure
    if (refreshNow && UserHeld()) {
        (void)m_core->Refresh(); // the core logs its failure
    }
    return rc::Ok;
}

// The caller holds the timer lock, as this replaces m_nhTimer. A closed window or a disabled timer
// counts as success with nothing made.
OrnCode CQUserStatePublisher::ArmNhTimer()
{
    if (!m_mainWindowOpen || m_nhTimerDisabled) {
        return rc::Ok;
    }
    const OrnCode r = m_factory->CreateNhTimer(this, m_nhPeriod, m_nhTimer);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    return r;
}

void CQUserStatePublisher::OnTimer(OrnCode result, bool& released)
{
    released = false;
    OnNhTimer(result);
}

void CQUserStatePublisher::OnNhTimer(OrnCode result)
{
    ORN_LOG_VERBOSE(m_logger, OrnLogResult{result});
    // An admin token alone does not count here: a tick refreshes only while a user token is held.
    if (!UserHeld() || OrnFailed(result)) {
        return;
    }
    const OrnCode r = m_core->Refresh();
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        return;
    }
    std::lock_guard<std::mutex> state(m_stateLock);
    m_nhRefreshed = true;
}

FwCode CQUserStatePublisher::OnChannelEvent()
{
    std::lock_guard<std::mutex> timerLock(m_timerLock);
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        // Cleared before the timer is destroyed: a tick that completes its refresh between here
        // and the read below sets it again, and that refresh then also serves this event.
        m_nhRefreshed = false;
    }
    m_nhTimer.reset();
    bool refreshed = false;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        refreshed = m_nhRefreshed;
    }
    if (!refreshed) {
        (void)m_core->Refresh(); // the core logs its failure
    }
    (void)ArmNhTimer(); // logs its own failure
    return 0;
}

void CQUserStatePublisher::ThreadProc()
{
    for (;;) {
        bool stop = false;
        {
            std::unique_lock<std::mutex> state(m_stateLock);
            m_wake.wait(state, [this] { return m_wakeSet || m_stopRequested; });
            // A stop wins over a waiting state. m_wakeSet then stays set, so that state is
            // published after the next Start.
            stop = m_stopRequested;
            if (!stop) {
                m_wakeSet = false;
            }
        }
        if (stop) {
            m_adminChannel.reset();
            m_userChannel.reset();
            return;
        }
        Publish();
    }
}

void CQUserStatePublisher::Publish()
{
    bool admin = false, user = false;
    std::u16string account, device;
    try {
        std::lock_guard<std::mutex> state(m_stateLock);
        admin = m_adminHeld;
        user = m_userHeld;
        account = m_accountId;
        device = m_deviceId;
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return;
    }
    FwCode r = m_store->SetValue(u"qevid", account);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    r = m_store->SetValue(u"deviceid", device);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    // Counts the tokens without telling them apart: 0 for none, 1 for either one alone, 2 for
    // both.
    r = m_store->SetDword(u"userstate", (admin ? 1u : 0u) + (user ? 1u : 0u));
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    std::vector<std::uint8_t> blob;
    if (admin || user) {
        blob = BuildIdentityBlob(account, device);
    }
    auto open = [&](const char* name, FwRef<IFwRefCounted>& channel) {
        if (channel) {
            return;
        }
        IFwRefCounted* made = nullptr;
        if (m_channels->OpenChannel(name, 3, blob.data(), static_cast<std::uint32_t>(blob.size()), this, &made) >=
            0) {
            channel.reset(made); // a failure leaves it closed until the next wake
        }
    };
    // An admin token takes precedence when both are held. The other channel is closed before this
    // one opens, so the two are never open together.
    if (admin) {
        m_userChannel.reset();
        open("WQA", m_adminChannel);
    } else if (user) {
        m_adminChannel.reset();
        open("WQM", m_userChannel);
    } else {
        m_adminChannel.reset();
        m_userChannel.reset();
    }
}
