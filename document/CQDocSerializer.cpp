#include "document/CQDocSerializer.h"

#include "base/log/OrnLog.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/sync/OrnCriticalSection.h"
#include "document/DocLimits.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{70C8E87B-8258-419D-A0C4-55B472CF84DE}";

namespace {

constexpr std::uint32_t kMaxNodeType = 5;
// The smallest child entry: an empty key's count and a record without children.
constexpr std::uint64_t kMinChildBytes = 8 + 8 + 4 + 8;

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

const CQDataNode& Deref(const CQDataNode& node) { return node; }
const CQDocNode& Deref(const CQDocNodeRef& node) { return *node; }

// Gathers the record's bytes and hands them to the stream in large pieces:
// most nodes are a few dozen bytes, and one stream call per field would cost
// more than the bytes themselves.
class RecordWriter {
public:
    explicit RecordWriter(IOrnStream& stream) : m_stream(stream) {}

    OrnCode U64(std::uint64_t value) { return Little(value, 8); }
    OrnCode U32(std::uint32_t value) { return Little(value, 4); }

    OrnCode Key(const std::u16string& key)
    {
        OrnCode result = U64(key.size());
        if (OrnFailed(result)) {
            return result;
        }
        const std::size_t bytes = 2 * key.size();
        if constexpr (std::endian::native == std::endian::little) {
            // The units are already in the file's order: large keys go to the
            // stream as they are, small ones join the buffer.
            if (bytes > sizeof m_buffer - m_used) {
                result = Flush();
                if (OrnFailed(result)) {
                    return result;
                }
                if (bytes > sizeof m_buffer / 2) {
                    return m_stream.Write(key.data(), bytes, nullptr);
                }
            }
            std::memcpy(m_buffer + m_used, key.data(), bytes);
            m_used += bytes;
            return rc::Ok;
        }
        for (const char16_t unit : key) {
            result = Little(unit, 2);
            if (OrnFailed(result)) {
                return result;
            }
        }
        return rc::Ok;
    }

    OrnCode Flush()
    {
        if (m_used == 0) {
            return rc::Ok;
        }
        const OrnCode result = m_stream.Write(m_buffer, m_used, nullptr);
        m_used = 0;
        return result;
    }

private:
    OrnCode Little(std::uint64_t value, std::size_t size)
    {
        if (m_used + size > sizeof m_buffer) {
            const OrnCode result = Flush();
            if (OrnFailed(result)) {
                return result;
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            m_buffer[m_used++] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return rc::Ok;
    }

    IOrnStream& m_stream;
    std::size_t m_used = 0;
    std::uint8_t m_buffer[8192];
};

// The fixed part of a node's record, after the depth and type checks.
template <class Node>
OrnCode WriteHead(RecordWriter& out, const Node& node, std::size_t depth)
{
    if (!node.children.empty() && depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    OrnCode result = out.U64(node.revision);
    if (OrnFailed(result)) {
        return result;
    }
    if (node.type > kMaxNodeType) {
        return rc::BadData;
    }
    result = out.U32(node.type);
    if (OrnFailed(result)) {
        return result;
    }
    return out.U64(node.children.size());
}

// Writes a detached or a live tree, the pending levels on the heap so that
// the deepest tree fits a small stack. What was written before a failure
// may not have reached the stream.
template <class Node>
OrnCode WriteRecord(IOrnStream& stream, const Node& root)
{
    using Iterator = typename decltype(Node::children)::const_iterator;
    struct Level {
        Iterator next;
        Iterator end;
    };
    RecordWriter out(stream);
    OrnCode result = WriteHead(out, root, 0);
    if (OrnFailed(result)) {
        return result;
    }
    std::vector<Level> pending;
    try {
        if (!root.children.empty()) {
            pending.push_back({root.children.begin(), root.children.end()});
        }
        while (!pending.empty()) {
            Level& level = pending.back();
            if (level.next == level.end) {
                pending.pop_back();
                continue;
            }
            const auto& entry = *level.next++;
            result = out.Key(entry.first);
            if (OrnFailed(result)) {
                return result;
            }
            const Node& child = Deref(entry.second);
            result = WriteHead(out, child, pending.size());
            if (OrnFailed(result)) {
                return result;
            }
            if (!child.children.empty()) {
                pending.push_back({child.children.begin(), child.children.end()});
            }
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return out.Flush();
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
// once, without a detached copy in between. Nodes below `root` are linked to
// their parents and watched by no one. Each child is put under its key as
// soon as its fixed part is read (a repeated key's later node wins, the
// earlier one is freed); the levels still being read wait on the heap, so
// the deepest record fits a small stack. May throw std::bad_alloc.
OrnCode ReadLiveRecord(IOrnStream& stream, CQDocNode& root)
{
    struct Level {
        CQDocNode* node;
        std::uint64_t left;
    };
    std::uint64_t count = 0;
    OrnCode result = ReadRecordHead(stream, root.revision, root.type, count, 0);
    if (OrnFailed(result) || count == 0) {
        return result;
    }
    std::vector<Level> pending{{&root, count}};
    while (!pending.empty()) {
        Level& level = pending.back();
        if (level.left == 0) {
            pending.pop_back();
            continue;
        }
        --level.left;
        CQDocNode* parent = level.node;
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
        result = ReadRecordHead(stream, child->revision, child->type, count, pending.size());
        if (OrnFailed(result)) {
            return result;
        }
        child->name = key;
        child->parent = parent;
        CQDocNode* below = child.Get();
        parent->children.insert_or_assign(std::move(key), std::move(child));
        if (count != 0) {
            pending.push_back({below, count});
        }
    }
    return rc::Ok;
}

// Reads into a fresh node, as ReadLiveRecord does; the caller keeps it only
// on success. May throw std::bad_alloc.
OrnCode ReadRecord(IOrnStream& stream, CQDataNode& root)
{
    struct Level {
        CQDataNode* node;
        std::uint64_t left;
    };
    std::uint64_t count = 0;
    OrnCode result = ReadRecordHead(stream, root.revision, root.type, count, 0);
    if (OrnFailed(result) || count == 0) {
        return result;
    }
    std::vector<Level> pending{{&root, count}};
    while (!pending.empty()) {
        Level& level = pending.back();
        if (level.left == 0) {
            pending.pop_back();
            continue;
        }
        --level.left;
        CQDataNode* parent = level.node;
        std::u16string key;
        result = ReadKey(stream, key);
        if (OrnFailed(result)) {
            return result;
        }
        CQDataNode child;
        result = ReadRecordHead(stream, child.revision, child.type, count, pending.size());
        if (OrnFailed(result)) {
            return result;
        }
        CQDataNode& placed = parent->children.insert_or_assign(std::move(key), std::move(child)).first->second;
        if (count != 0) {
            pending.push_back({&placed, count});
        }
    }
    return rc::Ok;
}

OrnCode ReadWholeRecord(IOrnStream& stream, CQDataNode& out)
{
    CQDataNode fresh;
    OrnCode result = rc::Ok;
    try {
        result = ReadRecord(stream, fresh);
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
    if (!store.root) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    // Written straight from the live tree: the lock is held throughout, and
    // a detached copy would only cost an allocation per node.
    result = WriteRecord(stream, *store.root);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    result = WriteRecord(stream, store.secondRecord);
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
            result = ReadLiveRecord(stream, *staging);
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
    const OrnCode result = WriteRecord(stream, node);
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
