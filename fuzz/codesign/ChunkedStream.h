// A memory stream whose views are small (a chunk from an aligned start), so
// the fuzz targets drive the window's re-mapping and the header growth the
// way a large file does.
#pragma once

#include "base/streams/OrnMemoryStream.h"

#include <algorithm>
#include <cstdint>

class ChunkedStream : public OrnMemoryStream {
public:
    ChunkedStream(const void* data, std::uint64_t size, std::uint64_t chunk)
        : OrnMemoryStream(data, size), m_chunk(chunk)
    {
    }

    OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                    bool readOnly) override
    {
        IOrnStreamView* view = nullptr;
        OrnCode code = OrnMemoryStream::MapView(offset, length, OrnStreamViewReceiver(&view), readOnly);
        if (OrnFailed(code)) {
            return code;
        }
        const auto at = static_cast<std::uint64_t>(offset);
        const std::uint64_t start = at - at % 16;
        const std::uint64_t wanted = (length == 0 ? Size() : length) + (at - start);
        const std::uint64_t size = std::min(Size() - start, std::max(wanted, m_chunk));
        view->base = Data() + start;
        view->viewOffset = start;
        view->viewSize = size;
        view->length = std::min(size - (at - start), length == 0 ? size : length);
        view->reachesEnd = start + size == Size() ? 1 : 0;
        code = OrnCheckReceiverVersion(receiver);
        if (OrnSucceeded(code)) {
            code = OrnHandToReceiver(receiver, view);
        }
        if (OrnFailed(code)) {
            view->Release();
        }
        return code;
    }

private:
    std::uint64_t m_chunk;
};
