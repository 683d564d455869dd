// The product's build number, for the usage reporter when it initialises
// the reporting library. Asked first of the framework base module; when
// the framework has no build number for the product (it does not know the
// product, or offers no product information at all, as the framework of
// this host does not), the setting "BuildNo" (a string below
// "Software\Orn\Qev" of the machine hive) answers.
//
// Not reference counted: its creator deletes it. Holds no lock; the loader
// is made on first use, so first calls must not run concurrently.
// GetBuildNumber answers 0, 0xE0010094 when neither the framework nor the
// setting has a build number, or another failure; every failure is logged
// at error level, an absent setting at info level.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/components/CQComponentLoader.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQBuildNumberProviderFactory.h"

class CQBuildNumberProvider {
public:
    // `factory` null: the module's factory singleton. The logger (not
    // owned) may be null.
    explicit CQBuildNumberProvider(OrnLogger* logger, CQBuildNumberProviderFactory* factory = nullptr);
    virtual ~CQBuildNumberProvider();
    CQBuildNumberProvider(const CQBuildNumberProvider&) = delete;
    CQBuildNumberProvider& operator=(const CQBuildNumberProvider&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode GetBuildNumber(OrnWideString& out);
    // The text of "BuildNo"; 0xE0010094 when the value does not exist.
    [[nodiscard]] virtual OrnCode GetBuildNoFromRegistry(OrnWideString& out);
    // The loader, made on first use and kept; handed out without a further
    // reference.
    [[nodiscard]] virtual OrnCode GetModuleLoader(CQComponentLoader** out);

private:
    // The framework's answer, or the failure that says it has none.
    [[nodiscard]] OrnCode AskFramework(OrnWideString& out);

    OrnCode m_status = rc::Ok;
    CQFactoryRef<CQBuildNumberProviderFactory> m_factoryRef;
    CQBuildNumberProviderFactory* m_factory;
    CQComponentLoader* m_loader = nullptr;
    OrnLogger* m_logger;
};
