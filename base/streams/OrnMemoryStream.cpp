/*
 * Implements a byte stream whose storage is its own vector, a caller's block or a caller's buffer
 * object, as the mode bits in m_flags say. The Attach functions and Reset switch storage, while
 * Prepare empties the stream and keeps a caller's storage in place. WriteAt and SetSize call
 * SizeStorage before they raise m_size, and that call refreshes m_data because growth can move the
 * bytes. The base class turns sequential Read and Write into ReadAt and WriteAt at the current
 * position. SaveState and LoadState carry the contents through another stream, and MapView gives
 * out direct pointers into the storage.
 */
#include "base/streams/OrnMemoryStream.h"

#include "base/streams/OrnStreamCopy.h"

#include <cstring>
#include <new>

namespace {

// A view of memory stream storage; it holds no reference to the stream.
class OrnMemoryStreamView final : public IOrnStreamView {
public:
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override
    {
        return id == kOrnStreamViewId ? OrnAnswerQuery(static_cast<IOrnStreamView*>(this), version, known)
                                      : OrnRefuseQuery(known);
    }
    OrnCode Flush() override { return rc::Ok; }
    void Release() override { delete this; }
};

} // namespace

// The member initializers have already made this an empty owned stream, so the Reset inside
// AttachReadOnly finds nothing to free.
OrnMemoryStream::OrnMemoryStream(const void* data, std::uint64_t size)
{
    AttachReadOnly(data, size);
}

OrnMemoryStream::~OrnMemoryStream()
{
    Reset();
}

OrnMemoryStream::OrnMemoryStream(IOrnBuffer* buffer, std::uint32_t bufferFlags)
{
    AttachBuffer(buffer, bufferFlags);
}

// A fixed block is only forgotten, since it belongs to the caller; the same goes for a buffer
// object attached without kFlagReleaseBuffer.
void OrnMemoryStream::Reset()
{
    const std::uint32_t mode = m_flags & kModeMask;
    if (mode == kModeOwned) {
        // Swapping with an empty temporary gives the memory back, where clear() would keep the
        // capacity.
        std::vector<std::uint8_t>().swap(m_storage);
    } else if (mode == kModeBuffer && (m_flags & kFlagReleaseBuffer) != 0) {
        delete m_buffer;
    }
    m_flags = kModeOwned;
    m_data = nullptr;
    m_size = 0;
    m_fixedCapacity = 0;
    m_buffer = nullptr;
    m_position = 0;
}

void OrnMemoryStream::AttachBuffer(IOrnBuffer* buffer, std::uint32_t bufferFlags)
{
    Reset();
    if (buffer == nullptr) {
        // A null buffer leaves an empty owned stream, as Reset made it.
        return;
    }
    // The mask keeps a caller from changing the mode or setting the read-only bit through
    // bufferFlags.
    m_flags = kModeBuffer | (bufferFlags & (kFlagReleaseBuffer | kFlagReserveOnPrepare));
    m_buffer = buffer;
    m_data = buffer->GetData();
    m_size = m_data != nullptr ? buffer->GetSize() : 0;
}

void OrnMemoryStream::AttachFixedBuffer(void* buffer, std::uint64_t capacity)
{
    Reset();
    // The size stays 0 from Reset, so bytes already in the block do not count as contents; writes
    // then raise the size up to the capacity.
    m_flags = kModeFixed;
    m_data = static_cast<std::uint8_t*>(buffer);
    m_fixedCapacity = capacity;
}

void OrnMemoryStream::AttachReadOnly(const void* data, std::uint64_t size)
{
    Reset();
    m_flags = kModeFixed | kFlagReadOnly;
    // Never written through: the read-only flag refuses writes and writable views.
    m_data = static_cast<std::uint8_t*>(const_cast<void*>(data));
    m_size = size;
    m_fixedCapacity = size;
}

std::uint64_t OrnMemoryStream::Capacity() const
{
    switch (m_flags & kModeMask) {
    case kModeOwned:
        return m_storage.capacity();
    case kModeBuffer:
        return m_buffer->GetSize();
    default:
        return m_fixedCapacity;
    }
}

OrnCode OrnMemoryStream::SizeStorage(std::uint64_t size)
{
    switch (m_flags & kModeMask) {
    case kModeOwned:
        return GrowOwned(size);
    case kModeBuffer: {
        const OrnCode code = m_buffer->Resize(size);
        if (OrnFailed(code)) {
            return code;
        }
        // Resize may have moved the bytes, so the old pointer must not be used any more.
        m_data = m_buffer->GetData();
        return rc::Ok;
    }
    default:
        // A fixed block cannot move or grow, so a capacity check is all that is needed and m_data
        // stays as it is.
        return size > m_fixedCapacity ? rc::CapacityExceeded : rc::Ok;
    }
}

