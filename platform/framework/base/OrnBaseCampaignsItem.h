// The campaigns item of the framework base module: the file
// <machine root>/framework/ravoredurer/campaigns.json, read on request and
// watched with inotify while the item lives. Whoever delivers campaigns
// replaces that file (write a temporary file, then rename); every change of
// it (written, renamed in or out, deleted) notifies the registered sinks.
//
// The text of the last read is kept and handed out again while the file
// has not changed: every completed change of it raises an inotify event
// before the writer's call returns, and ReadText takes any event still
// queued itself (under the same lock as the watcher, which then notifies
// on its behalf) before it trusts the kept text; the file's identity
// (device, inode, size, change times) must match as well.
//
// ReadText answers 0xE001F910 when the file is absent, 0xE0010073 when it
// is larger than kMaxBytes, 0xE0010045 when it is not a regular file or not
// valid UTF-8, 0xE0010071 when it cannot be read. Create fails with
// 0xE0010071 when the folder cannot be made or watched. Callable on any
// thread; the destructor stops and joins the watcher thread.
#pragma once

#include "platform/framework/base/IOrnBaseJsonItem.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class OrnBaseCampaignsItem final : public FwRefCounted<IOrnBaseJsonItem> {
public:
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

    [[nodiscard]] static FwCode Create(IOrnBaseJsonItem** item);

    [[nodiscard]] FwCode ReadText(IOrnString* text) override;
    [[nodiscard]] FwCode Register(IOrnBaseChangeSink* sink, IFwRefCounted** registration) override;

private:
    OrnBaseCampaignsItem() = default;
    ~OrnBaseCampaignsItem() override;
    // What fstat tells of one version of the file.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };

    [[nodiscard]] FwCode Start(const std::string& folder);
    void Watch();
    // Takes the queued events; true when one concerns the file (the kept
    // text is then dropped). Caller holds m_textLock.
    bool TakeEvents();
    // The whole file as UTF-16; `size` is what fstat said.
    [[nodiscard]] FwCode ReadFile(int fd, std::size_t size, std::u16string* text);

    std::string m_file;
    std::shared_ptr<OrnBaseSubscriptionList> m_listeners;
    int m_inotify = -1;
    int m_stopEvent = -1;
    std::thread m_watcher;

    std::mutex m_textLock;
    std::u16string m_text;
    Identity m_textIdentity;
    bool m_textKept = false;
    // Set for good once the folder's watch is gone: changes could pass
    // unseen, so nothing is kept from then on.
    bool m_watchLost = false;
};
