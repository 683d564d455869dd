// Times in signatures: the GeneralizedTime node of time-stamp tokens and the
// UTCTime of signingTime attributes. Owned by the parent node, one thread.
#pragma once

#include "codesign/der/CQDerNode.h"

// 100-ns units since 1601-01-01 UTC of a calendar time; 0xE0010002 when a
// field is out of its range (month 1-12, day inside the month, hour < 24,
// minute < 60, second < 61, years 1601 to 30827).
[[nodiscard]] OrnCode CalendarToOrnTime(int year, int month, int day, int hour, int minute, int second,
                                        std::uint64_t* out);

constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;

class CQDerTime : public CQDerNode {
public:
    CQDerTime(const CQDerHeader& h, IOrnStream* s, std::uint64_t o, CQDerNode* p) : CQDerNode(h, s, o, p)
    {
        kind = 5;
    }
    // Only GeneralizedTime (0x18).
    [[nodiscard]] OrnCode Validate() override;
    // YYYYMMDDhhmmss as UTC; what follows is not read. 0xA0018FA7 for fewer
    // than 15 content bytes, 0xE0010045 for a non-digit in the first 14.
    [[nodiscard]] virtual OrnCode ToTime(std::uint64_t* out);
};

// A UTCTime node (YYMMDDhhmmss then Z or +hhmm/-hhmm) as seconds since
// 1970: YY < 50 is 20YY, else 19YY. Every digit is checked: 0xE0010045 for
// a non-digit, a short text or a zone other than Z, + and -.
[[nodiscard]] OrnCode UtcTimeToTimeT(CQDerNode* node, std::int64_t* out);
