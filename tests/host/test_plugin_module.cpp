// A stand-in plug-in module for the host tests: the four exports and a
// plug-in whose Start takes both host services and follows the on/off state,
// printing what it sees to the host's standard output. QEV_TEST_PLUGIN_MODE
// makes it misbehave: "fail" (Start fails), "leak" (keeps an object alive),
// "ask-stop" (once started, asks the host to stop it, as the module does
// when it loses its host channel).
#include "base/components/IQHostContext.h"
#include "plugin/IQServicePlugin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Number of TestPlugin objects alive: the constructor raises it, the destructor lowers it and
// GetLockCount hands it out, so a reference that is never given back shows there as a count above
// zero.
std::atomic<std::uint32_t> g_live{0};
std::atomic<int> g_inits{0};

void Print(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    // Standard output into a pipe is normally fully buffered, so without the flush a reader
    // waiting for a line would not see it until the buffer filled or the process ended.
    std::fflush(stdout);
}

bool Mode(const char* mode)
{
    const char* value = std::getenv("QEV_TEST_PLUGIN_MODE");
    return value != nullptr && std::strcmp(value, mode) == 0;
}

class TestPlugin final : public OrnRefCounted<IQServicePlugin>, public IQHostStateListener {
public:
    TestPlugin() { ++g_live; }

    OrnCode Start(IQHostContext* context) override
    {
        // Checked before any service is taken, so this failure leaves every member null and prints
        // nothing.
        if (Mode("fail")) {
            return rc::NotImplemented;
        }
        IOrnRefCounted* service = nullptr;
        OrnCode code = context->QueryService(kIidQHostSessionService, &service);
        if (OrnFailed(code)) {
            return code;
        }
        // The token goes into the member only after Subscribe succeeded. The session service
        // itself is released on both outcomes, since from here on only the token is needed.
        IOrnRefCounted* token = nullptr;
        code = static_cast<IQHostSessionService*>(service)->Subscribe(&m_session, &token);
        service->Release();
        if (OrnFailed(code)) {
            return code;
        }
        m_sessionToken = token;
        code = context->QueryService(kIidQHostStateService, &service);
        if (OrnFailed(code)) {
            return code;
        }
        // Unlike the session service, this reference is kept, because the registration below uses
        // it; Stop gives it back.
        m_state = static_cast<IQHostStateService*>(service);
        std::uint32_t state = 0;
        code = m_state->GetState(&state);
        if (OrnSucceeded(code)) {
            code = m_state->RegisterListener(this, &m_registration);
        }
        if (OrnSucceeded(code)) {
            // Only 1 counts as on; any other value is printed as off. The line appears after the
            // listener is registered, so whoever reads it knows both steps succeeded.
            Print(state == 1 ? "test plugin: started, state on" : "test plugin: started, state off");
        }
        // The request is made from inside Start, after the started line is printed, so the host
        // gets it while this call is still running. A failure of the query or the request becomes
        // the result of Start.
        if (OrnSucceeded(code) && Mode("ask-stop")) {
            code = context->QueryService(kIidQHostStopService, &service);
            if (OrnSucceeded(code)) {
                code = static_cast<IQHostStopService*>(service)->RequestStop(rc::ChannelClosed,
                                                                            u"the test plugin's channel went");
                service->Release();
            }
        }
        return code;
    }

    OrnCode Stop() override
    {
        // The registration goes first, while the state service it was made with is still held.
        ReleaseInterfacePtr(m_registration);
        ReleaseInterfacePtr(m_state);
        ReleaseInterfacePtr(m_sessionToken);
        Print("test plugin: stopped");
        return rc::Ok;
    }

    OrnCode OnStateOn() override
    {
        Print("test plugin: state on");
        return rc::Ok;
    }
    OrnCode OnStateOff() override
    {
        Print("test plugin: state off");
        return rc::Ok;
    }

private:
    ~TestPlugin() override { --g_live; }

    // Ignores session changes; it exists because Subscribe takes a listener. As a member it lives
    // as long as the plug-in, and Stop releases its token before that.
    class SessionListener final : public IQHostSessionListener {
    public:
        void OnSessionChange(std::uint32_t, std::uint32_t) override {}
    };

    SessionListener m_session;
    IOrnRefCounted* m_sessionToken = nullptr;
    IQHostStateService* m_state = nullptr;
    IOrnRefCounted* m_registration = nullptr;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) OrnCode OrnModuleInit()
{
    ++g_inits;
    return rc::Ok;
}

__attribute__((visibility("default"))) OrnCode OrnModuleFinish()
{
    --g_inits;
    return rc::Ok;
}

__attribute__((visibility("default"))) std::uint32_t GetLockCount()
{
    return g_live.load();
}

__attribute__((visibility("default"))) OrnCode GetOrnObject(const OrnGuid* interfaceId, void** object)
{
    // The null tests come before the comparison that dereferences the id. A refused call leaves
    // *object untouched.
    if (interfaceId == nullptr || object == nullptr || !(*interfaceId == kIidQServicePlugin)) {
        return rc::BadArgument;
    }
    auto* plugin = new TestPlugin();
    // This second reference is never given back: after the caller releases its own, the object
    // lives on and GetLockCount still returns 1.
    if (Mode("leak")) {
        plugin->AddRef();
    }
    *object = static_cast<IQServicePlugin*>(plugin);
    return rc::Ok;
}
}
