#include "document/CQDocSerializer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "base/sync/OrnCriticalSection.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/streams/WideStringStream.h"
#include "document/DocLimits.h"

static constexpr char16_t kOrnLogFileId[] = u"{70C8E87B-8258-419D-A0C4-55B472CF84DE}";

namespace {

constexpr std::uint32_t kMaxNodeType = 5;
// The smallest child entry: an empty key's count and a record without children.
constexpr std::uint64_t kMinChildBytes = 8 + 8 + 4 + 8;

OrnCode WriteU64(IOrnStream& stream, std::uint64_t value)
{
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return stream.Write(bytes, sizeof bytes, nullptr);
}

OrnCode WriteU32(IOrnStream& stream, std::uint32_t value)
{
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return stream.Write(bytes, sizeof bytes, nullptr);
}

template <class T>
OrnCode ReadLittleEndian(IOrnStream& stream, T& value)
{
    std::uint8_t bytes[sizeof(T)];
    const OrnCode result = stream.Read(bytes, sizeof bytes, nullptr);
    if (OrnFailed(result)) {
        return result;
    }
    // A short read with information is no full value.
    if (result != rc::Ok) {
        return rc::EndOfData;
    }
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out |= static_cast<T>(bytes[i]) << (8 * i);
    }
    value = out;
    return rc::Ok;
}

