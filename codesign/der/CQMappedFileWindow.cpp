/*
 * Serves pointers into a stream by keeping one view and moving a position inside it. Map either
 * moves within the held view or fetches a new one, and both paths end in SetPosition, which
 * derives data and available from the view's base and length. A stream must be attached before Map
 * can succeed. A Map that replaces the view releases the old one, so a pointer taken from data
 * earlier must not be used afterwards.
 */
#include "codesign/der/CQMappedFileWindow.h"

CQMappedFileWindow::~CQMappedFileWindow()
{
    Detach();
    if (view != nullptr) {
        view->Release();
        view = nullptr;
    }
}

void CQMappedFileWindow::Attach(IOrnStream* newStream)
{
    if (stream != nullptr) {
        Detach();
    }
    stream = newStream;
    readOnly = 1;
}

void CQMappedFileWindow::Detach()
{
    if (stream != nullptr && viewBase != nullptr && view != nullptr) {
        view->Release();
        view = nullptr;
    }
    reachesEnd = 0;
    readOnly = 1;
    position = 0;
    available = 0;
    data = nullptr;
    viewOffset = 0;
    viewLength = 0;
    viewBase = nullptr;
    stream = nullptr;
}

// The offset must lie inside the held view; below its start the unsigned delta would wrap and data
// would point outside.
void CQMappedFileWindow::SetPosition(std::int64_t offset)
{
    const auto delta = static_cast<std::uint64_t>(offset - viewOffset);
    available = viewLength - delta;
    data = viewBase + delta;
    position = static_cast<std::uint64_t>(offset);
}

// Subtracts rather than forming p + n, which could wrap for a huge n. With 100 bytes available and
// p 90 bytes in, n = 10 passes and n = 11 fails.
bool CQMappedFileWindow::Holds(const std::uint8_t* p, std::uint64_t n) const
{
    if (data == nullptr || p == nullptr) {
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= start && at - start <= available && n <= available - (at - start);
}

OrnCode CQMappedFileWindow::Map(std::int64_t offset, std::int64_t length, bool allowShrink)
{
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    if (offset < 0 || length < 0) {
        return rc::BadArgument;
    }
    // 128-bit sums: an offset and a length near the top of the range must
    // not wrap into the held view.
    const __int128 viewEnd = static_cast<__int128>(viewOffset) + static_cast<__int128>(viewLength);
    // A view that reaches the end also serves a request running past it, with available left
    // short: holding bytes 0 to 0xFFF, offset 0x800 and length 0x1000 give 0x800.
    if (viewBase != nullptr && offset >= viewOffset && offset < viewEnd &&
        (static_cast<__int128>(offset) + length <= viewEnd || reachesEnd != 0)) {
        SetPosition(offset);
        return rc::Ok;
    }

    IOrnStreamView* fresh = nullptr;
    std::int64_t tryLength = length;
    OrnCode code = rc::Ok;
    for (;;) {
        code = stream->MapView(offset, static_cast<std::uint64_t>(tryLength), OrnStreamViewReceiver(&fresh),
                               true);
        if (OrnSucceeded(code)) {
            break;
        }
        if (!allowShrink || code == rc::EndOfData || tryLength <= kMinShrinkLength) {
            return code;
        }
        // A length of 0x50000 is retried as 0x28000, 0x14000 and 0x10000; a failure at that last
        // size is returned.
        tryLength = tryLength / 2 < kMinShrinkLength ? kMinShrinkLength : tryLength / 2;
    }
    if (fresh == nullptr || fresh->base == nullptr) {
        if (fresh != nullptr) {
            fresh->Release();
        }
        return rc::BadData;
    }
    if (static_cast<__int128>(fresh->viewOffset) + fresh->viewSize <= offset) {
        fresh->Release();
        return rc::EndOfData;
    }
    if (view != nullptr) {
        view->Release();
    }
    view = fresh;
    reachesEnd = fresh->reachesEnd;
    viewOffset = static_cast<std::int64_t>(fresh->viewOffset);
    viewLength = fresh->viewSize;
    viewBase = fresh->base;
    SetPosition(offset);
    return rc::Ok;
}
