// CQDerNode's window and source: where a node's bytes are read from (the
// file through a window, its own memory copy or its parent's) and how the
// window is moved and grown. The tree itself is in CQDerNode.cpp.
#include "codesign/der/CQDerNode.h"

#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerPositions.h"

#include <cstring>

namespace {

// Bytes asked for when no better length is known: for a node's first view, for each further view
// while a node is copied into memory, and when a move has no usable length.
constexpr std::int64_t kWindowStep = 65536;

using derpos::AddChecked;
using derpos::kMaxPosition;

} // namespace

// Deletes the window when ownsWindow is set; a borrowed one is merely forgotten. Both fields are
// cleared, so a second call does nothing and GetWindow makes a new window when next asked.
void CQDerNode::DestroyWindow()
{
    if (ownsWindow != 0) {
        delete window;
    }
    window = nullptr;
    ownsWindow = 0;
}

OrnCode CQDerNode::SourceSize(std::uint64_t* size)
{
    if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
        return rc::BadData;
    }
    return source->GetSize(size);
}

// Parses the header that starts at the window's first byte, so the caller must have placed the
// window there. While the parser lacks bytes the view is enlarged in place, and w->data is read
// afresh in each pass because a new Map may yield another address.
OrnCode CQDerNode::ReadHeaderAtWindow(CQMappedFileWindow* w, CQDerHeader* out)
{
    if (w == nullptr || w->data == nullptr) {
        return rc::BadData;
    }
    // Each pass either parses or makes the window strictly larger; a header
    // is at most 19 bytes long, so a few passes always end it.
    for (int pass = 0; pass < 32; ++pass) {
        // ParseDerHeader takes a 32-bit count. Without the cap, a view of 4 GiB + 10 bytes would
        // be cast down to 10.
        const std::uint32_t avail = w->available > kMaxPosition ? static_cast<std::uint32_t>(kMaxPosition)
                                                                 : static_cast<std::uint32_t>(w->available);
        std::uint32_t needed = 0;
        if (avail == 0) {
            return rc::BadData;
        }
        OrnCode code = ParseDerHeader(w->data, avail, out, &needed);
        if (code != rc::BufferTooSmall) {
            return code;
        }
        // needed counts from the window's start. If the parser leaves it at 0, the size is unknown
        // and doubling is the fallback.
        code = needed != 0 ? GrowWindow(w, needed) : DoubleWindow(w);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return qsig::BadStructure;
}

// Moves the window so that its first byte is the node's offset plus relative. Success promises the
// position but no length; a caller that needs a certain number of bytes uses MapWindowAt.
OrnCode CQDerNode::SeekWindow(std::uint64_t relative, CQMappedFileWindow* w)
{
    if (sourceMode < kFileSource || sourceMode > kParentMemory) {
        return rc::BadArgument;
    }
    if (w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t target = 0;
    if (!AddChecked(offset, relative, &target) || target > static_cast<std::uint64_t>(INT64_MAX)) {
        return rc::BadData;
    }
    if (w->data != nullptr && w->position == target) {
        return rc::Ok;
    }
    std::uint64_t length = w->available;
    // Moving back keeps the old end in view: from position 1000 with 500 bytes to target 900, the
    // length becomes 1000 + 500 - 900 = 600. Moving forward asks for the same length as before.
    if (w->data != nullptr && w->position > target) {
        length = w->position + w->available - target;
    }
    if (length == 0 || length > static_cast<std::uint64_t>(INT64_MAX)) {
        length = kWindowStep;
    }
    const OrnCode code = w->Map(static_cast<std::int64_t>(target), static_cast<std::int64_t>(length), false);
    if (OrnFailed(code)) {
        return code;
    }
    return w->position == target ? rc::Ok : rc::BadData;
}

// Asks for needed bytes at the window's present position; needed must exceed what is already
// mapped. With 10 bytes mapped and 14 needed, a new view of 14 gives Ok, 12 gives EndOfData and 10
// gives BadStructure.
OrnCode CQDerNode::GrowWindow(CQMappedFileWindow* w, std::uint32_t needed)
{
    if (w == nullptr) {
        return rc::BadArgument;
    }
    if (needed <= w->available) {
        return qsig::BadStructure;
    }
    const std::uint64_t before = w->available;
    const std::uint64_t at = w->position;
    const OrnCode code = w->Map(static_cast<std::int64_t>(at), needed, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (w->position != at || w->available <= before) {
        return qsig::BadStructure;
    }
    return w->available < needed ? rc::EndOfData : rc::Ok;
}

// Any growth counts as success, not just a full doubling: near the end of the source 40 bytes may
// become 55. No growth is BadStructure, which ends the loop in ReadHeaderAtWindow.
OrnCode CQDerNode::DoubleWindow(CQMappedFileWindow* w)
{
    if (w == nullptr) {
        return rc::BadArgument;
    }
    if (w->available == 0) {
        return qsig::BadStructure;
    }
    const std::uint64_t before = w->available;
    const std::uint64_t at = w->position;
    const OrnCode code = w->Map(static_cast<std::int64_t>(at), static_cast<std::int64_t>(before * 2), false);
    if (OrnFailed(code)) {
        return code;
    }
    return (w->position != at || w->available <= before) ? qsig::BadStructure : rc::Ok;
}

// On success w->data is the byte at the node's offset plus relative, with at least length bytes
// mapped from there.
OrnCode CQDerNode::MapWindowAt(std::uint64_t relative, CQMappedFileWindow* w, std::uint64_t length)
{
    if (sourceMode < kFileSource || sourceMode > kParentMemory) {
        return rc::BadArgument;
    }
    if (w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t target = 0;
    if (!AddChecked(offset, relative, &target) || target > static_cast<std::uint64_t>(INT64_MAX) ||
        length > static_cast<std::uint64_t>(INT64_MAX)) {
        return rc::BadData;
    }
    // A view that covers the range but starts earlier is not reused, because callers read from
    // w->data without adding an offset.
    if (w->data != nullptr && w->position == target && w->available >= length) {
        return rc::Ok;
    }
    // A length of 0 would ask the stream for its largest view.
    const std::uint64_t asked = length == 0 ? 1 : length;
    const OrnCode code = w->Map(static_cast<std::int64_t>(target), static_cast<std::int64_t>(asked), false);
    if (OrnFailed(code)) {
        return code;
    }
    if (w->position != target) {
        return sourceMode == kFileSource ? rc::BadData : qsig::BadStructure;
    }
    return w->available < length ? rc::BadData : rc::Ok;
}

OrnCode CQDerNode::CheckSourceLength(std::uint64_t length)
{
    std::uint64_t size = 0;
    const OrnCode code = SourceSize(&size);
    if (OrnFailed(code)) {
        return code;
    }
    // Testing offset first keeps size - offset from wrapping. With size 100 and offset 90, a
    // length of 10 passes and 11 fails.
    if (offset > size || size - offset < length) {
        return rc::BadData;
    }
    return rc::Ok;
}

// Detaches the node from its source. Outside kOwnMemory the stream is not the node's to delete, so
// the pointer is just dropped, and the window is left for the caller to destroy, as LoadIntoMemory
// does.
OrnCode CQDerNode::ReleaseSource()
{
    Reset();
    if (sourceMode == kOwnMemory) {
        // The own window reads the copy; it goes first.
        DestroyWindow();
        delete memory;
    }
    memory = nullptr;
    source = nullptr;
    sourceMode = kNoSource;
    return rc::Ok;
}

// Copies the node's whole encoding, header included, from the file into a stream of its own and
// makes the node read from there. On success *w may have been replaced, so the caller must go on
// with the new pointer. The node keeps its file source until the copy is complete.
OrnCode CQDerNode::LoadIntoMemory(CQMappedFileWindow** w)
{
    if (w == nullptr || *w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t total = 0;
    OrnCode code = GetTotalLength(&total);
    if (OrnFailed(code)) {
        return code;
    }
    // Nothing to copy if the class did not ask for it, the parent's bytes are already in memory,
    // or the node does not read from the file.
    if (loadIntoMemory == 0 || parentInMemory != 0 || sourceMode != kFileSource) {
        return rc::Ok;
    }
    CQMappedFileWindow* current = *w;
    code = SeekWindow(0, current);
    if (OrnFailed(code)) {
        return code;
    }
    auto* copy = new (std::nothrow) OrnMemoryStream;
    if (copy == nullptr) {
        return rc::OutOfMemory;
    }
    code = copy->SetSize(total);
    if (OrnSucceeded(code) && copy->Data() == nullptr) {
        code = rc::BadData;
    }
    std::uint8_t* out = OrnSucceeded(code) ? copy->Data() : nullptr;
    std::uint64_t wanted = total;
    // Whole views are consumed here and the last partial one after the loop. With views of 65536,
    // a total of 150000 takes two passes and leaves 18928 for the tail. An empty view must end the
    // loop, since it would never reduce wanted.
    while (OrnSucceeded(code) && wanted >= current->available) {
        if (current->available == 0) {
            code = rc::BadData;
            break;
        }
        std::memcpy(out, current->data, current->available);
        out += current->available;
        wanted -= current->available;
        // Leaving here avoids mapping past the node when its end coincides with the end of a view.
        if (wanted == 0) {
            break;
        }
        code = current->Map(static_cast<std::int64_t>(current->position + current->available), kWindowStep, false);
        if (OrnSucceeded(code) && current->data == nullptr) {
            code = rc::BadData;
        }
    }
    if (OrnSucceeded(code) && wanted != 0) {
        std::memcpy(out, current->data, wanted);
    }
    if (OrnFailed(code)) {
        delete copy;
        return code;
    }
    // The node's first byte becomes byte 0 of the copy: a node at file offset 5000 ends with
    // baseOffset 5000 and offset 0.
    const std::uint64_t fileOffset = offset;
    ReleaseSource();
    DestroyWindow();
    sourceMode = kOwnMemory;
    source = copy;
    memory = copy;
    baseOffset = fileOffset;
    offset = 0;
    auto* own = new (std::nothrow) CQMappedFileWindow;
    if (own == nullptr) {
        return rc::OutOfMemory;
    }
    own->Attach(copy);
    code = own->Map(0, kWindowStep, false);
    if (OrnFailed(code)) {
        delete own;
        return code;
    }
    window = own;
    ownsWindow = 1;
    *w = own;
    return rc::Ok;
}

// Creates the window on first use and hands out the same one afterwards. The node still owns or
// borrows it, and it stands wherever its last user left it, so callers position it before reading.
OrnCode CQDerNode::GetWindow(CQMappedFileWindow** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    if (valid == 0) {
        return rc::NotOpened;
    }
    if (window == nullptr) {
        if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
            return rc::BadData;
        }
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
            return rc::BadData;
        }
        auto* made = new (std::nothrow) CQMappedFileWindow;
        if (made == nullptr) {
            return rc::OutOfMemory;
        }
        made->Attach(source);
        const OrnCode code = made->Map(static_cast<std::int64_t>(offset), kWindowStep, false);
        if (OrnFailed(code)) {
            delete made;
            return code;
        }
        window = made;
        ownsWindow = 1;
    }
    // With a memory source the window must start inside the present copy; one that points into
    // another buffer is refused.
    if (sourceMode != kFileSource && memory != nullptr && window->data != nullptr &&
        !(window->data >= memory->Data() && window->data < memory->Data() + memory->Size())) {
        return rc::BadData;
    }
    *out = window;
    return rc::Ok;
}

OrnCode CQDerNode::GetExtents(CQDerExtents* out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    if (extents.known == 0) {
        // Filled in a local first, so a failure halfway leaves the cached extents unknown and the
        // next call tries again.
        CQDerExtents e;
        OrnCode code = GetContentLength(&e.contentLength);
        if (OrnSucceeded(code)) {
            code = GetHeaderLength(&e.headerLength);
        }
        if (OrnSucceeded(code)) {
            code = GetTotalLength(&e.totalLength);
        }
        if (OrnFailed(code)) {
            return code;
        }
        e.known = 1;
        extents = e;
    }
    *out = extents;
    return rc::Ok;
}

OrnCode CQDerNode::GetEncodingPointer(const std::uint8_t** pointer)
{
    CQDerExtents e;
    return GetEncoding(&e, pointer);
}

// Answers a pointer to the first header byte; the content starts headerLength bytes later. It
// works from memory alone, and a node without a memory copy gets IncompatibleBuffer, with *out
// already filled. The pointer is borrowed from the memory stream and must not outlive it.
OrnCode CQDerNode::GetEncoding(CQDerExtents* out, const std::uint8_t** pointer)
{
    if (out == nullptr || pointer == nullptr) {
        return rc::BadArgument;
    }
    *pointer = nullptr;
    if (valid == 0) {
        return rc::NotOpened;
    }
    OrnCode code = GetExtents(out);
    if (OrnFailed(code)) {
        return code;
    }
    if (!HasMemoryCopy()) {
        return rc::IncompatibleBuffer;
    }
    if ((sourceMode != kOwnMemory && sourceMode != kParentMemory) || memory == nullptr) {
        return rc::BadData;
    }
    std::uint64_t end = 0;
    if (!AddChecked(offset, out->totalLength, &end) || end > memory->Size()) {
        return qsig::BadStructure;
    }
    if (memory->Data() == nullptr) {
        return rc::BadData;
    }
    *pointer = memory->Data() + offset;
    return rc::Ok;
}