// Shrinking comes through here too, by way of SetSize: the vector is cut to the size but keeps its
// capacity, so growing back needs no new allocation.
OrnCode OrnMemoryStream::GrowOwned(std::uint64_t size)
{
    try {
        if (size > m_storage.capacity()) {
            // Below 256 bytes straight to 257, beyond that by half of the request.
            std::uint64_t capacity = size < 256 ? 257 : size + size / 2;
            // The first test catches size + size / 2 wrapping around. A request for 1000 bytes
            // reserves 1500; one for 100 reserves 257.
            if (capacity < size || capacity > m_storage.max_size()) {
                return rc::OutOfMemory;
            }
            m_storage.reserve(static_cast<std::size_t>(capacity));
        }
        m_storage.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    m_data = m_storage.data();
    return rc::Ok;
}

OrnCode OrnMemoryStream::Prepare(std::uint64_t capacity, std::uint64_t size)
{
    // Reset is avoided in this branch because it would delete a buffer object attached with
    // kFlagReleaseBuffer. The size stays 0 until each step has succeeded, so a failure leaves the
    // stream empty.
    if ((m_flags & kModeMask) == kModeBuffer) {
        // The buffer object stays the storage (and is not released).
        m_position = 0;
        m_size = 0;
        m_data = m_buffer->GetData();
        OrnCode code = rc::Ok;
        // Without kFlagReserveOnPrepare the capacity is ignored: Prepare(100, 20) then only
        // resizes the buffer object to 20.
        if (capacity != 0 && (m_flags & kFlagReserveOnPrepare) != 0) {
            code = m_buffer->Reserve(capacity);
            m_data = m_buffer->GetData();
        }
        if (OrnSucceeded(code) && size != 0) {
            code = SizeStorage(size);
        }
        if (OrnFailed(code)) {
            return code;
        }
        m_size = size;
        return rc::Ok;
    }
    // Reset wipes these fields, so a fixed block has to be remembered first and put back
    // afterwards, read-only flag included.
    const bool fixed = (m_flags & kModeMask) == kModeFixed;
    const std::uint64_t fixedCapacity = m_fixedCapacity;
    std::uint8_t* fixedData = m_data;
    const std::uint32_t flags = m_flags;
    Reset();
    if (fixed) {
        // A fixed buffer stays the storage; only its size changes.
        m_flags = flags;
        m_data = fixedData;
        m_fixedCapacity = fixedCapacity;
        // On refusal the block is already attached again, with size and position 0.
        if (capacity > fixedCapacity || size > fixedCapacity) {
            return rc::CapacityExceeded;
        }
        m_size = size;
        return rc::Ok;
    }
    if (capacity != 0) {
        try {
            m_storage.reserve(static_cast<std::size_t>(capacity));
        } catch (const std::exception&) {
            return rc::OutOfMemory;
        }
    }
    // When the reservation above covers the size, this allocates nothing more: Prepare(1000, 20)
    // reserves 1000 bytes and sizes the vector to 20. With a size of 0, m_data stays null until
    // the first growth.
    if (size != 0) {
        const OrnCode code = GrowOwned(size);
        if (OrnFailed(code)) {
            return code;
        }
    }
    m_size = size;
    return rc::Ok;
}

// The result is an untyped pointer, so the cast must pick the base that belongs to the id; the two
// interfaces are separate bases of this object.
void* OrnMemoryStream::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    if (id == kOrnStreamId) {
        return OrnAnswerQuery(static_cast<IOrnStream*>(this), version, known);
    }
    if (id == kOrnStreamStateId) {
        return OrnAnswerQuery(static_cast<IOrnStreamState*>(this), version, known);
    }
    return OrnRefuseQuery(known);
}

void OrnMemoryStream::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

OrnCode OrnMemoryStream::GetSize(std::uint64_t* size)
{
    if (size != nullptr) {
        *size = m_size;
    }
    return rc::Ok;
}

OrnCode OrnMemoryStream::SetSize(std::uint64_t size)
{
    const OrnCode code = SizeStorage(size);
    if (OrnFailed(code)) {
        return code;
    }
    m_size = size;
    // A position beyond the new size is pulled back to the end: at 50, SetSize(20) moves it to 20.
    if (m_position > 0 && static_cast<std::uint64_t>(m_position) > size) {
        m_position = static_cast<std::int64_t>(size);
    }
    return rc::Ok;
}

OrnCode OrnMemoryStream::ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                std::uint64_t* read)
{
    if (position < 0) {
        return rc::BadArgument;
    }
    const auto start = static_cast<std::uint64_t>(position);
    // Checked before the subtraction below, which would otherwise wrap to a huge count.
    if (start > m_size) {
        return rc::EndOfData;
    }
    const std::uint64_t available = m_size - start;
    if (length <= available) {
        if (length != 0) {
            std::memcpy(buffer, m_data + start, static_cast<std::size_t>(length));
        }
        if (read != nullptr) {
            *read = length;
        }
        return rc::Ok;
    }
    // A partial read is given only to a caller who can learn its length. With 10 bytes stored,
    // reading 4 at position 8 copies 2 and returns ShortRead; with a null read pointer it copies
    // nothing and returns EndOfData.
    if (available == 0 || read == nullptr) {
        return rc::EndOfData;
    }
    std::memcpy(buffer, m_data + start, static_cast<std::size_t>(available));
    *read = available;
    return rc::ShortRead;
}

