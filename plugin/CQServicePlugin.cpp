/*
 * Connects the host's start and stop calls to the plug-in controller. Start prepares the component
 * loader if there is none, connects a new message endpoint with a loss reporter attached, then
 * creates and starts a controller on top of them; a failure at any of these steps ends it with
 * that step's code. Stop drops the controller but keeps the loader for a later Start. Loggers come
 * through GetPluginLogger, which asks either a replaceable source or the plug-in log manager.
 */
#include "plugin/CQServicePlugin.h"

#include "base/components/OwnModuleFolder.h"
#include "base/core/OrnException.h"
#include "base/log/OrnLog.h"
#include "base/log/OrnLogManager.h"
#include "base/machine/OrnInstallPath.h"
#include "messaging/CQMessageDispatchClient.h"
#include "plugin/CQChannelLossReporter.h"

#include <atomic>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{6C0F5A2E-3B7D-4E41-9A8C-2D51F7E09B36}";

namespace {

// The product's common folder.
constexpr OrnInstallPathKind kCommonFolderKind = 8;

// The module's channel on the host's message dispatcher.
constexpr std::uint32_t kChannelValueA = 300;
constexpr GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};
constexpr std::uint32_t kChannelValueB = 1;

// Null selects the log manager.
std::atomic<CQServicePlugin::LoggerSource> g_loggerSource{nullptr};

OrnCode GetPluginLogger(const char16_t* name, OrnLogger** logger)
{
    *logger = nullptr;
    // Loaded once into a local, so the pointer tested is the pointer called, even if another
    // thread replaces the source in between.
    if (CQServicePlugin::LoggerSource source = g_loggerSource.load()) {
        return source(name, logger);
    }
    OrnLogManager* manager = GetPluginLogManager();
    if (manager == nullptr) {
        return rc::OutOfMemory;
    }
    return manager->GetLogger(name, logger);
}

} // namespace

CQServicePlugin::CQServicePlugin(CQModuleLockCounter* lockCounter) noexcept : m_lockCounter(lockCounter)
{
    // The destructor makes the same null test on the same pointer, so each Lock is matched by one
    // Unlock.
    if (m_lockCounter != nullptr) {
        m_lockCounter->Lock();
    }
    // Without a logger the plug-in works unlogged; nothing to report.
    (void)OrnCallGuarded([this] { return GetPluginLogger(u"QEV.QSVC.PLG", &m_logger); });
}

CQServicePlugin::~CQServicePlugin()
{
    // The controller's own destructor stops its components when they run.
    ReleaseInterfacePtr(m_controller);
    // The loader goes after the controller, whose components were built with it.
    ReleaseInterfacePtr(m_loader);
    // Unlocking comes last, because a count of zero tells the host that the module may be
    // unloaded, and the releases above still run its code.
    if (m_lockCounter != nullptr) {
        m_lockCounter->Unlock();
    }
}

// Affects only loggers asked for afterwards: a plug-in that already exists keeps the m_logger it
// got in its constructor.
void CQServicePlugin::SetLoggerSourceForTesting(LoggerSource source) noexcept
{
    g_loggerSource.store(source);
}

// folder points into path or fallback, so both are declared at function level to outlive the
// SetSearchPath call. A failed install path lookup is logged but not fatal; only when the fallback
// fails too does the function give up without creating a loader.
OrnCode CQServicePlugin::PrepareLoader()
{
    OrnWideString path;
    OrnCode code = GetInstallPath(kCommonFolderKind, path, OrnWideStringRef{}, OrnWideStringRef{});
    std::u16string fallback;
    const char16_t* folder = path.Data();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        // The host executable's folder (not this module's).
        code = MainImageFolder(fallback);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        // Taken only after fallback is filled, since filling the string may move its buffer.
        folder = fallback.c_str();
    }
    ReleaseInterfacePtr(m_loader);
    code = CreateComponentLoader(&m_loader);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    code = m_loader->SetSearchPath(folder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQServicePlugin::Start(IQHostContext* hostContext)
{
    return OrnCallGuarded([&]() -> OrnCode {
        ORN_LOG_INFO(m_logger, u"start");
        // Stop leaves m_loader in place, so a Start after a Stop finds it here and reuses it.
        if (m_loader == nullptr) {
            const OrnCode code = PrepareLoader();
            if (OrnFailed(code)) {
                return code;
            }
        }

        OrnLogger* dispatchLogger = nullptr;
        OrnCode code = GetPluginLogger(u"QEV.SVC.QMSGDISP", &dispatchLogger);
        // Not fatal: the client is then created with a null logger.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            dispatchLogger = nullptr;
        }

        auto* client =
            new (std::nothrow) CQMessageDispatchClient(dispatchLogger, m_loader, GetMessageDispatchFactory());
        if (client == nullptr) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            return rc::OutOfMemory;
        }
        // The smart pointer takes over the reference from new, so every return below gives it up.
        // The raw client pointer stays usable because endpoint lives to the end of the lambda.
        OrnPtr<IQHostMessageEndpoint> endpoint = OrnPtr<IQHostMessageEndpoint>::Adopt(client);
        // A plug-in whose channel is lost must not run on deaf.
        auto* reporter = new (std::nothrow) CQChannelLossReporter(hostContext, m_logger);
        if (reporter == nullptr) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            return rc::OutOfMemory;
        }
        // Attached before Connect, so that a loss right after connecting already finds its
        // reporter. The Release then gives up this function's own reference.
        client->WatchChannelLoss(reporter);
        reporter->Release();

        code = endpoint->Connect(kChannelValueA, kChannelId, kChannelValueB);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }

        // Reached only once the new endpoint is connected; a failure above leaves a controller
        // from an earlier Start untouched.
        ReleaseInterfacePtr(m_controller);
        // The controller adds its own reference to the endpoint, which therefore outlives the
        // local smart pointer.
        code = CreatePluginController(&m_controller, endpoint.Get(), hostContext, m_loader, m_logger);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        code = m_controller->Start();
        if (OrnFailed(code)) {
            // The controller stays: Stop or the destructor stops it.
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        ORN_LOG_INFO(m_logger, u"started");
        return rc::Ok;
    });
}

OrnCode CQServicePlugin::Stop()
{
    ORN_LOG_INFO(m_logger, u"stop");
    if (m_controller != nullptr) {
        (void)OrnCallGuarded([this] {
            m_controller->Stop();
            return rc::Ok;
        });
        // Outside the guarded call, so the controller is released whatever its Stop returned. With
        // the field cleared, a second Stop only logs.
        ReleaseInterfacePtr(m_controller);
    }
    return rc::Ok;
}
