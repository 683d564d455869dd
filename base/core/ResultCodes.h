// Result codes: 32-bit values in the layout of Windows status values.
// Bits 31-30 severity (0 success, 1 information, 2 warning, 3 error), bit 29
// set in the system's own codes, bits 27-16 the facility (1 for ours), bits
// 15-0 the code. Negative means failure: errors and warnings fail.
// The numbers come from the one list (platform/codes/OrnCodeList.h); the
// names here are the ones base/ and the subsystems use.
#pragma once

#include "platform/codes/OrnCodeList.h"

#include <cstdint>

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
[[nodiscard]] constexpr OrnCode OrnMakeCode(std::uint32_t severity, std::uint32_t facility,
                                            std::uint32_t value) noexcept
{
    return static_cast<OrnCode>(((severity & 3u) << 30) | (1u << 29) | ((facility & 0xFFFu) << 16) |
                                (value & 0xFFFFu));
}

// Reads a code written in hexadecimal as it appears in documentation.
[[nodiscard]] constexpr OrnCode OrnCodeFromHex(std::uint32_t bits) noexcept
{
    return static_cast<OrnCode>(bits);
}

namespace rc {
constexpr OrnCode Ok = orncode::Ok;

// Common codes.
constexpr OrnCode OutOfMemory = orncode::OutOfMemory;
constexpr OrnCode BadArgument = orncode::BadArgument;
constexpr OrnCode TooLargeFor32Bits = orncode::TooLargeFor32Bits;
constexpr OrnCode NoCurrentItem = orncode::NoCurrentItem;
constexpr OrnCode EndReached = orncode::EndReached;
constexpr OrnCode NotImplemented = orncode::NotImplemented;
constexpr OrnCode NoValidHandle = orncode::NoValidHandle;
constexpr OrnCode InPageError = orncode::InPageError;
constexpr OrnCode BufferTooSmall = orncode::BufferTooSmall;
constexpr OrnCode BadData = orncode::BadData;
constexpr OrnCode BadStateFlag = orncode::BadStateFlag;
constexpr OrnCode AlreadyExists = orncode::AlreadyExists;
constexpr OrnCode SeekBeforeStart = orncode::SeekBeforeStart;
constexpr OrnCode IncompatibleBuffer = orncode::IncompatibleBuffer;
constexpr OrnCode AlreadyOpened = orncode::AlreadyOpened;
constexpr OrnCode WrongTargetKind = orncode::WrongTargetKind;
constexpr OrnCode WrongState = orncode::WrongState;
constexpr OrnCode NotOpened = orncode::NotOpened;
constexpr OrnCode TrailingData = orncode::TrailingData;
constexpr OrnCode TruncatedData = orncode::TruncatedData;
constexpr OrnCode Absent = orncode::Absent;
constexpr OrnCode CancelledAtShutdown = orncode::CancelledAtShutdown;
constexpr OrnCode CapacityExceeded = orncode::CapacityExceeded;
constexpr OrnCode EndOfData = orncode::EndOfData;
constexpr OrnCode ShortRead = orncode::ShortRead;
constexpr OrnCode AlreadyPresent = orncode::AlreadyPresent;
constexpr OrnCode NotFound = orncode::NotFound;
constexpr OrnCode NameNotFound = orncode::NameNotFound;
constexpr OrnCode SubscribedDuringDestruction = orncode::SubscribedDuringDestruction;
constexpr OrnCode BomMismatch = orncode::BomMismatch;
constexpr OrnCode TimeOut = orncode::TimeOut;
constexpr OrnCode TimerStopping = orncode::TimerStopping;

// Wait sets.
constexpr OrnCode WaitableAddedTwice = orncode::WaitableAddedTwice;
constexpr OrnCode TooManyWaitablesAdded = orncode::TooManyWaitablesAdded;
constexpr OrnCode TooManyWaitables = orncode::TooManyWaitables;
constexpr OrnCode WaitSetEmpty = orncode::WaitSetEmpty;

// Locks, waits, event dispatcher and timers.
constexpr OrnCode AbandonedWait = orncode::AbandonedWait;
constexpr OrnCode WaitIoCompletion = orncode::WaitIoCompletion;
constexpr OrnCode RegistrationNotFound = orncode::RegistrationNotFound;
constexpr OrnCode TrackerDrained = orncode::TrackerDrained;
constexpr OrnCode TimerCancelled = orncode::TimerCancelled;
constexpr OrnCode NotHeldShared = orncode::NotHeldShared;
constexpr OrnCode DueTimeZero = orncode::DueTimeZero;

// Messaging.
constexpr OrnCode DispatcherStepFailed = orncode::DispatcherStepFailed;
constexpr OrnCode ChannelClosed = orncode::ChannelClosed;
constexpr OrnCode CallAborted = orncode::CallAborted;
constexpr OrnCode HubNameNotRegistered = orncode::HubNameNotRegistered;
constexpr OrnCode ExpectedOneReply = orncode::ExpectedOneReply;

// Cloud link.
constexpr OrnCode NetworkFailure = orncode::NetworkFailure;
constexpr OrnCode NoCredentials = orncode::NoCredentials;
constexpr OrnCode DataPartlyRejected = orncode::DataPartlyRejected;
constexpr OrnCode SessionClosing = orncode::SessionClosing;

// Framework components, keys and signed archives.
constexpr OrnCode FileNotFound = orncode::FileNotFound;
constexpr OrnCode CryptoFailed = orncode::CryptoFailed;
constexpr OrnCode SignatureInvalid = orncode::SignatureInvalid;
constexpr OrnCode ModuleNotVerified = orncode::ModuleNotVerified;
constexpr OrnCode IoFailed = orncode::IoFailed;
constexpr OrnCode WrongPassword = orncode::WrongPassword;
constexpr OrnCode LimitExceeded = orncode::LimitExceeded;
} // namespace rc
