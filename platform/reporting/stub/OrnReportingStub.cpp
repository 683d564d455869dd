// A stand-in for the usage-reporting library, built with the tests only. It
// exports exactly the five functions of OrnReportingLibrary.h and records
// each call as one line in the file named by QEV_TEST_REPORTING_LOG (when
// set). The machine id is QEV_TEST_REPORTING_MACHINE_ID when set, otherwise
// the id derived for this application from /etc/machine-id (the same
// derivation as the data storage's machine-id source), never the raw id.
// QEV_TEST_REPORTING_FAIL names calls that fail: "init", "destroy",
// "machineid" (comma-separated).
#include "platform/codes/OrnCodeList.h"
#include "platform/reporting/OrnReportingLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

// C linkage keeps the names unmangled and default visibility exports them, so a lookup by plain
// name finds them even in a build that hides symbols.
#define ORN_RL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kFailed = orncode::OutOfMemory;
constexpr std::int32_t kTooSmall = orncode::TooLargeFor32Bits;

// Makes text fit for a log line. Each UTF-16 unit outside ASCII becomes one question mark, so a
// character stored as a surrogate pair shows as two.
std::string Narrow(const char16_t* text)
{
    std::string out;
    if (text == nullptr) {
        return "(null)";
    }
    for (; *text != 0; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

void Record(const std::string& line)
{
    const char* log = std::getenv("QEV_TEST_REPORTING_LOG");
    if (log == nullptr || *log == 0) {
        return;
    }
    // The file is opened for each call and only appended to, so a test can read it between calls
    // and several loads of the library can share it.
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // The line and its newline go out in one write, so that lines from different writers are not
    // mixed. A logging error is ignored and does not change the result of the recorded call.
    const std::string text = line + "\n";
    const ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

bool Fails(const char* call)
{
    const char* fail = std::getenv("QEV_TEST_REPORTING_FAIL");
    if (fail == nullptr) {
        return false;
    }
    // Commas around both the list and the name make only whole entries match: "init" is found in
    // ",init,destroy,", but "in" is not. Spaces are not trimmed, so "init, destroy" does not name
    // destroy.
    const std::string list = std::string(",") + fail + ",";
    return list.find(std::string(",") + call + ",") != std::string::npos;
}

int Hex(char c)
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

// Derives an id with HMAC-SHA256, keyed by the raw machine id and run over the application id, so
// the raw id cannot be read back from the result. Returns false when the file is missing or
// malformed, or when the HMAC fails.
bool DerivedMachineId(std::string& out)
{
    static constexpr unsigned char kApplicationId[16] = {0x65, 0x86, 0x13, 0x17, 0x97, 0x36, 0x46, 0x32,
                                                         0x8f, 0xb5, 0x89, 0x69, 0xa3, 0x38, 0xa6, 0x46};
    FILE* f = std::fopen("/etc/machine-id", "re");
    if (f == nullptr) {
        return false;
    }
    // One byte more than 32 digits and a newline, so a longer file reads as 34 bytes and is
    // refused by the length check.
    char text[34] = {};
    const std::size_t length = std::fread(text, 1, sizeof(text), f);
    std::fclose(f);
    if (!(length == 32 || (length == 33 && text[32] == '\n'))) {
        return false;
    }
    unsigned char raw[16];
    for (int i = 0; i < 16; ++i) {
        const int high = Hex(text[2 * i]);
        const int low = Hex(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        raw[i] = static_cast<unsigned char>(high << 4 | low);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = HMAC(EVP_sha256(), raw, sizeof(raw), kApplicationId, sizeof(kApplicationId), digest,
                         &digestLength) != nullptr;
    // Wiped once the HMAC has used them and before its result is tested, so this happens on
    // success and failure alike. OPENSSL_cleanse is used because a compiler may drop a plain
    // memset of a buffer that is not read again.
    OPENSSL_cleanse(text, sizeof(text));
    OPENSSL_cleanse(raw, sizeof(raw));
    if (!ok) {
        return false;
    }
    // Sets the version 4 and variant bits of a UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte
    // 8 becomes 0xBF.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    out.clear();
    // Only the first 16 of the 32 digest bytes are used, which gives 32 lowercase digits without
    // dashes.
    for (int i = 0; i < 16; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    OPENSSL_cleanse(digest, sizeof(digest));
    return true;
}

} // namespace

ORN_RL_EXPORT std::int32_t OrnRLInitialization5(const char16_t* configPath, const char16_t* product,
                                                const char16_t* buildNumber, std::uint32_t a, std::uint32_t b,
                                                std::uint64_t c, std::uint16_t d, std::uint64_t e, std::uint64_t f,
                                                std::uint8_t flag)
{
    // The six numbers are joined without separators, so the usual zeros and a true flag end the
    // line in "|000000|1". The call is recorded before the failure check, so failing calls appear
    // in the log too.
    Record("init " + Narrow(configPath) + "|" + Narrow(product) + "|" + Narrow(buildNumber) + "|" +
           std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) + std::to_string(e) +
           std::to_string(f) + "|" + std::to_string(flag));
    return Fails("init") ? kFailed : 0;
}

ORN_RL_EXPORT std::int32_t OrnRLRegularReport5(const char16_t* text)
{
    Record("regular " + Narrow(text));
    return 0;
}

ORN_RL_EXPORT std::int32_t OrnRLEventReport5(std::int32_t eventId, const char16_t* text)
{
    Record("event " + std::to_string(eventId) + " " + Narrow(text));
    return 0;
}

ORN_RL_EXPORT std::int32_t OrnRLDestroy()
{
    Record("destroy");
    return Fails("destroy") ? kFailed : 0;
}

ORN_RL_EXPORT std::int32_t OrnRLGetMachineId2(char* buffer, std::uint32_t room, std::uint32_t* needed)
{
    Record("machineid " + std::to_string(room));
    std::string id;
    const char* fixed = std::getenv("QEV_TEST_REPORTING_MACHINE_ID");
    if (fixed != nullptr) {
        id = fixed;
    } else if (!DerivedMachineId(id)) {
        return kFailed;
    }
    // The length is stored before the failure and size checks. A caller can pass a null buffer,
    // get kTooSmall and read the length it needs, 32 for a derived id.
    if (needed != nullptr) {
        *needed = static_cast<std::uint32_t>(id.size());
    }
    if (Fails("machineid")) {
        return kFailed;
    }
    // room does not include the terminating zero: an id of 32 characters passes with room 32 and
    // takes 33 bytes of the buffer.
    if (buffer == nullptr || id.size() > room) {
        return kTooSmall;
    }
    std::memcpy(buffer, id.data(), id.size());
    buffer[id.size()] = 0;
    return 0;
}
