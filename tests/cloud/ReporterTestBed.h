// A connection state reporter installed as the callback sink of a cloud
// session that talks to the loopback test cloud: connectivity and time are
// scripted, the alive notifier's timer records its armings, and the
// application actions handler is a counting stand-in unless a test gives
// the real one.
#pragma once

#include "cloud/link/CQAliveNotifier.h"
#include "cloud/link/CQConnectionStateReporter.h"
#include "tests/cloud/CloudFakes.h"
#include "tests/cloud/SessionTestBed.h"
#include "tests/storage/StorageTestSupport.h"

// Runs a real reporter against a real session and alive notifier, while a factory supplies the
// monitor and the clock and keeps the listener it is given. SetUp links the session and makes the
// notifier; a test then adjusts the factory, calls MakeReporter and drives the reporter through
// Exchange or the listener. Network reads the outcome back from the document.
class ScriptedMonitor final : public IQHostServiceState {
public:
    explicit ScriptedMonitor(bool on) : m_on(on) {}
    bool IsOn() override { return m_on; }

private:
    bool m_on;
};

class ScriptedReporterFactory final : public CQConnectionStateReporterFactory {
public:
    OrnCode CreateMonitor(IQHostStateListener* callback, OrnLogger*, IQHostContext*,
                          std::unique_ptr<IQHostServiceState>& out) override
    {
        // A scripted failure returns before anything is stored, so listener and out keep their
        // earlier values.
        if (monitorFailure != rc::Ok) {
            return monitorFailure;
        }
        listener = callback;
        // The monitor copies the flag, so changing it later does not alter a monitor that already
        // exists; a test sets it before MakeReporter.
        out = std::make_unique<ScriptedMonitor>(on);
        return rc::Ok;
    }
    OrnCode CreateSystemClock(std::unique_ptr<OrnSystemClock>& out) override
    {
        out = std::make_unique<FixedClock>(&ticks);
        return rc::Ok;
    }
    bool on = true;
    OrnCode monitorFailure = rc::Ok;
    IQHostStateListener* listener = nullptr;
    std::uint64_t ticks = kSomeTicks;
};

// Accepts every call and counts only the requests to send finished results again; the counter is
// atomic so that it can be read while another thread raises it.
class CountingActions final : public IQAppActionsHandler {
public:
    OrnCode Subscribe() override { return rc::Ok; }
    OrnCode Unsubscribe() override { return rc::Ok; }
    OrnCode ProcessPendingActions() override { return rc::Ok; }
    OrnCode SendFinishedResults() override
    {
        ++resends;
        return rc::Ok;
    }
    OrnCode CreateAction(const char16_t*, const char16_t*, const char16_t*) override { return rc::Ok; }
    OrnCode CancelActions(const char16_t*, const char16_t*, const char16_t*) override { return rc::Ok; }
    OrnCode RemoveActions(const char16_t*, const char16_t*, const char16_t*) override { return rc::Ok; }
    OrnCode StartActions(const char16_t*, const char16_t*, IOrnStream*) override { return rc::Ok; }
    OrnCode ReportResults(const char16_t*, const char16_t*, IOrnStream*) override { return rc::Ok; }
    std::atomic<int> resends{0};
};

class ReporterTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LinkAsAdmin();
        m_alive = std::make_unique<CQAliveNotifier>(m_session.get(), &m_aliveFactory);
        ASSERT_EQ(m_alive->ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        // The session is detached from the reporter first, as it would otherwise keep a pointer to
        // a destroyed sink. The reporter then goes before the notifier it was given, and the
        // notifier before the session, which the base TearDown destroys.
        if (m_session) {
            (void)m_session->SetCallbackSink(nullptr);
        }
        m_reporter.reset();
        m_alive.reset();
        SessionTest::TearDown();
    }
    void MakeReporter(IQAppActionsHandler* actions)
    {
        // From here on the reporter takes the place of the fixture's m_sink, whose counters no
        // longer move with this session's callbacks.
        m_reporter = std::make_unique<CQConnectionStateReporter>(m_alive.get(), actions, &m_applier, &store, &m_log,
                                                                 nullptr, &m_reporterFactory);
        ASSERT_EQ(m_reporter->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(m_session->SetCallbackSink(m_reporter.get()), rc::Ok);
    }
    // One value below the local device's network_state element, or
    // "<none>".
    std::string Network(const std::string& name)
    {
        const std::string prefix = "qev/devices/local/local_data/local_data/network_state/network_state/" + name + "/";
        for (const std::string& path : Paths(Document())) {
            // With name "a", a path that ends in "network_state/a/5" gives "5". The size test
            // skips a path that stops at the prefix, and the first match wins.
            if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size()) {
                return path.substr(prefix.size());
            }
        }
        return "<none>";
    }
    OrnCode Exchange()
    {
        OrnWideString reply;
        return m_session->SendAlive(reply);
    }

    ScriptedAliveFactory m_aliveFactory;
    ScriptedReporterFactory m_reporterFactory;
    std::unique_ptr<CQAliveNotifier> m_alive;
    std::unique_ptr<CQConnectionStateReporter> m_reporter;
};
