/*
 * Keeps an outcome as a state and a two-bit level in one word, plus a payload whose meaning
 * depends on the state. The factories fill these, and move assignment clears the target before it
 * takes over the source. Clear resolves a pending operation before emptying the result, so
 * clearing or overwriting a result can call into that operation.
 */
#include "base/core/OrnResult.h"

OrnResult OrnResult::Success(std::uint32_t level) noexcept
{
    OrnResult r;
    r.m_stateWord = kSuccess | ((level & 3u) << kLevelShift);
    return r;
}

OrnResult OrnResult::Error(OrnCode code, std::uint32_t level) noexcept
{
    OrnResult r;
    r.m_stateWord = kError | ((level & 3u) << kLevelShift);
    r.m_payload.code = static_cast<std::uint32_t>(code);
    return r;
}

// Takes over the caller's reference without an AddRef; a null operation yields the default result.
// The level is masked, so 5 becomes 1.
OrnResult OrnResult::Pending(IOrnPendingOperation* operation, std::uint32_t level) noexcept
{
    OrnResult r;
    if (operation != nullptr) {
        r.m_stateWord = kPending | ((level & 3u) << kLevelShift);
        r.m_payload.operation = operation;
    }
    return r;
}

OrnResult OrnResult::Value(std::uint8_t state, OrnResultValue* value, std::uint32_t level) noexcept
{
    OrnResult r;
    if (state > kError && value != nullptr) {
        r.m_stateWord = state | ((level & 3u) << kLevelShift);
        r.m_payload.value = value;
    }
    return r;
}

OrnResult& OrnResult::operator=(OrnResult&& source) noexcept
{
    if (this == &source) {
        return *this;
    }
    Clear();
    switch (source.State()) {
    case kEmpty:
        break;
    case kSuccess:
        m_stateWord = source.m_stateWord;
        break;
    case kPending:
        m_stateWord = source.m_stateWord;
        m_payload.operation = source.m_payload.operation;
        source.m_stateWord = 0; // the operation moved; nothing to release
        source.m_payload.raw = 0;
        break;
    case kError:
        m_stateWord = source.m_stateWord;
        m_payload.code = source.m_payload.code;
        break;
    default:
        // A managed value cannot travel: report the buffer kind as incompatible.
        m_stateWord = kError | (source.m_stateWord & kLevelMask);
        m_payload.raw = 0;
        m_payload.code = static_cast<std::uint32_t>(rc::IncompatibleBuffer);
        break;
    }
    // A managed value is still in the source here and is destroyed by this call.
    source.Clear();
    return *this;
}

void OrnResult::Clear() noexcept
{
    while (State() != kEmpty) {
        const std::uint8_t state = State();
        if (state == kPending) {
            IOrnPendingOperation* before = m_payload.operation;
            Resolve();
            if (State() == kPending && m_payload.operation == before) {
                // No outcome to be had: drop the operation rather than ask forever.
                m_stateWord = 0;
                m_payload.raw = 0;
                before->Release();
            }
            continue;
        }
        if (state > kError) {
            OrnResultValue* value = m_payload.value;
            m_stateWord = 0;
            m_payload.raw = 0;
            value->descriptor->destroy(value);
            continue;
        }
        m_stateWord = 0;
        m_payload.raw = 0;
    }
}

void OrnResult::Resolve() noexcept
{
    std::uint32_t remembered = Level();
    if (remembered == 3) {
        return;
    }
    // Level 3 marks the result as being resolved, so a nested or later call returns at the check
    // above.
    m_stateWord |= kLevelMask;
    while (State() == kPending) {
        OrnResult answer;
        m_payload.operation->GetResult(answer, 0, 3, remembered);
        // The operation stays held at level 3; Clear then finds it unchanged and releases it.
        if (answer.State() == kEmpty) {
            return;
        }
        remembered = answer.Level();
        answer.m_stateWord = (answer.m_stateWord & ~kLevelMask) | (m_stateWord & kLevelMask);
        IOrnPendingOperation* done = m_payload.operation;
        // Emptying the state first keeps the assignment below from resolving the finished
        // operation again through Clear.
        m_stateWord &= ~0xFFu;
        m_payload.raw = 0;
        done->Release();
        *this = static_cast<OrnResult&&>(answer);
        // Goes on only for a new pending operation whose own level was below 3: level 1 is asked
        // in turn, level 3 stops.
        if (!(State() == kPending && remembered < Level())) {
            return;
        }
    }
}
