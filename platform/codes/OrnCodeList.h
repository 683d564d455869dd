// The one list of the system's result codes. Every layer's code table names
// its constants from here, so each number is written once in the tree. It
// needs only <cstdint>, so the platform layer may include it as well as base/
// and the subsystems above.
//
// Layout of Windows status values: bits 31-30 severity (0 success,
// 1 information, 2 warning, 3 error), bit 29 set in the system's own codes,
// bits 27-16 the facility, bits 15-0 the code. Negative means failure.
//
// A new code goes into ORN_CODE_LIST; a second name for a number that is
// already listed goes below it as an alias. The check at the end refuses a
// number listed twice.
#pragma once

#include <cstddef>
#include <cstdint>

using OrnCode = std::int32_t;

// Here rather than with the base layer's names so that platform/ tests codes
// the same way.
constexpr bool OrnFailed(OrnCode code) noexcept
{
    // Bit 31 is both the sign bit and the upper severity bit, so severities 2 and 3 are negative
    // and 0 and 1 are not. A warning therefore fails like an error: TimeOut, 0xA0010004, is
    // negative, while NotDeliveredToAll, 0x6001F647, is positive and passes.
    return code < 0;
}
// The exact complement of OrnFailed: for every code one of the two is true. Success here is wider
// than orncode::Ok, because information codes pass too. A caller that must tell a plain success
// from something like NotFound or ShortRead has to compare with the constant itself.
constexpr bool OrnSucceeded(OrnCode code) noexcept
{
    // Zero and all positive values pass. EndReached, 0x6001000E, is 1610678286 as a signed number
    // and passes; BadData, 0xE0010045, is -536805307 and does not. Codes with the same low bits
    // can fall on different sides: FileNotFound, 0xE001004C, fails and NotFound, 0x6001004C,
    // succeeds.
    return code >= 0;
}

