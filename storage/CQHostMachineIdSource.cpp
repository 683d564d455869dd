/*
 * Computes a derived machine id once and then serves it from memory. Initialize reads the file
 * into a stack buffer, checks its shape, decodes it to 16 key bytes, runs the HMAC and stores the
 * formatted digits in m_id. GetMachineId only copies m_id out, and m_ready is the gate between the
 * two, so a successful Initialize has to come first. The intermediate buffers are wiped on one
 * common exit path, whichever step failed.
 */
#include "storage/CQHostMachineIdSource.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 32 hex digits and an optional line feed; the file is never longer.
constexpr std::size_t kMaxFileBytes = 33;

// Gives -1 for a character that is no hex digit, which keeps bad input apart from the digit zero.
// Upper case is accepted on input, though the derived id is written in lower case.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads at most kMaxFileBytes + 1 bytes, so an overlong file shows itself.
OrnCode ReadSmallFile(const std::string& path, char* buffer, std::size_t& length)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? rc::FileNotFound : rc::IoFailed;
    }
    length = 0;
    OrnCode code = rc::Ok;
    while (length < kMaxFileBytes + 1) {
        const ssize_t n = ::read(fd, buffer + length, kMaxFileBytes + 1 - length);
        // A signal interrupted the read before it delivered anything; length is unchanged, so the
        // same read is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            code = rc::IoFailed;
            break;
        }
        if (n == 0) {
            break;
        }
        // A read may deliver fewer bytes than asked, so the loop goes on until end of file or a
        // full buffer. A 40-byte file stops at 34, a length that Initialize rejects.
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return code;
}

} // namespace

const std::array<std::uint8_t, 16>& CQHostMachineIdSource::ApplicationId()
{
    // 65861317-9736-4632-8fb5-8969a338a646
    static constexpr std::array<std::uint8_t, 16> kId{0x65, 0x86, 0x13, 0x17, 0x97, 0x36, 0x46, 0x32,
                                                       0x8f, 0xb5, 0x89, 0x69, 0xa3, 0x38, 0xa6, 0x46};
    return kId;
}

CQHostMachineIdSource::CQHostMachineIdSource(std::string machineIdFile) : m_file(std::move(machineIdFile)) {}

CQHostMachineIdSource::~CQHostMachineIdSource()
{
    // Unlike a plain memset just before the object ends, this wipe is not optimised away.
    OPENSSL_cleanse(m_id.data(), sizeof(m_id));
}

OrnCode CQHostMachineIdSource::Initialize()
{
    // Cleared first, so that a repeated call that fails does not leave the earlier id on offer.
    m_ready = false;
    char text[kMaxFileBytes + 1];
    std::size_t length = 0;
    OrnCode code = ReadSmallFile(m_file, text, length);
    std::uint8_t raw[16];
    if (OrnSucceeded(code)) {
        const bool shapeOk = length == 32 || (length == 33 && text[32] == '\n');
        // shapeOk is part of the loop condition because a short file leaves the end of text
        // unwritten.
        for (std::size_t i = 0; shapeOk && i < 16; ++i) {
            const int high = HexValue(text[2 * i]);
            const int low = HexValue(text[2 * i + 1]);
            if (high < 0 || low < 0) {
                code = rc::BadData;
                break;
            }
            // The first digit is the high half: '7' and 'f' give 0x7F.
            raw[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
        if (!shapeOk) {
            code = rc::BadData;
        }
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The success test comes first, so raw is used as the key only when all 16 bytes were decoded.
    if (OrnSucceeded(code) && HMAC(EVP_sha256(), raw, sizeof(raw), ApplicationId().data(), ApplicationId().size(),
                                   digest, &digestLength) == nullptr) {
        code = rc::CryptoFailed;
    }
    if (OrnSucceeded(code)) {
        // Version 4, variant 1: the derived id is a well-formed random UUID.
        digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x40);
        // Keeps the low six bits and sets the top two to 10, for example 0xC5 becomes 0x85.
        digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
        static constexpr char16_t kDigits[] = u"0123456789abcdef";
        for (std::size_t i = 0; i < 16; ++i) {
            m_id[2 * i] = kDigits[digest[i] >> 4];
            m_id[2 * i + 1] = kDigits[digest[i] & 0x0F];
        }
        m_ready = true;
    }
    // The raw id stays in no buffer of ours.
    OPENSSL_cleanse(text, sizeof(text));
    OPENSSL_cleanse(raw, sizeof(raw));
    OPENSSL_cleanse(digest, sizeof(digest));
    return code;
}

OrnCode CQHostMachineIdSource::GetMachineId(OrnWideString& out)
{
    if (!m_ready) {
        return rc::NotOpened;
    }
    // m_id holds exactly 32 characters and no terminator, so it is passed as a range.
    return out.AssignRange(m_id.data(), m_id.data() + m_id.size());
}
