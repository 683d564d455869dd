// The system library's growable byte buffer interface, through which it
// returns binary data (registry values among them). Slots in order: a slot
// that does nothing, Resize, GetData, GetData again, GetSize, Reserve, the
// destructor.
#pragma once

#include <cstdint>

class IOrnBuffer {
public:
    virtual void DoNothing() = 0;
    // Makes the size n bytes (growing by the container's growth rule).
    [[nodiscard]] virtual std::int32_t Resize(std::uint64_t n) = 0;
    // The first byte, or null when the buffer is empty.
    virtual std::uint8_t* GetData() = 0;
    virtual std::uint8_t* GetDataAgain() = 0;
    virtual std::uint64_t GetSize() = 0;
    // Makes room for exactly n bytes without changing the size.
    [[nodiscard]] virtual std::int32_t Reserve(std::uint64_t n) = 0;
    virtual ~IOrnBuffer() = default;
};
