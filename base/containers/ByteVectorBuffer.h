// The system library's growable byte buffer interface over one ByteVector,
// built on the caller's stack (reading a registry binary value, for one).
#pragma once

#include "base/containers/OrnVectors.h"
#include "platform/sys/IOrnBuffer.h"

class ByteVectorBuffer final : public IOrnBuffer {
public:
    explicit ByteVectorBuffer(ByteVector& target) : m_target(&target) {}

    void DoNothing() override {}
    // Reserves by the growth rule, then makes the size n.
    std::int32_t Resize(std::uint64_t n) override;
    // The first byte, or null when the vector is empty.
    std::uint8_t* GetData() override { return m_target->IsEmpty() ? nullptr : m_target->Data(); }
    std::uint8_t* GetDataAgain() override { return GetData(); }
    std::uint64_t GetSize() override { return m_target->Size(); }
    // Reserves exactly n bytes.
    std::int32_t Reserve(std::uint64_t n) override { return m_target->Reserve(n, true); }

private:
    ByteVector* m_target;
};
