/*
 * Maps Linux uids to Windows-style security identifiers, login names and profile folders, and
 * back. The two SID methods work on text alone and mirror each other; the name methods ask the
 * passwd database afresh on each call. No state is kept between calls.
 */
#include "platform/machine/MachineUsers.h"

#include "platform/sys/OrnUtfCodec.h"

#include <charconv>
#include <pwd.h>
#include <vector>

namespace machine {
namespace {

constexpr std::string_view kLocalSystem = "S-1-5-18";
constexpr std::string_view kLocalPrefix = "S-1-5-21-0-0-0-";

} // namespace

std::string MachineUsers::SidOfUid(uid_t uid)
{
    if (uid == 0) {
        return std::string(kLocalSystem);
    }
    return std::string(kLocalPrefix) + std::to_string(uid);
}

bool MachineUsers::UidOfSid(std::string_view sid, uid_t& uid)
{
    if (sid == kLocalSystem) {
        uid = 0;
        return true;
    }
    // A bare prefix is refused too, so rid has at least one character and rid.front() below is
    // valid.
    if (sid.size() <= kLocalPrefix.size() || sid.substr(0, kLocalPrefix.size()) != kLocalPrefix) {
        return false;
    }
    const std::string_view rid = sid.substr(kLocalPrefix.size());
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(rid.data(), rid.data() + rid.size(), value);
    // Each uid has one accepted text: "-1000" gives 1000, but "-01000", "-1000x" and "-0" are
    // refused. 0xFFFFFFFF is excluded because (uid_t)-1 means "no user" in POSIX calls.
    if (ec != std::errc() || end != rid.data() + rid.size() || value == 0 || value > 0xFFFFFFFEul ||
        rid.front() == '0') {
        return false;
    }
    uid = static_cast<uid_t>(value);
    return true;
}

std::string MachineUsers::UserNameOfUid(uid_t uid)
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when there is no entry, so both are tested. The name
    // points into buf and must be copied before returning.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

bool MachineUsers::UidOfUserName(std::string_view name, uid_t& uid)
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    const std::string n(name);
    if (getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        uid = found->pw_uid;
        return true;
    }
    return false;
}

std::u16string MachineUsers::ProfileFolderOfUid(uid_t uid)
{
    if (uid == 0) {
        return u"C:\\Windows\\System32\\config\\systemprofile";
    }
    return u"C:\\Users\\" + orn::utf::Utf8ToUtf16(UserNameOfUid(uid));
}

} // namespace machine