// X(name, bits): one entry per number.
#define ORN_CODE_LIST(X)                                                                                     \
    /* Common codes, errors (facility 1). */                                                                 \
    X(OutOfMemory, 0xE0010001)                                                                               \
    X(BadArgument, 0xE0010002)                                                                               \
    X(TooManyWaitables, 0xE0010007)                                                                          \
    X(TooLargeFor32Bits, 0xE001000B)                                                                         \
    X(NoCurrentItem, 0xE001000E)                                                                             \
    X(NotHeldShared, 0xE0010010)                                                                             \
    X(MsiBadReference, 0xE0010015)                                                                           \
    X(AlreadyStarted, 0xE0010021)                                                                            \
    X(NotImplemented, 0xE001003C)                                                                            \
    X(ValueNotFound, 0xE001003D)                                                                             \
    X(NotConvertible, 0xE001003E)                                                                            \
    X(NoValidHandle, 0xE0010040)                                                                             \
    X(InPageError, 0xE0010042)                                                                               \
    X(BufferTooSmall, 0xE0010044)                                                                            \
    X(BadData, 0xE0010045)                                                                                   \
    X(NoTaskToReport, 0xE0010048)                                                                            \
    X(BadStateFlag, 0xE001004A)                                                                              \
    X(FileNotFound, 0xE001004C)                                                                              \
    X(AlreadyExists, 0xE001004F)                                                                             \
    X(SeekBeforeStart, 0xE0010051)                                                                           \
    X(IncompatibleBuffer, 0xE0010054)                                                                        \
    X(AlreadyOpened, 0xE0010055)                                                                             \
    X(WrongTargetKind, 0xE0010056)                                                                           \
    X(WrongState, 0xE0010058)                                                                                \
    X(CryptoFailed, 0xE001006D)                                                                              \
    X(SignatureInvalid, 0xE001006E)                                                                          \
    X(ModuleNotVerified, 0xE0010070)                                                                         \
    X(IoFailed, 0xE0010071)                                                                                  \
    X(WrongPassword, 0xE0010072)                                                                             \
    X(LimitExceeded, 0xE0010073)                                                                             \
    X(NotOpened, 0xE0010078)                                                                                 \
    X(FunctionMissing, 0xE001007F)                                                                           \
    X(DueTimeZero, 0xE0010088)                                                                               \
    X(TrailingData, 0xE0010090)                                                                              \
    X(TruncatedData, 0xE0010091)                                                                             \
    X(Absent, 0xE0010094)                                                                                    \
    X(CancelledAtShutdown, 0xE0010095)                                                                       \
    X(LinkChainTooLong, 0xE0010096)                                                                          \
    X(NetworkFailure, 0xE00100A9)                                                                            \
    X(CapacityExceeded, 0xE0010181)                                                                          \
    X(EndOfData, 0xE001018B)                                                                                 \
    /* Data storage. */                                                                                      \
    X(AlreadyApplied, 0xE001F623)                                                                            \
    X(RevisionGap, 0xE001F624)                                                                               \
    X(SetupFailed, 0xE001F632)                                                                               \
    /* Cloud link: HTTP statuses and the session. */                                                         \
    X(HttpBadRequest, 0xE001F626)                                                                            \
    X(NoCredentials, 0xE001F627)                                                                             \
    X(HttpNotFound, 0xE001F628)                                                                              \
    X(HttpRequestTimeOut, 0xE001F629)                                                                        \
    X(HttpConflict, 0xE001F62A)                                                                              \
    X(HttpServerError, 0xE001F62B)                                                                           \
    X(HttpNotImplemented, 0xE001F62C)                                                                        \
    X(HttpUnavailable, 0xE001F62D)                                                                           \
    X(HttpUnexpectedStatus, 0xE001F62E)                                                                      \
    X(HttpMethodNotAllowed, 0xE001F62F)                                                                      \
    X(DataPartlyRejected, 0xE001F630)                                                                        \
    X(HttpUnsupportedMediaType, 0xE001F631)                                                                  \
    X(HttpGone, 0xE001F634)                                                                                  \
    X(HttpPreconditionFailed, 0xE001F642)                                                                    \
    X(SessionClosing, 0xE001F643)                                                                            \
    /* Cloud link: the patch sink's answer that counts as success. */                                        \
    X(PatchNotApplied, 0xE0010127)                                                                           \
    /* Cloud link: the framework account service's log-in answers. */                                        \
    X(AccountLoginRefused, 0xE001F93C)                                                                       \
    X(AccountRefusedFirst, 0xE001F93D)                                                                       \
    X(AccountRefusedLast, 0xE001F93F)                                                                        \
    X(AccountRejectedFirst, 0xE001F970)                                                                      \
    X(AccountRejectedLast, 0xE001F973)                                                                       \
    X(AccountBlocked, 0xE001F97B)                                                                            \
    X(AccountLoginFailedFirst, 0xE001F97D)                                                                   \
    X(AccountLoginFailedLast, 0xE001F97E)                                                                    \
    /* Cloud link: network client failures that the stand-in never answers but */                            \
    /* the HTTP client still counts as a lost network. */                                                    \
    X(NetFailure0042, 0xE0060042)                                                                            \
    X(NetFailure004D, 0xE006004D)                                                                            \
    X(NetFailure0052, 0xE0060052)                                                                            \
    X(NetFailure0053, 0xE0060053)                                                                            \
    /* Messaging. */                                                                                         \
    X(HubNameNotRegistered, 0xE001F644)                                                                      \
    X(ExpectedOneReply, 0xE001F646)                                                                          \
    X(DispatcherStepFailed, 0xE001F948)                                                                      \
    X(ChannelClosed, 0xE001F955)                                                                             \
    /* Framework base module. */                                                                             \
    X(NoSuchValue, 0xE001F910)                                                                               \
    X(NoSuchItem, 0xE001F911)                                                                                \
    X(NoInstallTask, 0xE001F914)                                                                             \
    X(DisplayDeferred, 0xE001F984)                                                                           \
    X(DisplayRefused, 0xE001F985)                                                                            \
    /* Information (facility 1): not failures. */                                                            \
    X(AbandonedWait, 0x60010003)                                                                             \
    X(WaitableAddedTwice, 0x60010005)                                                                        \
    X(TooManyWaitablesAdded, 0x60010007)                                                                     \
    X(EndReached, 0x6001000E)                                                                                \
    X(AlreadyPresent, 0x60010021)                                                                            \
    X(NotFound, 0x6001004C)                                                                                  \
    X(SubscribedDuringDestruction, 0x60010054)                                                               \
    X(WaitIoCompletion, 0x60010083)                                                                          \
    X(RegistrationNotFound, 0x60010086)                                                                      \
    X(TrackerDrained, 0x6001008F)                                                                            \
    X(NameNotFound, 0x60010092)                                                                              \
    X(BomMismatch, 0x60010188)                                                                               \
    X(ShortRead, 0x6001018B)                                                                                 \
    X(NotDeliveredToAll, 0x6001F647)                                                                         \
    X(CallClosed, 0x6001F915)                                                                                \
    /* Warnings (facility 1): failures. */                                                                   \
    X(TimeOut, 0xA0010004)                                                                                   \
    X(WaitSetEmpty, 0xA0010008)                                                                              \
    X(TimerCancelled, 0xA0010087)                                                                            \
    X(TimerStopping, 0xA0010089)                                                                             \
    X(CallAborted, 0xA001F915)                                                                               \
    /* Signature engine: warning severity, still failures. */                                                \
    X(SigDigestFailed, 0xA0018FA3)                                                                           \
    X(SigNoAlgorithm, 0xA0018FA4)                                                                            \
    X(SigMismatch, 0xA0018FA6)                                                                               \
    X(SigBadStructure, 0xA0018FA7)                                                                           \
    X(SigBadLength, 0xA0018FA8)                                                                              \
    X(SigBadKey, 0xA0018FA9)                                                                                 \
    X(SigBadSignatureAlgorithm, 0xA0018FAA)                                                                  \
    X(SigNoSignature, 0xA0018FB6)                                                                            \
    X(SigUnsupportedType, 0xA0018FB8)                                                                        \
    X(OleBadFormat, 0xA0018FD3)                                                                              \
    X(SigTableLimit, 0xA0018FD8)                                                                             \
    X(OleSectorOverrun, 0xA0018FE0)                                                                          \
    X(SigScannerDone, 0xA0018FF0)                                                                            \
    /* Win32 errors in the system library's form (facility 7), from the message dispatcher. */               \
    X(Win32AccessDenied, 0xE0070005)                                                                         \
    X(Win32AlreadyRunning, 0xE0070420)                                                                       \
    X(Win32NotFound, 0xE0070490)                                                                             \
    X(Win32ConnectionRefused, 0xE00704C9)                                                                    \
    /* Network client component (facility 6). */                                                             \
    X(NetConnectFailed, 0xE0060023)                                                                          \
    X(NetResolveFailed, 0xE0060033)                                                                          \
    X(NetTimedOut, 0xE0060035)                                                                               \
    X(NetSendFailed, 0xE0060036)                                                                             \
    X(NetReceiveFailed, 0xE006003A)                                                                          \
    X(NetTlsFailed, 0xE006003B)                                                                              \
    X(NetCertificateInvalid, 0xE006003C)                                                                     \
    X(NetConnectionClosed, 0xE0060040)                                                                       \
    X(NetCancelled, 0xE0060064)                                                                              \
    X(NetUrlRefused, 0xE0060065)                                                                             \
    X(NetReplyTooLarge, 0xE0060066)                                                                          \
    X(NetTransferFailed, 0xE0060067)                                                                         \
    X(NetNoBodySource, 0xE0060068)

