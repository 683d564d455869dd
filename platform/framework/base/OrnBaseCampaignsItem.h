// The campaigns item of the framework base module: the file
// <machine root>/framework/ravoredurer/campaigns.json, read on request and
// watched with inotify while the item lives. Whoever delivers campaigns
// replaces that file (write a temporary file, then rename); every change of
// it (written, renamed in or out, deleted) notifies the registered sinks.
//
// ReadText answers 0xE001F910 when the file is absent, 0xE0010073 when it
// is larger than kMaxBytes, 0xE0010045 when it is not a regular file or not
// valid UTF-8, 0xE0010071 when it cannot be read. Create fails with
// 0xE0010071 when the folder cannot be made or watched. Callable on any
// thread; the destructor stops and joins the watcher thread.
#pragma once

#include "platform/framework/base/IOrnBaseJsonItem.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <memory>
#include <string>
#include <thread>

class OrnBaseCampaignsItem final : public FwRefCounted<IOrnBaseJsonItem> {
public:
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

    static FwCode Create(IOrnBaseJsonItem** item);

    FwCode ReadText(IOrnString* text) override;
    FwCode Register(IOrnBaseChangeSink* sink, IFwRefCounted** registration) override;

private:
    OrnBaseCampaignsItem() = default;
    ~OrnBaseCampaignsItem() override;
    FwCode Start(const std::string& folder);
    void Watch();

    std::string m_file;
    std::shared_ptr<OrnBaseSubscriptionList> m_listeners;
    int m_inotify = -1;
    int m_stopEvent = -1;
    std::thread m_watcher;
};