OrnCode OrnMemoryStream::WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                 std::uint64_t* written)
{
    if ((m_flags & kFlagReadOnly) != 0) {
        return rc::WrongState;
    }
    if (position < 0) {
        return rc::EndOfData;
    }
    std::int64_t endPosition = 0;
    if (!OrnAddPosition(position, length, &endPosition)) {
        return rc::BadArgument;
    }
    const auto start = static_cast<std::uint64_t>(position);
    const auto end = static_cast<std::uint64_t>(endPosition);
    const std::uint64_t oldSize = m_size;
    // Writing inside the current contents never touches the storage size. m_size is raised only
    // after the storage has grown, so a refusal leaves the stream unchanged.
    if (end > m_size) {
        const OrnCode code = SizeStorage(end);
        if (OrnFailed(code)) {
            return code;
        }
        m_size = end;
    }
    if (length != 0) {
        std::memcpy(m_data + start, buffer, static_cast<std::size_t>(length));
    }
    if (written != nullptr) {
        *written = length;
    }
    // A write past the old end leaves a gap, which must read as zeros although a fixed block still
    // holds its earlier bytes there. With size 10, writing 4 bytes at 20 makes the size 24 and
    // clears bytes 10 to 19.
    if (start > oldSize) {
        std::memset(m_data + oldSize, 0, static_cast<std::size_t>(start - oldSize));
    }
    return rc::Ok;
}

OrnCode OrnMemoryStream::MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                 bool readOnly)
{
    if ((m_flags & kFlagReadOnly) != 0 && !readOnly) {
        return rc::WrongState;
    }
    auto* view = new (std::nothrow) OrnMemoryStreamView;
    if (view == nullptr) {
        return rc::OutOfMemory;
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= m_size) {
        view->Release();
        return offset < 0 ? rc::BadArgument : rc::EndOfData;
    }
    // The view points straight into the storage, so it is valid only until the stream grows, is
    // reset or is destroyed.
    view->base = m_data;
    view->offset = offset;
    view->viewOffset = 0;
    view->viewSize = m_size;
    view->reachesEnd = 1;
    view->readOnly = readOnly ? 1 : 0;
    view->length = m_size - static_cast<std::uint64_t>(offset);
    // A length of 0 asks for everything up to the end, and a longer request than that is cut
    // without an error. With 100 bytes stored and offset 30, lengths 0 and 200 both give 70.
    if (length != 0 && length < view->length) {
        view->length = length;
    }
    OrnCode code = OrnCheckReceiverVersion(receiver);
    if (OrnSucceeded(code)) {
        code = OrnHandToReceiver(receiver, view);
    }
    // The receiver takes over the view only on success; until then it has to be released here.
    if (OrnFailed(code)) {
        view->Release();
    }
    return code;
}

bool OrnMemoryStream::QueryState(std::uint32_t argument)
{
    // False until a LoadState has succeeded, whatever the argument.
    return m_loaded && argument >= 7;
}

OrnCode OrnMemoryStream::SaveState(IOrnStream* target, IOrnHandleMarshaler*, std::uint32_t)
{
    if (target == nullptr) {
        return rc::BadArgument;
    }
    const std::uint8_t tag[2] = {kStateTag, 0};
    OrnCode code = target->Write(tag, 2, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_size > 0xFFFFFFFFu) {
        return rc::TooLargeFor32Bits;
    }
    std::uint8_t count[8];
    // Lowest byte first, whatever the machine's byte order: a size of 0x1234 is written as 34 12
    // and six zeros. LoadState rebuilds it from the last byte down.
    for (int i = 0; i < 8; ++i) {
        count[i] = static_cast<std::uint8_t>(m_size >> (8 * i));
    }
    code = target->Write(count, 8, nullptr);
    if (OrnFailed(code) || m_size == 0) {
        return code;
    }
    return target->Write(m_data, m_size, nullptr);
}

OrnCode OrnMemoryStream::LoadState(IOrnStream* source, IOrnHandleMarshaler*, std::uint32_t)
{
    if (source == nullptr) {
        return rc::BadArgument;
    }
    std::uint8_t countBytes[8];
    // Reading starts at the count, so the source must already stand past the two tag bytes that
    // SaveState writes.
    OrnCode code = source->Read(countBytes, 8, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) {
        count = (count << 8) | countBytes[i];
    }
    // The bytes are read into a holder that grows only as they arrive, so a
    // corrupt count fails at the end of the data instead of reserving it.
    std::vector<std::uint8_t> bytes;
    code = OrnReadCountedBytes(*source, count, bytes);
    if (OrnFailed(code)) {
        return code;
    }
    // A loaded stream always owns the loaded bytes.
    Reset();
    // The swap has to follow Reset, which frees whatever m_storage holds. Nothing of the old
    // contents is lost before this stage, so a failed load leaves them intact.
    m_storage.swap(bytes);
    m_data = m_storage.data();
    m_size = count;
    m_loaded = true;
    return rc::Ok;
}