namespace orncode {

// Reads a code written in hexadecimal as it appears in documentation.
[[nodiscard]] constexpr OrnCode FromHex(std::uint32_t bits) noexcept
{
    // The cast keeps the 32 bits and only changes how they are read, so 0xE0010001, too large for
    // a positive OrnCode, becomes a negative one. The parameter is unsigned so that such literals
    // arrive unchanged. Being constexpr, the function can initialise the constants below and take
    // part in the check at compile time.
    return static_cast<OrnCode>(bits);
}

// Stands outside ORN_CODE_LIST, so it is not in kAll and AllDistinct does not compare it with the
// entries. It is the one code here without bit 29, and a list entry with the number 0 would pass
// the check unnoticed.
constexpr OrnCode Ok = 0;

// Turns one list entry into one constant: X(OutOfMemory, 0xE0010001) becomes constexpr OrnCode
// OutOfMemory = FromHex(0xE0010001). The semicolon belongs to the macro because the entries in the
// list follow each other without a separator.
#define ORN_CODE_CONSTANT(name, bits) constexpr OrnCode name = FromHex(bits);
// Expanded inside the namespace and after FromHex, which every constant calls. A name listed twice
// fails here as a redefinition; a number listed twice under two names gets through and is caught
// only by the assertion at the end. The helper macro is removed right after use, while
// ORN_CODE_LIST stays defined for whoever includes this header.
ORN_CODE_LIST(ORN_CODE_CONSTANT)
#undef ORN_CODE_CONSTANT

// Second names of listed numbers: the same entry as the meaning reads at the
// place that reports it.
constexpr OrnCode EndOfEnumeration = NoCurrentItem;
// The number is 0xE001004C, an error. Code that takes this as the normal end of a walk must
// compare with it before it asks OrnFailed, or the end looks like a failure.
constexpr OrnCode NoMoreChildren = FileNotFound;
// An alias is the same number, not a new code: once returned, 0xE0010054 no longer shows which of
// the two names was meant. A switch cannot have a case for both, since the labels would be equal.
constexpr OrnCode NotSupported = IncompatibleBuffer;
// Shares 0xE0010056. It is different from WrongState, 0xE0010058, and from NotOpened, 0xE0010078,
// so a test for one of those does not catch it.
constexpr OrnCode NotInitialised = WrongTargetKind;
// Equal to 0xE0010070, so a check for either name matches both. Changing the number in the list
// changes the alias with it, because the alias refers to the constant and does not repeat the
// digits.
constexpr OrnCode ModuleNotTrusted = ModuleNotVerified;
// Shares 0xE0010078 with an error that is not about timers. TimerStopping, 0xA0010089, and
// TimerCancelled, 0xA0010087, are separate numbers with warning severity; all three are negative,
// so OrnFailed does not tell them apart.
constexpr OrnCode TimerStopped = NotOpened;
// An HTTP status of 401 and a lack of credentials thus give one code, 0xE001F627, and a caller
// reacts to both in the same way. The number lies between HttpBadRequest, which ends in F626, and
// HttpNotFound, which ends in F628.
constexpr OrnCode HttpUnauthorized = NoCredentials;
// The number 0xA0018FF0 has warning severity, so it counts as failed although both names speak of
// an end. A loop that runs until this code must look for it before the general failure test.
constexpr OrnCode OleEndOfDirectory = SigScannerDone;
// Shares 0xE0010048. The aliases are defined from listed constants, so they have to stand after
// the expansion of the list, and they must not be added to it: the repeated number would stop the
// build.
constexpr OrnCode UnknownLoginState = NoTaskToReport;

// The second use of the same list keeps the name and drops the bits. The comma after each name
// separates the elements; the one left after the last name is allowed in an initialiser list.
#define ORN_CODE_ENTRY(name, bits) name,
// Holds the listed codes in list order, without Ok and without the aliases. The names refer to the
// constants defined above, so this line cannot move in front of them. As an inline variable it is
// one object in the whole program, however many source files include the header. A new list entry
// appears here by itself.
inline constexpr OrnCode kAll[] = {ORN_CODE_LIST(ORN_CODE_ENTRY)};
#undef ORN_CODE_ENTRY

// Compares each pair of entries once, which is n * (n - 1) / 2 comparisons for n entries, or 4950
// for 100. The work is done by the compiler for the assertion below, so the list needs no sorting
// and may stay grouped by subject.
constexpr bool AllDistinct() noexcept
{
    // Array size divided by element size, so the count follows the list and needs no upkeep when
    // an entry is added.
    constexpr std::size_t count = sizeof(kAll) / sizeof(kAll[0]);
    for (std::size_t i = 0; i < count; ++i) {
        // Starting one past i keeps an entry from being compared with itself, which would always
        // match, and avoids testing a pair twice. For the last i the loop has no rounds.
        for (std::size_t j = i + 1; j < count; ++j) {
            // Whole numbers are compared, severity included. CallClosed, 0x6001F915, and
            // CallAborted, 0xA001F915, share their lower 16 bits and still count as different, as
            // do ShortRead, 0x6001018B, and EndOfData, 0xE001018B. The conversion in FromHex maps
            // different bits to different codes, so a match here means the same digits in the
            // list.
            if (kAll[i] == kAll[j]) {
                return false;
            }
        }
    }
    // Reached only when no pair matched.
    return true;
}
// Evaluated in every source file that includes this header, so a duplicate stops the build and not
// a test run. The message does not name the entries involved; searching the list for the number
// just added finds the other one. Only equality is checked: an entry with the wrong severity or
// facility bits compiles, and its severity then decides whether OrnFailed treats it as a failure.
static_assert(AllDistinct(), "a result code number is listed twice: give the second name as an alias");

} // namespace orncode
