// Users of the simulated machine are the Linux users. Their security
// identifiers are derived from the uid in one fixed way:
//   uid 0          -> "S-1-5-18" (LocalSystem: the service runs as root)
//   any other uid  -> "S-1-5-21-0-0-0-<uid>" (a local account, RID = uid)
// and their profile folders are "C:\Windows\System32\config\systemprofile"
// for LocalSystem and "C:\Users\<login name>" otherwise.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace machine {

class MachineUsers {
public:
    static std::string SidOfUid(uid_t uid);
    // False for a text that is not one of the two forms above.
    static bool UidOfSid(std::string_view sid, uid_t& uid);
    // The login name, or the uid as text when the user has no passwd entry.
    static std::string UserNameOfUid(uid_t uid);
    // False when no passwd entry has that name.
    static bool UidOfUserName(std::string_view name, uid_t& uid);
    static std::u16string ProfileFolderOfUid(uid_t uid);
};

} // namespace machine
