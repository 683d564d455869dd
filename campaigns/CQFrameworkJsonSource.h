// The campaigns document as the framework base module "ravoredurer" holds
// it: its text on request ("{}" when the framework has none) and the
// framework's change notices forwarded to the campaign engine.
//
// Owned by the campaign engine. GetJson runs under the engine's lock; the
// notice arrives on the framework's delivery thread. Destruction releases
// the registration first, which waits for a notice in flight.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "campaigns/CampaignFwRef.h"
#include "campaigns/IQCampaignChangeListener.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/log/OrnLogger.h"

#include <string>

class CQFrameworkJsonSource : private IOrnBaseChangeSink {
public:
    // Without an owner or a loader: status 0xE0010002; the failure to make
    // the module, obtain the item or register with it becomes the status.
    CQFrameworkJsonSource(IQCampaignChangeListener* owner, CQComponentLoader* loader, OrnLogger* logger);
    virtual ~CQFrameworkJsonSource();
    CQFrameworkJsonSource(const CQFrameworkJsonSource&) = delete;
    CQFrameworkJsonSource& operator=(const CQFrameworkJsonSource&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // The text goes straight into `text`, whose room is reused; on a
    // failure `text` is left as it was.
    [[nodiscard]] virtual OrnCode GetJson(std::u16string& text);
    // As GetJson, but a text equal to `known` is compared, not copied:
    // `changed` tells whether `text` received another one (else `text` is
    // left as it was). A document of megabytes is read every run and is
    // mostly the one read before.
    [[nodiscard]] virtual OrnCode GetJsonIfChanged(const std::u16string& known, std::u16string& text, bool& changed);

private:
    FwCode OnChanged() override;

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQCampaignChangeListener* m_owner;
    CampaignFwRef<IOrnBaseModule> m_module;
    CampaignFwRef<IOrnBaseJsonItem> m_item;
    CampaignFwRef<IFwRefCounted> m_registration;
};
