// Result codes: 32-bit values in the layout of Windows status values.
// Bits 31-30 severity (0 success, 1 information, 2 warning, 3 error), bit 29
// set in the system's own codes, bits 27-16 the facility (1 for ours), bits
// 15-0 the code. Negative means failure: errors and warnings fail.
#pragma once

#include <cstdint>

using OrnCode = std::int32_t;

constexpr bool OrnFailed(OrnCode code) noexcept { return code < 0; }
constexpr bool OrnSucceeded(OrnCode code) noexcept { return code >= 0; }

// Severity of a result code, 0 to 3.
constexpr std::uint32_t OrnCodeSeverity(OrnCode code) noexcept
{
    return static_cast<std::uint32_t>(code) >> 30;
}
constexpr std::uint32_t OrnCodeFacility(OrnCode code) noexcept
{
    return (static_cast<std::uint32_t>(code) >> 16) & 0xFFFu;
}
constexpr std::uint32_t OrnCodeValue(OrnCode code) noexcept
{
    return static_cast<std::uint32_t>(code) & 0xFFFFu;
}

// Builds one of the system's own codes (customer bit set) from its parts.
constexpr OrnCode OrnMakeCode(std::uint32_t severity, std::uint32_t facility, std::uint32_t value) noexcept
{
    return static_cast<OrnCode>(((severity & 3u) << 30) | (1u << 29) | ((facility & 0xFFFu) << 16) |
                                (value & 0xFFFFu));
}

// Reads a code written in hexadecimal as it appears in documentation.
constexpr OrnCode OrnCodeFromHex(std::uint32_t bits) noexcept { return static_cast<OrnCode>(bits); }

namespace rc {
constexpr OrnCode Ok = 0;

// Common codes.
constexpr OrnCode OutOfMemory = OrnCodeFromHex(0xE0010001);
constexpr OrnCode BadArgument = OrnCodeFromHex(0xE0010002);
constexpr OrnCode TooLargeFor32Bits = OrnCodeFromHex(0xE001000B);
constexpr OrnCode NoCurrentItem = OrnCodeFromHex(0xE001000E);
constexpr OrnCode EndReached = OrnCodeFromHex(0x6001000E);
constexpr OrnCode NotImplemented = OrnCodeFromHex(0xE001003C);
constexpr OrnCode NoValidHandle = OrnCodeFromHex(0xE0010040);
constexpr OrnCode InPageError = OrnCodeFromHex(0xE0010042);
constexpr OrnCode BufferTooSmall = OrnCodeFromHex(0xE0010044);
constexpr OrnCode BadData = OrnCodeFromHex(0xE0010045);
constexpr OrnCode BadStateFlag = OrnCodeFromHex(0xE001004A);
constexpr OrnCode AlreadyExists = OrnCodeFromHex(0xE001004F);
constexpr OrnCode SeekBeforeStart = OrnCodeFromHex(0xE0010051);
constexpr OrnCode IncompatibleBuffer = OrnCodeFromHex(0xE0010054);
constexpr OrnCode AlreadyOpened = OrnCodeFromHex(0xE0010055);
constexpr OrnCode WrongTargetKind = OrnCodeFromHex(0xE0010056);
constexpr OrnCode WrongState = OrnCodeFromHex(0xE0010058);
constexpr OrnCode NotOpened = OrnCodeFromHex(0xE0010078);
constexpr OrnCode TrailingData = OrnCodeFromHex(0xE0010090);
constexpr OrnCode TruncatedData = OrnCodeFromHex(0xE0010091);
constexpr OrnCode Absent = OrnCodeFromHex(0xE0010094);
constexpr OrnCode CancelledAtShutdown = OrnCodeFromHex(0xE0010095);
constexpr OrnCode CapacityExceeded = OrnCodeFromHex(0xE0010181);
constexpr OrnCode EndOfData = OrnCodeFromHex(0xE001018B);
constexpr OrnCode ShortRead = OrnCodeFromHex(0x6001018B);
constexpr OrnCode AlreadyPresent = OrnCodeFromHex(0x60010021);
constexpr OrnCode NotFound = OrnCodeFromHex(0x6001004C);
constexpr OrnCode NameNotFound = OrnCodeFromHex(0x60010092);
constexpr OrnCode SubscribedDuringDestruction = OrnCodeFromHex(0x60010054);
constexpr OrnCode BomMismatch = OrnCodeFromHex(0x60010188);
constexpr OrnCode TimeOut = OrnCodeFromHex(0xA0010004);
constexpr OrnCode TimerStopping = OrnCodeFromHex(0xA0010089);

// Wait sets.
constexpr OrnCode WaitableAddedTwice = OrnCodeFromHex(0x60010005);
constexpr OrnCode TooManyWaitablesAdded = OrnCodeFromHex(0x60010007);
constexpr OrnCode TooManyWaitables = OrnCodeFromHex(0xE0010007);
constexpr OrnCode WaitSetEmpty = OrnCodeFromHex(0xA0010008);

// Locks, waits, event dispatcher and timers.
constexpr OrnCode AbandonedWait = OrnCodeFromHex(0x60010003);
constexpr OrnCode WaitIoCompletion = OrnCodeFromHex(0x60010083);
constexpr OrnCode RegistrationNotFound = OrnCodeFromHex(0x60010086);
constexpr OrnCode TrackerDrained = OrnCodeFromHex(0x6001008F);
constexpr OrnCode TimerCancelled = OrnCodeFromHex(0xA0010087);
constexpr OrnCode NotHeldShared = OrnCodeFromHex(0xE0010010);
constexpr OrnCode DueTimeZero = OrnCodeFromHex(0xE0010088);

// Messaging.
constexpr OrnCode DispatcherStepFailed = OrnCodeFromHex(0xE001F948);
constexpr OrnCode ChannelClosed = OrnCodeFromHex(0xE001F955);
constexpr OrnCode CallAborted = OrnCodeFromHex(0xA001F915);
constexpr OrnCode HubNameNotRegistered = OrnCodeFromHex(0xE001F644);
constexpr OrnCode ExpectedOneReply = OrnCodeFromHex(0xE001F646);

// Cloud link.
constexpr OrnCode NetworkFailure = OrnCodeFromHex(0xE00100A9);
constexpr OrnCode NoCredentials = OrnCodeFromHex(0xE001F627);
constexpr OrnCode DataPartlyRejected = OrnCodeFromHex(0xE001F630);
constexpr OrnCode SessionClosing = OrnCodeFromHex(0xE001F643);

// Framework components, keys and signed archives.
constexpr OrnCode FileNotFound = OrnCodeFromHex(0xE001004C);
constexpr OrnCode CryptoFailed = OrnCodeFromHex(0xE001006D);
constexpr OrnCode SignatureInvalid = OrnCodeFromHex(0xE001006E);
constexpr OrnCode ModuleNotVerified = OrnCodeFromHex(0xE0010070);
constexpr OrnCode IoFailed = OrnCodeFromHex(0xE0010071);
constexpr OrnCode WrongPassword = OrnCodeFromHex(0xE0010072);
constexpr OrnCode LimitExceeded = OrnCodeFromHex(0xE0010073);
} // namespace rc
