// The one object the host gets from the module: started with the host's
// context, it sets up the component loader, the module's endpoint on the
// host's message dispatcher and the plug-in controller, which builds and
// starts the components. It holds one count on the module lock counter for
// as long as it lives.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "plugin/CQModuleLockCounter.h"
#include "plugin/IQPluginController.h"
#include "plugin/IQServicePlugin.h"

class OrnLogger;

class CQServicePlugin final : public OrnRefCounted<IQServicePlugin> {
public:
    // Locks the counter when there is one; cannot fail.
    explicit CQServicePlugin(CQModuleLockCounter* lockCounter) noexcept;

    [[nodiscard]] OrnCode Start(IQHostContext* hostContext) override;
    // Stops and releases the controller; always 0.
    [[nodiscard]] OrnCode Stop() override;

    // Where the plug-in's loggers come from: the plug-in log manager, unless
    // a test supplies its own source (null restores the manager).
    using LoggerSource = OrnCode (*)(const char16_t* name, OrnLogger** logger);
    static void SetLoggerSourceForTesting(LoggerSource source) noexcept;

    CQComponentLoader* LoaderForTesting() const noexcept { return m_loader; }
    IQPluginController* ControllerForTesting() const noexcept { return m_controller; }

private:
    ~CQServicePlugin() override;

    [[nodiscard]] OrnCode PrepareLoader();

    CQModuleLockCounter* m_lockCounter;
    CQComponentLoader* m_loader = nullptr;
    OrnLogger* m_logger = nullptr; // owned by the log library
    IQPluginController* m_controller = nullptr;
};
