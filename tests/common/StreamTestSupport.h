// Small streams for tests: a sequential wrapper that hides size and
// position, and a recorder that counts the calls made on a stream.
#pragma once

#include "base/streams/OrnStreamBase.h"
#include "base/strings/OrnWideString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline OrnWideString Wide(std::u16string_view text)
{
    OrnWideString s;
    EXPECT_EQ(s.AssignRange(text.data(), text.data() + text.size()), rc::Ok);
    return s;
}

inline std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}

// Passes reads and writes to an inner stream and offers nothing else, like
// the filter streams; optionally fails reads or writes after a number of
// calls.
class SequentialWrapper : public OrnSequentialStream {
public:
    explicit SequentialWrapper(IOrnStream& inner) : m_inner(inner) {}
    void Release(const OrnAllocatorRef&) override {}
    OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) override
    {
        ++reads;
        if (failReadsAfter >= 0 && reads > failReadsAfter) {
            return failCode;
        }
        if (maxChunk != 0 && length > maxChunk) {
            length = maxChunk;
        }
        return m_inner.Read(buffer, length, read);
    }
    OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override
    {
        ++writes;
        writeSizes.push_back(length);
        if (failWritesAfter >= 0 && writes > failWritesAfter) {
            return failCode;
        }
        if (maxChunk != 0 && length > maxChunk && written != nullptr) {
            length = maxChunk;
        }
        return m_inner.Write(buffer, length, written);
    }

    int reads = 0;
    int writes = 0;
    std::vector<std::uint64_t> writeSizes;
    int failReadsAfter = -1;
    int failWritesAfter = -1;
    OrnCode failCode = rc::WrongState;
    std::uint64_t maxChunk = 0; // limits what one call moves
    bool zeroReads = false;

private:
    IOrnStream& m_inner;
};

// A source that answers every read with success and no bytes.
class EmptySuccessStream : public OrnSequentialStream {
public:
    void Release(const OrnAllocatorRef&) override {}
    OrnCode Read(void*, std::uint64_t, std::uint64_t* read) override
    {
        ++reads;
        if (read != nullptr) {
            *read = 0;
        }
        return rc::Ok;
    }
    OrnCode Write(const void*, std::uint64_t, std::uint64_t*) override { return rc::Ok; }
    int reads = 0;
};
