// Small helpers shared by the parts of the campaign engine: result codes of
// the framework that the engine tells apart, the keyword and view sets that
// the parser and the evaluator fill, typed number reads from JSON, number
// text conversions through the framework's string utilities, and the time
// conversions (100-ns units since 1601, UTC) with their log format.
//
// Stateless; any thread. Every reader of outside text or numbers answers a
// result code and never reads beyond its input.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQJsonValue.h"
#include "document/Utf16Order.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnTimeStruct.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace campaignrc {
constexpr OrnCode NotFound = orncode::ValueNotFound;
constexpr OrnCode NoSuchValue = orncode::NoSuchValue;
constexpr OrnCode NoSuchItem = orncode::NoSuchItem;
constexpr OrnCode EndOfEnumeration = orncode::EndOfEnumeration;
constexpr OrnCode DisplayDeferred = orncode::DisplayDeferred;
constexpr OrnCode DisplayRefused = orncode::DisplayRefused;
constexpr OrnCode NotInitialised = orncode::NotInitialised;
constexpr OrnCode TimerStopped = orncode::TimerStopped;
constexpr OrnCode DataPartlyRejected = orncode::DataPartlyRejected;

// The framework's two answers for a value or item it does not hold.
inline bool IsAbsence(OrnCode code)
{
    return code == NoSuchValue || code == NoSuchItem;
}
} // namespace campaignrc

// No time known.
constexpr std::uint64_t kCampaignNoTime = ~std::uint64_t{0};
constexpr std::uint64_t kCampaignUnitsPerMinute = 600000000;

// Ordered set of owned texts (CompareUtf16Ranges order). Insert answers
// 0x60010021 when the text was present (the stored text is replaced) and
// 0xE0010001 when memory runs out.
class KeywordSet {
public:
    [[nodiscard]] OrnCode Insert(std::u16string_view text);
    bool Contains(std::u16string_view text) const { return m_set.find(text) != m_set.end(); }
    std::size_t Size() const { return m_set.size(); }

private:
    std::set<std::u16string, docorder::Utf16Less> m_set;
};

// Ordered set of views into a document that outlives the set; the same
// answers as KeywordSet.
class StringViewSet {
public:
    using Set = std::set<std::u16string_view, docorder::Utf16Less>;
    [[nodiscard]] OrnCode Insert(std::u16string_view text);
    bool Contains(std::u16string_view text) const { return m_set.find(text) != m_set.end(); }
    void Clear() { m_set.clear(); }
    std::size_t Size() const { return m_set.size(); }
    Set::const_iterator begin() const { return m_set.begin(); }
    Set::const_iterator end() const { return m_set.end(); }
    [[nodiscard]] OrnCode AssignFrom(const StringViewSet& other);

private:
    Set m_set;
};

// The text units a value holds: its strings, numbers and member names.
// 0xE0010001 without memory.
[[nodiscard]] OrnCode JsonTextUnits(const CQJsonValue& value, std::size_t& units);

// A JSON number read from its text in base 10: 0xE0010094 when absent,
// 0xE0010045 for another type or a value out of range, the conversion's
// code for a text that is no integer (a fraction or an exponent).
[[nodiscard]] OrnCode JsonGetUInt32(const CQJsonRef& value, std::uint32_t& out);
[[nodiscard]] OrnCode JsonGetInt32(const CQJsonRef& value, std::int32_t& out);

// Text to integer by the framework's string utilities (radix 0 reads "0x"
// as hexadecimal and everything else, leading zeros included, as decimal;
// the whole text must be the number). width: 1, 4 or 8 bytes.
[[nodiscard]] OrnCode CampaignParseUnsigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                            std::uint64_t& out);
[[nodiscard]] OrnCode CampaignParseSigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                          std::int64_t& out);
[[nodiscard]] OrnCode CampaignFormatUnsigned(std::uint64_t value, std::uint32_t width, std::u16string& out);

// A double truncated toward zero into 64 bits: NaN, the infinities and
// every |x| >= 2^63 give 0xE0010045 instead of an undefined conversion.
[[nodiscard]] OrnCode TruncateToInt64(double value, std::int64_t& out);

// Calendar fields (UTC) to 100-ns units since 1601-01-01 and back;
// 0xE0010045 for fields out of range or years outside 1601 to 30827.
[[nodiscard]] OrnCode OrnConvertStructToOrnTime(const OrnTimeStruct& fields, std::uint64_t& out);
[[nodiscard]] OrnCode OrnConvertOrnTimeToStruct(std::uint64_t time, OrnTimeStruct& out);
// ISO 8601 date or date-time with zone into a time (UTC).
[[nodiscard]] OrnCode ParseCampaignDate(std::u16string_view text, std::uint64_t& out);
// "%04d-%02d-%02d %02d:%02d:%02d,%03d", or "BADFORMAT" for a time that
// does not convert to calendar fields and back.
std::u16string FormatTimeForLog(std::uint64_t time);
// "YYYY-MM-DDThh:mm:ssZ".
std::u16string FormatShowTime(const OrnTimeStruct& fields);

// An output string over a std::u16string, for framework reads.
class CampaignTextOutput final : public IOrnString {
public:
    explicit CampaignTextOutput(std::u16string& target) : m_target(&target) {}
    void DoNothing() override {}
    const char16_t* GetData() override { return m_target->c_str(); }
    std::uint64_t GetLength() override { return m_target->size(); }
    std::int32_t Assign(const char16_t* text, std::uint64_t n) override;

private:
    std::u16string* m_target;
};