OrnCode WriteRecord(IOrnStream& stream, const CQDataNode& node, std::size_t depth)
{
    if (!node.children.empty() && depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    OrnCode result = WriteU64(stream, node.revision);
    if (OrnFailed(result)) {
        return result;
    }
    if (node.type > kMaxNodeType) {
        return rc::BadData;
    }
    result = WriteU32(stream, node.type);
    if (OrnFailed(result)) {
        return result;
    }
    result = WriteU64(stream, node.children.size());
    if (OrnFailed(result)) {
        return result;
    }
    for (const auto& child : node.children) {
        result = WriteWideStringToStream(stream, child.first);
        if (OrnFailed(result)) {
            return result;
        }
        result = WriteRecord(stream, child.second, depth + 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    return rc::Ok;
}

// Units of a key read at a time from a stream that cannot tell its size, so
// a damaged count fails at the end of the data instead of allocating it.
constexpr std::uint64_t kKeyStepUnits = 1u << 16;

// Reads a counted wide string (u64 unit count, then UTF-16LE units) straight
// into the key: one allocation, no staging copies. Every count is checked
// against the bytes that remain; a short read is the end of the data.
OrnCode ReadKey(IOrnStream& stream, std::u16string& key)
{
    std::uint64_t count = 0;
    OrnCode result = ReadLittleEndian(stream, count);
    if (OrnFailed(result)) {
        return result;
    }
    if (count > UINT64_MAX / 2) {
        return rc::EndOfData;
    }
    std::uint64_t remaining = 0;
    const bool known = OrnRemainingBytes(stream, &remaining);
    if (known && count * 2 > remaining) {
        return rc::EndOfData;
    }
    key.clear();
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t step = known ? count - done : std::min(count - done, kKeyStepUnits);
        key.resize(static_cast<std::size_t>(done + step));
        result = stream.Read(reinterpret_cast<std::uint8_t*>(key.data() + done), step * 2, nullptr);
        if (OrnFailed(result)) {
            return result;
        }
        if (result != rc::Ok) {
            return rc::EndOfData;
        }
        done += step;
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (char16_t& unit : key) {
            unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
        }
    }
    return rc::Ok;
}

// Reads the fixed part of a record: revision, type and child count, checked
// against the depth limit and the bytes that remain.
OrnCode ReadRecordHead(IOrnStream& stream, std::uint64_t& revision, std::uint32_t& type, std::uint64_t& count,
                       std::size_t depth)
{
    OrnCode result = ReadLittleEndian(stream, revision);
    if (OrnFailed(result)) {
        return result;
    }
    result = ReadLittleEndian(stream, type);
    if (OrnFailed(result)) {
        return result;
    }
    if (type > kMaxNodeType) {
        return rc::BadData;
    }
    result = ReadLittleEndian(stream, count);
    if (OrnFailed(result)) {
        return result;
    }
    if (count == 0) {
        return rc::Ok;
    }
    if (depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    std::uint64_t remaining = 0;
    if (OrnRemainingBytes(stream, &remaining) && count > remaining / kMinChildBytes) {
        return rc::EndOfData;
    }
    return rc::Ok;
}

// Reads a record straight into a detached live node: the document is built
// once, without a detached copy in between. Nodes below `node` are linked to
// their parents and watched by no one. May throw std::bad_alloc.
OrnCode ReadLiveRecord(IOrnStream& stream, CQDocNode& node, std::size_t depth)
{
    std::uint64_t count = 0;
    OrnCode result = ReadRecordHead(stream, node.revision, node.type, count, depth);
    if (OrnFailed(result)) {
        return result;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::u16string key;
        result = ReadKey(stream, key);
        if (OrnFailed(result)) {
            return result;
        }
        CQDocNodeRef child;
        result = CQDocNode::Create(child);
        if (OrnFailed(result)) {
            return result;
        }
        result = ReadLiveRecord(stream, *child, depth + 1);
        if (OrnFailed(result)) {
            return result;
        }
        child->name = key;
        child->parent = &node;
        // A repeated key's later node wins; the earlier one is freed.
        node.children.insert_or_assign(std::move(key), std::move(child));
    }
    return rc::Ok;
}

// Reads into a fresh node; the caller keeps it only on success.
OrnCode ReadRecord(IOrnStream& stream, CQDataNode& node, std::size_t depth)
{
    std::uint64_t count = 0;
    OrnCode result = ReadRecordHead(stream, node.revision, node.type, count, depth);
    if (OrnFailed(result)) {
        return result;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::u16string key;
        result = ReadKey(stream, key);
        if (OrnFailed(result)) {
            return result;
        }
        CQDataNode child;
        result = ReadRecord(stream, child, depth + 1);
        if (OrnFailed(result)) {
            return result;
        }
        try {
            node.children.insert_or_assign(std::move(key), std::move(child));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    return rc::Ok;
}

OrnCode ReadWholeRecord(IOrnStream& stream, CQDataNode& out)
{
    CQDataNode fresh;
    OrnCode result = rc::Ok;
    try {
        result = ReadRecord(stream, fresh, 0);
    } catch (const std::bad_alloc&) {
        result = rc::OutOfMemory;
    }
    if (OrnSucceeded(result)) {
        std::swap(out, fresh);
    }
    return result;
}

} // namespace

CQDocSerializer::CQDocSerializer(OrnLogger* logger) : m_logger(logger) {}

OrnCode CQDocSerializer::Save(IOrnStream& stream, CQDocStore& store)
{
    ORN_LOG_TRACE(m_logger);
    OrnCriticalSectionLock lock;
    OrnCode result = lock.Acquire(store.criticalSection);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    CQDataNode snapshot;
    result = CQDocNode::ToDataNode(snapshot, store.root);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    result = WriteRecord(stream, snapshot, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    result = WriteRecord(stream, store.secondRecord, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQDocSerializer::Load(CQDocStore& store, IOrnStream& stream)
{
    ORN_LOG_TRACE(m_logger);
    OrnCriticalSectionLock lock;
    OrnCode result = lock.Acquire(store.criticalSection);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    CQDocNodeRef staging;
    result = CQDocNode::Create(staging);
    if (OrnSucceeded(result)) {
        try {
            result = ReadLiveRecord(stream, *staging, 0);
        } catch (const std::bad_alloc&) {
            result = rc::OutOfMemory;
        }
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    bool replaced = false;
    const OrnCode applied = CQDocNode::AdoptChildren(store.root, staging, &replaced);
    if (OrnFailed(applied)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{applied});
    }
    if (!replaced) {
        return applied;
    }
    // The root stays as loaded even when the second record fails: the
    // caller learns of the failure from the code and decides what to keep.
    result = ReadWholeRecord(stream, store.secondRecord);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    return applied;
}

OrnCode CQDocSerializer::SaveRecord(IOrnStream& stream, const CQDataNode& node)
{
    ORN_LOG_TRACE(m_logger);
    const OrnCode result = WriteRecord(stream, node, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQDocSerializer::LoadRecord(CQDataNode& node, IOrnStream& stream)
{
    ORN_LOG_TRACE(m_logger);
    const OrnCode result = ReadWholeRecord(stream, node);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}
