// A read-only window of a stream: one view at a time, handed out as a
// pointer to the bytes at a file offset, served from the view already held
// when the request starts inside it.
//
// Invariant after every successful Map: viewOffset <= position <
// viewOffset + viewLength, data = viewBase + (position - viewOffset) and
// available = viewLength - (position - viewOffset). `available` may be
// smaller or larger than the length asked; the caller checks it.
//
// Owned by the reader that embeds it; one thread. The window never owns the
// stream: its owner keeps the stream alive while attached. Views are owned
// copies of the file's bytes (the file stream reads them in), so a file that
// shrinks under a reader shows as a failing Map (0xE001018B or 0xE0010042),
// never as a fault while the bytes are read.
#pragma once

#include "base/streams/IOrnStream.h"

#include <cstdint>

class CQMappedFileWindow {
public:
    CQMappedFileWindow() = default;
    virtual ~CQMappedFileWindow();
    CQMappedFileWindow(const CQMappedFileWindow&) = delete;
    CQMappedFileWindow& operator=(const CQMappedFileWindow&) = delete;

    // Detaches first when a stream is attached.
    void Attach(IOrnStream* stream);
    // Releases the held view and forgets the stream.
    void Detach();
    // Makes the bytes at `offset` addressable through data and available.
    // 0xE0010002 without a stream; 0xE001018B at or beyond the end of the
    // file; another failure of the stream's view after the halving retries
    // that allowShrink permits (never below 64 KiB). On failure the cached
    // view and fields stay as they were.
    [[nodiscard]] OrnCode Map(std::int64_t offset, std::int64_t length, bool allowShrink);

    // Whether [p, p + n) lies inside the bytes handed out by the last Map.
    bool Holds(const std::uint8_t* p, std::uint64_t n) const;

    static constexpr std::int64_t kMinShrinkLength = 0x10000;

    IOrnStream* stream = nullptr;
    std::uint8_t reachesEnd = 0;
    std::uint8_t readOnly = 1;
    std::uint64_t position = 0;
    std::uint64_t available = 0;
    const std::uint8_t* data = nullptr;
    std::int64_t viewOffset = 0;
    std::uint64_t viewLength = 0;
    const std::uint8_t* viewBase = nullptr;
    IOrnStreamView* view = nullptr;

private:
    void SetPosition(std::int64_t offset);
};
