/*
 * Pumps bytes between the caller's buffers and an inner stream through one bzip2 context, whose
 * work buffer holds compressed data in both directions. Open fixes the direction, and the call for
 * the other one answers WrongState. When compressing, Write passes on only full buffers, so the
 * tail reaches the inner stream in Close. The inner stream must therefore outlive the open state,
 * as Close may still write to it.
 */
#include "base/streams/OrnBZ2Stream.h"

#include <algorithm>
#include <new>

OrnBZ2StreamBase::~OrnBZ2StreamBase()
{
    // Writes nothing out. OrnBZ2Stream's own destructor has run Close by now, which leaves this
    // pointer null.
    delete m_context;
}

void OrnBZ2StreamBase::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

OrnCode OrnBZ2StreamBase::Write(const void* buffer, std::uint64_t length, std::uint64_t* written)
{
    // An empty write succeeds before the state is looked at, even on a closed stream, and leaves
    // the count untouched.
    if (length == 0) {
        return rc::Ok;
    }
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    if (!m_compressing) {
        return rc::WrongState;
    }
    const auto* start = static_cast<const std::uint8_t*>(buffer);
    m_context->SetNextIn(start);
    for (;;) {
        // Progress is measured by how far the context moved its input pointer. With 10 bytes given
        // and 4 taken, consumed is 4 and the next round offers the remaining 6, or GetMaxAvail if
        // that is less.
        const auto consumed = static_cast<std::uint64_t>(m_context->GetNextIn() - start);
        if (consumed >= length) {
            break;
        }
        m_context->SetAvailIn(std::min(length - consumed, m_context->GetMaxAvail()));
        const std::uint64_t outBefore = m_context->GetAvailOut();
        OrnCode code = m_context->Compress();
        if (OrnFailed(code)) {
            return code;
        }
        // Only a full buffer is written and rewound. A partly filled one stays in the context for
        // the next Write or for Close.
        if (m_context->GetAvailOut() == 0) {
            code = m_inner->Write(m_context->GetBuffer(), m_context->GetBufferSize(), nullptr);
            if (OrnFailed(code)) {
                return code;
            }
            m_context->SetNextOut(m_context->GetBuffer());
            m_context->SetAvailOut(m_context->GetBufferSize());
        } else if (m_context->GetNextIn() - start == static_cast<std::ptrdiff_t>(consumed) &&
                   m_context->GetAvailOut() == outBefore) {
            // Neither input taken nor output made: stop instead of spinning.
            return rc::WrongState;
        }
    }
    m_context->SetAvailIn(0);
    if (written != nullptr) {
        *written = length;
    }
    return rc::Ok;
}

OrnCode OrnBZ2StreamBase::Close()
{
    if (m_context == nullptr) {
        return rc::Ok;
    }
    // The error that stops the loop is kept, but the context is freed either way. A failed Close
    // cannot be repeated: the next one finds no context and gives Ok.
    OrnCode result = rc::Ok;
    if (m_compressing) {
        m_context->SetNextIn(nullptr);
        m_context->SetAvailIn(0);
        for (;;) {
            const OrnCode finish = m_context->CompressFinish();
            if (OrnFailed(finish)) {
                result = finish;
                break;
            }
            // The first round also counts what Write left in the buffer: 300 bytes waiting plus 50
            // new ones make 350.
            const auto produced =
                static_cast<std::uint64_t>(m_context->GetNextOut() - m_context->GetBuffer());
            if (produced > 0) {
                const OrnCode code = m_inner->Write(m_context->GetBuffer(), produced, nullptr);
                if (OrnFailed(code)) {
                    result = code;
                    break;
                }
            }
            if (finish == OrnBZ2Context::kStreamFinished) {
                break;
            }
            m_context->SetNextOut(m_context->GetBuffer());
            m_context->SetAvailOut(m_context->GetBufferSize());
        }
    }
    delete m_context;
    m_context = nullptr;
    m_inner = nullptr;
    return result;
}

OrnCode OrnBZ2StreamBase::Read(void* buffer, std::uint64_t length, std::uint64_t* read)
{
    if (length == 0) {
        return rc::Ok;
    }
    if (m_context == nullptr) {
        return rc::NotOpened;
    }
    if (m_compressing) {
        return rc::WrongState;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    m_context->SetNextOut(out);
    while (!m_context->EndOfStream()) {
        // Compressed input left from an earlier call is used up first. Refilling sooner would
        // overwrite it in the shared buffer.
        if (m_context->GetAvailIn() == 0) {
            std::uint64_t count = 0;
            const OrnCode code = m_inner->Read(m_context->GetBuffer(), m_context->GetBufferSize(), &count);
            if (code == rc::EndOfData || (OrnSucceeded(code) && count == 0)) {
                // The compressed data ended before the bzip2 stream did.
                return m_context->EndOfStream() ? rc::EndOfData : rc::TruncatedData;
            }
            if (OrnFailed(code)) {
                return code;
            }
            m_context->SetNextIn(m_context->GetBuffer());
            m_context->SetAvailIn(std::min(count, m_context->GetBufferSize()));
        }
        const auto produced = static_cast<std::uint64_t>(m_context->GetNextOut() - out);
        m_context->SetAvailOut(std::min(length - produced, m_context->GetMaxAvail()));
        const OrnCode code = m_context->Decompress();
        if (OrnFailed(code)) {
            return code;
        }
        const auto total = static_cast<std::uint64_t>(m_context->GetNextOut() - out);
        // With a count, the first round that yields bytes ends the call, so asking for 4096 may
        // give 100. Without one, the loop goes on until the whole length is filled.
        if (read != nullptr) {
            if (total > 0) {
                *read = total;
                return rc::Ok;
            }
        } else if (total == length) {
            return rc::Ok;
        }
    }
    if (m_context->GetAvailIn() > 0) {
        return rc::TrailingData;
    }
    // Bytes after the end may also wait in the inner stream.
    std::uint64_t count = 0;
    const OrnCode code = m_inner->Read(m_context->GetBuffer(), 1, &count);
    if (OrnSucceeded(code) && count > 0) {
        // The probed byte is kept as available input, so a repeated Read finds it above and
        // reports TrailingData again.
        m_context->SetNextIn(m_context->GetBuffer());
        m_context->SetAvailIn(count);
        return rc::TrailingData;
    }
    return rc::EndOfData;
}

OrnBZ2Stream::~OrnBZ2Stream()
{
    (void)Close();
}

OrnCode OrnBZ2Stream::Open(IOrnStream* inner, bool compress, std::uint64_t bufferSize, std::uint8_t blockSize)
{
    if (m_context != nullptr || inner == this || inner == nullptr || bufferSize == 0) {
        return rc::BadArgument;
    }
    auto* context = new (std::nothrow) OrnBZ2Context;
    if (context == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code =
        context->Initialize(std::min<std::uint64_t>(bufferSize, 0xFFFFFFFFu), compress, blockSize);
    if (OrnFailed(code)) {
        delete context;
        return code;
    }
    // The members are set only after Initialize succeeded, so a failed Open leaves the stream
    // closed and may be tried again.
    m_context = context;
    m_inner = inner;
    m_compressing = compress;
    return rc::Ok;
}
