/*
 * Reserves room before changing the size, so a failed reservation stops early.
 */
#include "base/containers/ByteVectorBuffer.h"

std::int32_t ByteVectorBuffer::Resize(std::uint64_t n)
{
    const OrnCode code = m_target->Reserve(n, false);
    if (OrnFailed(code)) {
        return code;
    }
    return m_target->Resize(n, false);
}
