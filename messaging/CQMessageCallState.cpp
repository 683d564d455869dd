/*
 * Lets one thread wait for records that other threads bring in. AddReplies and MarkConnectionGone
 * note a connection under m_lock and set m_changed, while Cancel sets m_cancel. Wait sleeps on
 * these events and the caller's abort, and checks the whole expected set again after each change,
 * so one wake-up may stand for several records. Once nothing is outstanding, Collect flattens the
 * stored lists into the caller's vector.
 */
#include "messaging/CQMessageCallState.h"

#include "base/log/OrnLog.h"
#include "messaging/CQMessageWaiter.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{61C8A4E2-7B3F-4D09-9E5A-D0B27F18C63A}";

namespace {
// These ids only tell the waiter's entries apart. Precedence comes from the order in which Wait
// adds them, which is why the changed event has id 0 and is still added last.
constexpr std::uint32_t kChangedId = 0;
constexpr std::uint32_t kAbortId = 1;
constexpr std::uint32_t kCancelId = 2;
} // namespace

OrnCode CQMessageCallState::Create(CQMessageCallState** out, OrnLogger* logger)
{
    auto* s = new (std::nothrow) CQMessageCallState();
    if (s == nullptr) {
        return rc::OutOfMemory;
    }
    s->m_logger = logger;
    *out = s;
    return rc::Ok;
}

void CQMessageCallState::Cancel() { m_cancel.Set(); }

void CQMessageCallState::MarkConnectionGone(const GUID& connection)
{
    std::lock_guard<std::mutex> g(m_lock);
    try {
        // A repeated departure sets no event, as it cannot change the outcome of the check in
        // Wait.
        if (m_departed.insert(connection).second) {
            m_changed.Set();
        }
    } catch (const std::bad_alloc&) {
    }
}

OrnCode CQMessageCallState::AddReplies(const GUID& connection, const CQWireReplyList& list)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_answers.count(connection) != 0) {
        return rc::Ok; // a second list from one connection is dropped
    }
    // The caller's list lasts only for its callback, so it is copied in full. The copy enters the
    // map when complete; a failure halfway leaves no partial list behind.
    auto copy = std::unique_ptr<CQWireReplyList>(new (std::nothrow) CQWireReplyList());
    if (copy == nullptr) {
        return rc::OutOfMemory;
    }
    copy->callId = list.callId;
    copy->replierAddress = list.replierAddress;
    OrnCode code = copy->replies.Resize(list.replies.Size());
    for (std::size_t i = 0; i < list.replies.Size() && OrnSucceeded(code); ++i) {
        code = TaggedBlob::Assign(copy->replies[i], list.replies[i]);
    }
    if (OrnFailed(code)) {
        return code;
    }
    try {
        m_answers.emplace(connection, std::move(copy));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    m_changed.Set();
    return rc::Ok;
}

// Needs m_lock held by the caller. Lists from connections outside the expected set are handed out
// too. Two replies from A and one from B become three messages, A, A, B, if A's id sorts first.
OrnCode CQMessageCallState::Collect(const ConnectionSet& expected, QueuedMessageVector* answers)
{
    (void)expected;
    if (answers == nullptr) {
        return rc::Ok;
    }
    for (const auto& [connection, list] : m_answers) {
        for (const TaggedBlob& reply : list->replies) {
            QueuedMessage m;
            m.result = reply.tag;
            m.connection = connection;
            OrnCode code = m.bytes.Assign(reply.bytes);
            if (OrnSucceeded(code)) {
                code = answers->PushBackSwap(m);
            }
            if (OrnFailed(code)) {
                return code;
            }
        }
    }
    return rc::Ok;
}

OrnCode CQMessageCallState::Wait(const ConnectionSet& expected, QueuedMessageVector* answers, GuidVector* silent,
                                 std::uint32_t budget, MsgAbort* abort)
{
    ORN_LOG_VERBOSE(m_logger, static_cast<std::uint64_t>(expected.size()));
    const std::uint32_t t0 = MsgGetTimestamp();
    OrnCode result = rc::Ok;
    CQMessageWaiter* w = nullptr;
    // Failures from here on fall through instead of returning, because the silent connections are
    // reported at the end on every path.
    result = CQMessageWaiter::Create(&w, m_logger);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    OrnPtr<CQMessageWaiter> waiter = OrnPtr<CQMessageWaiter>::Adopt(w);
    // The lowest signalled entry wins: an abort or a closed channel is
    // reported even when a change came in at the same time.
    if (OrnSucceeded(result) && abort != nullptr) {
        result = waiter->Add(abort, kAbortId);
    }
    if (OrnSucceeded(result)) {
        result = waiter->Add(&m_cancel, kCancelId);
    }
    if (OrnSucceeded(result)) {
        result = waiter->Add(&m_changed, kChangedId);
    }
    // m_changed starts out signalled, so the first pass checks at once: an empty expected set, or
    // replies recorded before the wait, complete it without sleeping.
    while (OrnSucceeded(result)) {
        std::uint32_t id = 0;
        result = waiter->Wait(&id, MsgRemainingBudget(budget, t0, MsgGetTimestamp()));
        // A wait that ends early, by budget or otherwise, hands out no answers, even if some were
        // recorded.
        if (OrnFailed(result)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{result});
            break;
        }
        if (id == kAbortId) {
            ORN_LOG_WARNING(m_logger, id);
            result = rc::CallAborted;
            break;
        }
        if (id == kCancelId) {
            ORN_LOG_WARNING(m_logger, id);
            result = rc::ChannelClosed;
            break;
        }
        if (id != kChangedId) {
            ORN_LOG_ERROR(m_logger, id);
            result = rc::BadData;
            break;
        }
        std::lock_guard<std::mutex> g(m_lock);
        bool complete = true;
        for (const GUID& c : expected) {
            // With A and B expected, a list from A and the departure of B complete the wait; B is
            // then reported as silent below.
            if (m_answers.count(c) == 0 && m_departed.count(c) == 0) {
                complete = false;
                break;
            }
        }
        if (complete) {
            result = Collect(expected, answers);
            break;
        }
    }
    if (waiter) {
        waiter->Clear();
    }
    if (silent != nullptr) {
        std::lock_guard<std::mutex> g(m_lock);
        for (const GUID& c : expected) {
            if (m_answers.count(c) == 0) {
                // Failing to grow the list is logged but does not replace the result of the wait.
                const OrnCode grown = silent->PushBack(c);
                if (OrnFailed(grown)) {
                    ORN_LOG_ERROR(m_logger, OrnLogResult{grown});
                    break;
                }
            }
        }
    }
    return result;
}
