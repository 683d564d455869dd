/*
 * Applies a repeating XOR key to bytes on their way from or to an inner stream. Read fetches first
 * and then unscrambles in place; Write scrambles into a local buffer and passes that on. Both take
 * keys and positions from one OrnScrambleState, which the two key setters fill. The `keyed` flag
 * is not set by them, and while it is zero the bytes pass unchanged.
 */
#include "base/streams/OrnXorStream.h"

#include "platform/machine/Settings.h"
#include "platform/sys/OrnBufferXor.h"

#include <cstring>

namespace {

// The built-in data-file key; a machine may replace it with the setting.
constexpr std::uint8_t kBuiltInKey[kOrnScrambleKeySize] = {
    0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4, 0x6B, 0x90, 0x3D, 0xA2, 0x7F, 0x14, 0xE9, 0x56, 0xB1,
    0x08, 0xCC, 0x47, 0x9A, 0x2E, 0x73, 0xD5, 0x01, 0xBF, 0x64, 0x38, 0xEA, 0x92, 0x1D, 0x86,
    0x4F, 0xC3, 0x27, 0x7B, 0xB8, 0x05, 0xDE, 0x69, 0x34, 0xA0, 0x8B, 0x52, 0xF1, 0x1A, 0xC5,
    0x7E, 0x30, 0x99, 0x46, 0xE3, 0x0C, 0xB4, 0x61, 0x2A, 0xD7, 0x83, 0x3F, 0x98, 0x15, 0xEC,
    0x4A, 0xA7, 0x72, 0x0E, 0xD1, 0x5C, 0x29, 0xF6, 0x87, 0x3B, 0xB0, 0x6E};

} // namespace

// Both key copies are built before either is swapped in, so running out of memory leaves the old
// keys and positions in place.
OrnCode SetBuiltInScrambleKey(OrnScrambleState& state)
{
    std::vector<std::uint8_t> key;
    try {
        const std::vector<std::uint8_t> builtIn(kBuiltInKey, kBuiltInKey + kOrnScrambleKeySize);
        key = machine::Settings::GetBytes("DataFileScrambleKey", builtIn);
        if (key.size() != kOrnScrambleKeySize) {
            // A setting of another length cannot be this key.
            key = builtIn;
        }
        std::vector<std::uint8_t> writeKey(key);
        state.readKey.swap(key);
        state.writeKey.swap(writeKey);
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    state.position = 0;
    state.writePosition = 0;
    return rc::Ok;
}

// Reads exactly 72 bytes at `key`, which must not be null. The read key stays as it is, but when
// the position is shared, reading restarts at 0 as well.
OrnCode SetScrambleKey(OrnScrambleState& state, const std::uint8_t* key)
{
    try {
        std::vector<std::uint8_t> copy(key, key + kOrnScrambleKeySize);
        state.writeKey.swap(copy);
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    if (state.separateWritePosition != 0) {
        state.writePosition = 0;
    } else {
        state.position = 0;
    }
    return rc::Ok;
}

// Does not advance the position; that is up to the caller. Source and destination may be the same
// buffer, in which case the unkeyed path has nothing to do.
void XorBuffer(const OrnScrambleState& state, std::int64_t position, std::uint8_t* destination,
               const std::uint8_t* source, std::uint64_t length)
{
    if (state.keyed != 0 && !state.readKey.empty()) {
        OrnBufferXor(destination, source, length, state.readKey.data(), state.readKey.size(),
                     static_cast<std::uint64_t>(position));
    } else if (destination != source && length != 0) {
        std::memmove(destination, source, static_cast<std::size_t>(length));
    }
}

void OrnXorStream::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

OrnCode OrnXorStream::Read(void* buffer, std::uint64_t length, std::uint64_t* read)
{
    if (length == 0) {
        if (read != nullptr) {
            *read = 0;
        }
        return rc::Ok;
    }
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    std::uint64_t count = 0;
    // Without a count pointer, a successful inner read is taken as complete, and the whole length
    // is unscrambled below.
    const OrnCode code = m_inner->Read(buffer, length, read != nullptr ? &count : nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    if (read == nullptr) {
        count = length;
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    XorBuffer(m_state, static_cast<std::int64_t>(m_state.position), bytes, bytes, count);
    // Advances by the bytes really delivered, so short reads stay in step: after reads of 10 and
    // 20 bytes the position is 30. A failed read leaves it alone.
    m_state.position += count;
    if (read != nullptr) {
        *read = count;
    }
    return code;
}

OrnCode OrnXorStream::Write(const void* buffer, std::uint64_t length, std::uint64_t* written)
{
    if (length == 0) {
        if (written != nullptr) {
            *written = 0;
        }
        return rc::Ok;
    }
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    const auto* source = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t remaining = length;
    std::uint64_t total = 0;
    OrnCode code = rc::Ok;
    // The caller's data is const, so the scrambled bytes need a buffer of their own.
    std::uint8_t local[kChunk];
    while (remaining > 0) {
        const std::uint64_t chunk = remaining < kChunk ? remaining : kChunk;
        // A reference, so that the advance at the end of the round lands in the state and carries
        // over to the next call.
        std::uint64_t& keyPosition =
            m_state.separateWritePosition != 0 ? m_state.writePosition : m_state.position;
        if (m_state.keyed != 0 && !m_state.writeKey.empty()) {
            OrnBufferXor(local, source, chunk, m_state.writeKey.data(), m_state.writeKey.size(), keyPosition);
        } else {
            std::memcpy(local, source, static_cast<std::size_t>(chunk));
        }
        std::uint64_t count = 0;
        code = m_inner->Write(local, chunk, written != nullptr ? &count : nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        if (written == nullptr) {
            count = chunk;
        }
        if (count == 0) {
            // The inner stream takes nothing more; going round again would spin.
            return rc::CapacityExceeded;
        }
        // Only what the inner stream accepted is counted. If it takes 1000 of 4096 bytes, the next
        // round starts at source byte 1000 with the key position also 1000 further on, so the rest
        // is scrambled as if nothing had been cut.
        source += count;
        remaining -= count;
        keyPosition += count;
        total += count;
    }
    if (written != nullptr) {
        *written = total;
    }
    return code;
}
