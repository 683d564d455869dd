/*
 * Supplies the position handling that random-access streams share, and the refusals of streams
 * that have no position. OrnPositionedStream keeps one position, passes it to the derived class's
 * ReadAt or WriteAt, and moves it only after success. OrnAddPosition does the checked addition for
 * it and for other callers. OrnSequentialStream answers each random-access call with the same
 * code, leaving Read, Write and Release to the derived class.
 */
#include "base/streams/OrnStreamBase.h"

#include <limits>

const OrnOutPointerTraits StreamViewOutTraits = {1, [](void* object, void* targetField) -> OrnCode {
                                                     auto** holder =
                                                         static_cast<IOrnStreamView**>(targetField);
                                                     // The target field owns its view, so one already
                                                     // held is released before it is overwritten.
                                                     if (*holder != nullptr) {
                                                         (*holder)->Release();
                                                     }
                                                     *holder = static_cast<IOrnStreamView*>(object);
                                                     return rc::Ok;
                                                 }};

bool OrnAddPosition(std::int64_t position, std::uint64_t length, std::int64_t* end)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Comparing with the room left avoids an addition that could overflow. At 5 below the maximum,
    // a length of 5 is accepted and 6 is refused, with *end left untouched.
    if (position < 0 || length > static_cast<std::uint64_t>(kMax - position)) {
        return false;
    }
    *end = position + static_cast<std::int64_t>(length);
    return true;
}

OrnCode OrnPositionedStream::Read(void* buffer, std::uint64_t length, std::uint64_t* read)
{
    const OrnCode code = ReadAt(m_position, buffer, length, read);
    if (OrnSucceeded(code)) {
        std::int64_t next = m_position;
        // A short read moves by what arrived: from 8, asking for 4 and getting 2 leads to 10.
        // Without a count pointer the full length is taken as done.
        if (OrnAddPosition(m_position, read != nullptr ? *read : length, &next)) {
            m_position = next;
        }
    }
    return code;
}

OrnCode OrnPositionedStream::Write(const void* buffer, std::uint64_t length, std::uint64_t* written)
{
    const OrnCode code = WriteAt(m_position, buffer, length, written);
    if (OrnSucceeded(code)) {
        std::int64_t next = m_position;
        if (OrnAddPosition(m_position, written != nullptr ? *written : length, &next)) {
            m_position = next;
        }
    }
    return code;
}

OrnCode OrnPositionedStream::Tell(std::int64_t* position)
{
    if (position != nullptr) {
        *position = m_position;
    }
    return rc::Ok;
}

// The size is not an upper limit, so a seek may land past the end. With size 10, offset -4 from
// the end gives 6 and offset 5 gives 15.
OrnCode OrnPositionedStream::Seek(std::int64_t offset, std::uint32_t origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case kOrnSeekBegin:
        base = 0;
        break;
    case kOrnSeekCurrent:
        base = m_position;
        break;
    case kOrnSeekEnd: {
        std::uint64_t size = 0;
        const OrnCode code = GetSize(&size);
        if (OrnFailed(code)) {
            return code;
        }
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return rc::BadArgument;
        }
        base = static_cast<std::int64_t>(size);
        break;
    }
    default:
        return rc::BadArgument;
    }
    std::int64_t target = 0;
    // Signed overflow is undefined in C++, so the sum is checked by the builtin rather than
    // afterwards.
    if (__builtin_add_overflow(base, offset, &target)) {
        return offset < 0 ? rc::SeekBeforeStart : rc::BadArgument;
    }
    if (target < 0) {
        return rc::SeekBeforeStart;
    }
    m_position = target;
    return rc::Ok;
}

OrnCode OrnSequentialStream::Tell(std::int64_t*)
{
    return rc::IncompatibleBuffer;
}
OrnCode OrnSequentialStream::Seek(std::int64_t, std::uint32_t)
{
    return rc::IncompatibleBuffer;
}
// This failure makes OrnRemainingBytes report an unknown length, so OrnReadCountedBytes reads such
// a stream in steps.
OrnCode OrnSequentialStream::GetSize(std::uint64_t*)
{
    return rc::IncompatibleBuffer;
}
OrnCode OrnSequentialStream::SetSize(std::uint64_t)
{
    return rc::IncompatibleBuffer;
}
OrnCode OrnSequentialStream::ReadAt(std::int64_t, void*, std::uint64_t, std::uint64_t*)
{
    return rc::IncompatibleBuffer;
}
OrnCode OrnSequentialStream::WriteAt(std::int64_t, const void*, std::uint64_t, std::uint64_t*)
{
    return rc::IncompatibleBuffer;
}
OrnCode OrnSequentialStream::MapView(std::int64_t, std::uint64_t, const OrnReceiverRef&, bool)
{
    return rc::IncompatibleBuffer;
}

void* OrnSequentialStream::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    if (id == kOrnStreamId) {
        return OrnAnswerQuery(static_cast<IOrnStream*>(this), version, known);
    }
    return OrnRefuseQuery(known);
}
