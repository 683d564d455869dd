/*
 * Serves the text of campaigns.json from memory and tells listeners when the file changes. Create
 * makes the folders and calls Start, which sets an inotify watch on the folder and starts a thread
 * that runs Watch. That thread and ReadText both drain the one event queue through TakeEvents,
 * which marks the kept text as stale, and whichever of them took a change notifies the listeners.
 * The text, its identity and the watch flags are shared under m_textLock, which is released before
 * anyone is notified.
 */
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
    // Parent first, as mkdir makes a single level: with a root of /r these are /r/framework and
    // then /r/framework/ravoredurer. The root itself must already exist.
    for (const std::string& f : {root + "/framework", folder}) {
        if (FwCode rc = MakeFolder(f); OrnFailed(rc)) {
            return rc;
        }
    }
    auto* made = new (std::nothrow) OrnBaseCampaignsItem();
    if (made == nullptr) {
        return fwrc::OutOfMemory;
    }
    // Start can fail halfway. Release then leads to the destructor, which undoes only the steps
    // that were reached.
    if (FwCode rc = made->Start(folder); OrnFailed(rc)) {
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
    // Non-blocking, because TakeEvents reads until nothing is left; a blocking read would hang
    // there with m_textLock held.
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Wakes the watcher out of a poll that has no time limit.
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotify < 0 || m_stopEvent < 0) {
        return fwrc::IoFailed;
    }
    // The folder, not the file: the file comes and goes by rename.
    if (inotify_add_watch(m_inotify, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DONT_FOLLOW) < 0) {
        return fwrc::IoFailed;
    }
    // Comes last, since the thread uses all that is set up above. std::thread reports failure by
    // throwing, which is turned into a code here.
    try {
        m_watcher = std::thread([this] { Watch(); });
    } catch (...) {
        return fwrc::OutOfMemory;
    }
    return fwrc::Ok;
}

OrnBaseCampaignsItem::~OrnBaseCampaignsItem()
{
    // The thread is joined before the descriptors are closed, because it polls both; a closed
    // number could be given to another file while still in use. Without a running thread there is
    // nothing to stop.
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

// Tells whether an opened file is still the one the kept text came from. A replacement by rename
// normally shows in the inode, a rewrite in place in the times even if the size is equal. The
// change time also moves when a program sets the modification time back.
bool OrnBaseCampaignsItem::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

void OrnBaseCampaignsItem::Watch()
{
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
            std::lock_guard<std::mutex> guard(m_textLock);
            // A requested stop does not count as a loss; a broken watch does, and from then on
            // ReadText reads the file on every call.
            m_watchLost = m_watchLost || fds[1].revents == 0;
            m_textKept = false;
            return;
        }
        bool changed = false;
        {
            // ReadText may have taken the events since poll returned. Nothing is left then,
            // changed stays false, and the listeners are not told a second time.
            std::lock_guard<std::mutex> guard(m_textLock);
            changed = TakeEvents();
        }
        if (changed) {
            m_listeners->Notify();
        }
    }
}

// Call with m_textLock held. Empties the queue and returns whether the file may have changed;
// events for other names in the folder are dropped.
bool OrnBaseCampaignsItem::TakeEvents()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false;
    for (;;) {
        const ssize_t n = read(m_inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The name follows the header, and len includes its zero padding. "campaigns.json" has
            // 14 characters and a closing zero, padded to a len of 16, so with the 16-byte header
            // a record at 0 puts the next one at 32. strncmp stops at the first zero, so padding
            // does no harm and "campaigns.json.tmp" does not match.
            const ssize_t next = at + static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (next > n) {
                break;
            }
            if ((event.mask & IN_IGNORED) != 0) {
                // The folder's watch is gone (folder removed or unmounted).
                m_watchLost = true;
                changed = true;
            } else if ((event.mask & IN_Q_OVERFLOW) != 0) {
                changed = true; // events were lost: assume ours was one
            } else if (event.len > 0 &&
                       std::strncmp(buffer + at + sizeof(inotify_event), kFileName, event.len) == 0) {
                changed = true;
            }
            at = next;
        }
    }
    if (changed) {
        // The text itself stays in memory until ReadText runs next; the cleared flag is enough to
        // keep it from being served.
        m_textKept = false;
    }
    return changed;
}

