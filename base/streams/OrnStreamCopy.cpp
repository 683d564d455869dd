/*
 * Moves bytes between streams in bounded pieces and reads blocks whose length comes from the data.
 * CopyLoop does the work for both copy functions, of which PumpStreamToSink also rewinds the sink.
 * OrnReadCountedBytes asks OrnRemainingBytes first, so that a count is tested against the real
 * data before memory is set aside for it.
 */
#include "base/streams/OrnStreamCopy.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kChunk = 4096;
constexpr std::uint64_t kCountedStep = 1u << 20;

OrnCode CopyLoop(IOrnStream& sink, IOrnStream& source)
{
    std::uint8_t buffer[kChunk];
    for (;;) {
        std::uint64_t count = 0;
        const OrnCode read = source.Read(buffer, kChunk, &count);
        bool last = false;
        // The end can come as a failure, which finishes the copy, or as a success whose last bytes
        // must still be written.
        if (OrnIsEndOfData(read)) {
            if (OrnFailed(read)) {
                return rc::Ok;
            }
            last = true;
        } else if (OrnFailed(read)) {
            return read;
        }
        if (count == 0) {
            return read;
        }
        // The cap keeps the write inside the buffer even if a source reports more than it was
        // asked for.
        const OrnCode written = sink.Write(buffer, std::min(count, kChunk), nullptr);
        if (OrnFailed(written)) {
            return written;
        }
        if (last) {
            return rc::Ok;
        }
    }
}

} // namespace

OrnCode CopyStreamChunked(IOrnStream& sink, IOrnStream& source)
{
    return CopyLoop(sink, source);
}

OrnCode PumpStreamToSink(IOrnStream& sink, IOrnStream& source)
{
    const OrnCode code = CopyLoop(sink, source);
    if (OrnFailed(code)) {
        return code;
    }
    // The sink must support Seek: if it refuses, that error is returned although the bytes were
    // copied.
    return sink.Seek(0, kOrnSeekBegin);
}

OrnCode ReadStreamBlock(IOrnStream& stream, std::int64_t offset, std::uint64_t length,
                        IOrnStreamView*& holder, bool readOnly)
{
    // The old view goes first, so the holder is null after a failure.
    if (holder != nullptr) {
        holder->Release();
        holder = nullptr;
    }
    IOrnStreamView* view = nullptr;
    const OrnCode code = stream.MapView(offset, length, OrnStreamViewReceiver(&view), readOnly);
    if (OrnFailed(code)) {
        if (view != nullptr) {
            view->Release();
        }
        return code;
    }
    if (view == nullptr || view->length == 0) {
        if (view != nullptr) {
            view->Release();
        }
        return rc::EndOfData;
    }
    holder = view;
    // Asking for 100 bytes where 60 are left keeps the 60-byte view and returns ShortRead.
    return view->length < length ? rc::ShortRead : rc::Ok;
}

bool OrnRemainingBytes(IOrnStream& stream, std::uint64_t* remaining)
{
    std::uint64_t size = 0;
    std::int64_t position = 0;
    if (OrnFailed(stream.GetSize(&size)) || OrnFailed(stream.Tell(&position)) || position < 0) {
        return false;
    }
    const auto at = static_cast<std::uint64_t>(position);
    *remaining = size > at ? size - at : 0;
    return true;
}

OrnCode OrnReadCountedBytes(IOrnStream& stream, std::uint64_t count, std::vector<std::uint8_t>& out)
{
    std::uint64_t remaining = 0;
    const bool known = OrnRemainingBytes(stream, &remaining);
    if (known && count > remaining) {
        return rc::EndOfData;
    }
    std::vector<std::uint8_t> bytes;
    try {
        if (known) {
            bytes.resize(static_cast<std::size_t>(count));
        }
        std::uint64_t done = 0;
        while (done < count) {
            // With an unknown length, memory grows by at most 1 MiB ahead of the data: a count of
            // 2.5 MiB takes three reads.
            const std::uint64_t step = known ? count - done : std::min(count - done, kCountedStep);
            if (!known) {
                bytes.resize(static_cast<std::size_t>(done + step));
            }
            const OrnCode code = stream.Read(bytes.data() + done, step, nullptr);
            if (OrnFailed(code)) {
                return code;
            }
            done += step;
        }
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    // The caller's vector changes only here, once all bytes have arrived.
    out.swap(bytes);
    return rc::Ok;
}
