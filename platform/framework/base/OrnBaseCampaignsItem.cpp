#include "platform/framework/base/OrnBaseCampaignsItem.h"

#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/sys/OrnUtfCodec.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "campaigns.json";

FwCode MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fwrc::IoFailed;
    }
    return fwrc::Ok;
}

} // namespace

FwCode OrnBaseCampaignsItem::Create(IOrnBaseJsonItem** item)
{
    if (item == nullptr) {
        return fwrc::BadArgument;
    }
    *item = nullptr;
    const std::string root = machine::MachineRoot();
    const std::string folder = root + "/framework/ravoredurer";
    for (const std::string& f : {root + "/framework", folder}) {
        if (FwCode rc = MakeFolder(f); rc < 0) {
            return rc;
        }
    }
    auto* made = new (std::nothrow) OrnBaseCampaignsItem();
    if (made == nullptr) {
        return fwrc::OutOfMemory;
    }
    if (FwCode rc = made->Start(folder); rc < 0) {
        made->Release();
        return rc;
    }
    *item = made;
    return fwrc::Ok;
}

FwCode OrnBaseCampaignsItem::Start(const std::string& folder)
{
    m_file = folder + "/" + kFileName;
    m_listeners = OrnBaseSubscriptionList::Create();
    if (!m_listeners) {
        return fwrc::OutOfMemory;
    }
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotify < 0 || m_stopEvent < 0) {
        return fwrc::IoFailed;
    }
    // The folder, not the file: the file comes and goes by rename.
    if (inotify_add_watch(m_inotify, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DONT_FOLLOW) < 0) {
        return fwrc::IoFailed;
    }
    try {
        m_watcher = std::thread([this] { Watch(); });
    } catch (...) {
        return fwrc::OutOfMemory;
    }
    return fwrc::Ok;
}

OrnBaseCampaignsItem::~OrnBaseCampaignsItem()
{
    if (m_watcher.joinable()) {
        const std::uint64_t one = 1;
        while (write(m_stopEvent, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_watcher.join();
    }
    if (m_inotify >= 0) {
        close(m_inotify);
    }
    if (m_stopEvent >= 0) {
        close(m_stopEvent);
    }
}

void OrnBaseCampaignsItem::Watch()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Asked to stop, or the watch is broken: no further events can come.
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
        bool changed = false;
        for (;;) {
            const ssize_t n = read(m_inotify, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const ssize_t next = at + static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                if (next > n) {
                    break;
                }
                if ((event.mask & IN_Q_OVERFLOW) != 0) {
                    changed = true; // events were lost: assume ours was one
                } else if (event.len > 0 &&
                           std::strncmp(buffer + at + sizeof(inotify_event), kFileName, event.len) == 0) {
                    changed = true;
                }
                at = next;
            }
        }
        if (changed) {
            m_listeners->Notify();
        }
    }
}

FwCode OrnBaseCampaignsItem::ReadText(IOrnString* text)
{
    if (text == nullptr) {
        return fwrc::BadArgument;
    }
    const int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? fwrc::NoSuchValue : errno == ELOOP ? fwrc::BadData : fwrc::IoFailed;
    }
    struct stat st {};
    std::string bytes;
    FwCode rc = fwrc::Ok;
    if (fstat(fd, &st) != 0) {
        rc = fwrc::IoFailed;
    } else if (!S_ISREG(st.st_mode)) {
        rc = fwrc::BadData;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) {
        rc = fwrc::LimitExceeded;
    } else {
        // Room for what the size says up front, so the text is not copied
        // over and over while it grows.
        try {
            bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
        } catch (const std::bad_alloc&) {
            close(fd);
            return fwrc::OutOfMemory;
        }
        // Read to the end, never past the cap, whatever the size said.
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                rc = fwrc::IoFailed;
                break;
            }
            if (n == 0) {
                break;
            }
            if (bytes.size() + static_cast<std::size_t>(n) > kMaxBytes) {
                rc = fwrc::LimitExceeded;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (rc < 0) {
        return rc;
    }
    // Editors on the other side like to start UTF-8 with a byte-order mark.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    std::u16string wide;
    if (!orn::utf::Utf8ToUtf16Strict(bytes, wide)) {
        return fwrc::BadData;
    }
    return text->Assign(wide.data(), wide.size());
}

FwCode OrnBaseCampaignsItem::Register(IOrnBaseChangeSink* sink, IFwRefCounted** registration)
{
    if (sink == nullptr || registration == nullptr) {
        return fwrc::BadArgument;
    }
    return m_listeners->Add([sink] { sink->OnChanged(); }, registration);
}