FwCode OrnBaseCampaignsItem::ReadText(IOrnString* text)
{
    if (text == nullptr) {
        return fwrc::BadArgument;
    }
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported as BadData. O_NONBLOCK keeps the
    // open from hanging on a pipe without a writer, which the file type check then refuses.
    const int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? fwrc::NoSuchValue : errno == ELOOP ? fwrc::BadData : fwrc::IoFailed;
    }
    struct stat st {};
    FwCode rc = fwrc::Ok;
    if (fstat(fd, &st) != 0) {
        rc = fwrc::IoFailed;
    } else if (!S_ISREG(st.st_mode)) {
        rc = fwrc::BadData;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) {
        rc = fwrc::LimitExceeded;
    }
    if (OrnFailed(rc)) {
        close(fd);
        return rc;
    }
    // Taken before the read, so a later write is measured against the older state and not mistaken
    // for part of the text just read.
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        // Events of changes made before this call are queued by now; taken
        // here they cannot slip past the check below.
        changed = TakeEvents();
        // The kept text is served only if no event spoke against it, the watch still works and the
        // opened file is the same one. Otherwise the flag is cleared first, so a failed read
        // leaves no text marked as valid.
        if (!m_textKept || m_watchLost || !(identity == m_textIdentity)) {
            m_textKept = false;
            std::u16string fresh;
            rc = ReadFile(fd, static_cast<std::size_t>(st.st_size), &fresh);
            if (OrnSucceeded(rc)) {
                m_text.swap(fresh);
                m_textIdentity = identity;
                // Without a working watch the text answers this one call and is dropped below.
                m_textKept = !m_watchLost;
            }
        }
        if (OrnSucceeded(rc)) {
            rc = text->Assign(m_text.data(), m_text.size());
        }
        // Kept only while it is needed to answer: nothing is held for long
        // once it cannot be trusted.
        if (!m_textKept) {
            // clear() may keep the allocation; swapping with an empty temporary gives the memory
            // back.
            std::u16string().swap(m_text);
        }
    }
    close(fd);
    // The watcher will not see the events taken here: tell for it.
    if (changed) {
        m_listeners->Notify();
    }
    return rc;
}

FwCode OrnBaseCampaignsItem::ReadFile(int fd, std::size_t size, std::u16string* text)
{
    std::string bytes;
    // Room for what the size says up front, so the text is not copied over
    // and over while it grows.
    try {
        bytes.reserve(size + 1);
    } catch (const std::bad_alloc&) {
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
            return fwrc::IoFailed;
        }
        if (n == 0) {
            break;
        }
        // Tested before appending: exactly kMaxBytes pass and one byte more fails, even when the
        // file grew after its size was taken.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxBytes) {
            return fwrc::LimitExceeded;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // Editors on the other side like to start UTF-8 with a byte-order mark.
    const std::string_view content =
        bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? std::string_view(bytes).substr(3) : std::string_view(bytes);
    // The bytes EF BB BF 7B 7D reach the conversion as 7B 7D, the text "{}". The view points into
    // bytes, which must stay unchanged until this is done.
    try {
        if (!orn::utf::Utf8ToUtf16Strict(content, *text)) {
            return fwrc::BadData;
        }
    } catch (const std::bad_alloc&) {
        return fwrc::OutOfMemory;
    }
    return fwrc::Ok;
}

FwCode OrnBaseCampaignsItem::Register(IOrnBaseChangeSink* sink, IFwRefCounted** registration)
{
    if (sink == nullptr || registration == nullptr) {
        return fwrc::BadArgument;
    }
    // As the closure keeps a plain pointer, the sink must live as long as it can be called. It may
    // be called from the watcher's thread or from a thread inside ReadText.
    return m_listeners->Add([sink] { sink->OnChanged(); }, registration);
}
