// An enumerator over shared records: each record lives as long as any
// holder (enumerators, callers) keeps it.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

template <class T>
class OrnSharedPtrEnumerator : public IOrnInterface {
public:
    OrnSharedPtrEnumerator() = default;
    ~OrnSharedPtrEnumerator() override = default;
    OrnSharedPtrEnumerator(const OrnSharedPtrEnumerator&) = delete;
    OrnSharedPtrEnumerator& operator=(const OrnSharedPtrEnumerator&) = delete;

    // 0xE001000E at the end, else the record shared into `out`.
    [[nodiscard]] virtual OrnCode Current(std::shared_ptr<T>& out)
    {
        if (m_position >= m_records.size()) {
            return rc::NoCurrentItem;
        }
        out = m_records[m_position];
        return rc::Ok;
    }
    // One step unless at the end already; 0x6001000E when then at the end.
    [[nodiscard]] virtual OrnCode Next()
    {
        if (m_position < m_records.size()) {
            ++m_position;
        }
        return m_position >= m_records.size() ? rc::EndReached : rc::Ok;
    }
    // To the first record; 0x6001000E when there is none.
    [[nodiscard]] virtual OrnCode Reset()
    {
        m_position = 0;
        return m_records.empty() ? rc::EndReached : rc::Ok;
    }
    virtual std::uint64_t Count() { return m_records.size(); }

    // Releases every record.
    void Clear() noexcept
    {
        m_records.clear();
        m_position = 0;
    }
    [[nodiscard]] OrnCode Append(std::shared_ptr<T> record) noexcept
    {
        try {
            m_records.push_back(std::move(record));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        return rc::Ok;
    }
    [[nodiscard]] OrnCode ReserveRecords(std::size_t n) noexcept
    {
        try {
            m_records.reserve(n);
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        return rc::Ok;
    }
    // Records by index, for the code that fills them.
    std::shared_ptr<T>& At(std::size_t i) { return m_records[i]; }
    void EraseAt(std::size_t i) { m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i)); }

private:
    std::vector<std::shared_ptr<T>> m_records;
    std::size_t m_position = 0;
};
