// Scrambling filter stream: bytes pass through an XOR with a 72-byte key
// whose position runs on across calls, so the way data is cut into calls
// never changes the result.
#pragma once

#include "base/streams/OrnStreamBase.h"

#include <cstdint>
#include <vector>

constexpr std::uint64_t kOrnScrambleKeySize = 72;

struct OrnScrambleState {
    std::vector<std::uint8_t> readKey;
    std::vector<std::uint8_t> writeKey;
    std::uint8_t keyed = 0;
    // Writing keeps its own key position when set.
    std::uint8_t separateWritePosition = 0;
    std::uint64_t position = 0;
    std::uint64_t writePosition = 0;
};

// The data-file key (the setting "DataFileScrambleKey" of the machine, else
// the built-in value) becomes the key of reading and of writing; both
// positions restart. 0xE0010001 leaves the state unchanged.
[[nodiscard]] OrnCode SetBuiltInScrambleKey(OrnScrambleState& state);
// The 72 given bytes become the write key; the write position restarts
// (the position when writing shares it).
[[nodiscard]] OrnCode SetScrambleKey(OrnScrambleState& state, const std::uint8_t* key);
// XOR with the read key from `position`; a plain copy when not keyed or
// without a key.
void XorBuffer(const OrnScrambleState& state, std::int64_t position, std::uint8_t* destination,
               const std::uint8_t* source, std::uint64_t length);

class OrnXorStream : public OrnSequentialStream {
public:
    static constexpr std::uint64_t kChunk = 4096;

    explicit OrnXorStream(IOrnStream* inner = nullptr) : m_inner(inner) {}

    void Release(const OrnAllocatorRef& allocator) override;
    [[nodiscard]] OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) override;
    [[nodiscard]] OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override;

    OrnScrambleState& State() { return m_state; }
    void SetInner(IOrnStream* inner) { m_inner = inner; }

private:
    OrnScrambleState m_state;
    IOrnStream* m_inner;
};
