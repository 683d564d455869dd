// OrnResult: the outcome of an operation that may still be running: nothing,
// success, a pending operation, an error code, or a value managed by its own
// descriptor. The return type of asynchronous slots. A value type owned by
// one thread; 16 bytes.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"

#include <cstdint>

class OrnResult;

// The operation behind a pending result. The holder releases it (Release,
// slot 2) and asks it for its outcome (GetResult, slot 4); the slots keep
// these positions, so the destructor comes last.
class IOrnPendingOperation {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // Slot 3: not used by the holder; it keeps GetResult in the fourth slot.
    virtual void Reserved() {}
    // Writes the outcome into `out` (left empty when there is none yet).
    // The holder passes reserved 0, mode 3 and its completion level.
    virtual void GetResult(OrnResult& out, std::uint32_t reserved, std::uint32_t mode,
                           std::uint32_t level) = 0;
    virtual ~IOrnPendingOperation() = default;
};

// A value held in states 4 and above: its first word points to its
// descriptor, whose third entry destroys it.
struct OrnResultValue;
struct OrnResultValueDescriptor {
    void (*reserved0)(OrnResultValue*);
    void (*reserved1)(OrnResultValue*);
    void (*destroy)(OrnResultValue*);
};
struct OrnResultValue {
    const OrnResultValueDescriptor* descriptor;
};

class OrnResult {
public:
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kSuccess = 1;
    static constexpr std::uint8_t kPending = 2;
    static constexpr std::uint8_t kError = 3;

    OrnResult() noexcept = default;
    ~OrnResult() { Clear(); }
    OrnResult(const OrnResult&) = delete;
    OrnResult& operator=(const OrnResult&) = delete;
    OrnResult(OrnResult&& source) noexcept { *this = static_cast<OrnResult&&>(source); }
    OrnResult& operator=(OrnResult&& source) noexcept;

    static OrnResult Success(std::uint32_t level = 0) noexcept;
    static OrnResult Error(OrnCode code, std::uint32_t level = 0) noexcept;
    // Takes over the caller's reference on the operation.
    static OrnResult Pending(IOrnPendingOperation* operation, std::uint32_t level = 0) noexcept;
    // A value of state 4 or above; takes ownership of it.
    static OrnResult Value(std::uint8_t state, OrnResultValue* value, std::uint32_t level = 0) noexcept;

    std::uint8_t State() const noexcept { return static_cast<std::uint8_t>(m_stateWord & 0xFF); }
    std::uint32_t Level() const noexcept { return (m_stateWord >> kLevelShift) & 3u; }
    std::uint32_t StateWord() const noexcept { return m_stateWord; }
    // The error code in state 3.
    [[nodiscard]] OrnCode Code() const noexcept { return static_cast<OrnCode>(m_payload.code); }
    IOrnPendingOperation* Operation() const noexcept
    {
        return State() == kPending ? m_payload.operation : nullptr;
    }

    // Empties the holder: a pending operation is resolved first; a value is
    // destroyed through its descriptor.
    void Clear() noexcept;
    // Turns a pending operation into its outcome once, unless already done.
    void Resolve() noexcept;

private:
    static constexpr std::uint32_t kLevelShift = 24;
    static constexpr std::uint32_t kLevelMask = 3u << kLevelShift;

    void SetState(std::uint8_t state) noexcept { m_stateWord = (m_stateWord & ~0xFFu) | state; }

    std::uint32_t m_stateWord = 0;
    union Payload {
        IOrnPendingOperation* operation;
        std::uint32_t code;
        OrnResultValue* value;
        std::uint64_t raw = 0;
    } m_payload;
};
static_assert(sizeof(OrnResult) == 16);
