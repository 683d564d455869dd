// An install script delivered as a file: how the host's installer (or a
// test in another process) hands the framework's install runner the steps
// to replay when nobody set a script in the process. The file is
// "<machine root>/framework/ravoredurer/install-script.txt", read afresh
// each time a run starts without a script; a missing file means no script.
//
// One runner event per line, fields separated by blanks, '#' starts a
// comment line:
//   started <appId> <id>          heartbeat <appId> <id>
//   progress <appId> <id> <done> <total>
//   status <appId> <id> <code>    completed <appId> <id> <code>
//   phase <appId> <id> <n>        step <appId> <id> <n>
// Numbers are decimal (a leading '-' allowed) or 0x-hex 32-bit codes; a
// decimal number must fit 32 bits, signed or not (-2147483648 to
// 4294967295), and stays as written; a hex code is taken as the signed
// value of its 32-bit pattern.
// A reader of outside input: the file is opened without following links,
// must be a regular file of at most kMaxBytes, at most kMaxSteps lines of
// valid UTF-8 with names of at most kMaxNameBytes; any fault rejects the
// whole script with 0xE0010045 (0xE0010073 when too large). Plain
// functions; any thread.
#pragma once

#include "platform/framework/base/OrnBaseInstallState.h"

#include <string>
#include <string_view>
#include <vector>

class OrnBaseInstallScriptFile {
public:
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxSteps = 1024;
    static constexpr std::size_t kMaxNameBytes = 256;
    static constexpr const char* kFileName = "install-script.txt";

    // The file of a machine root: 0xE001F910 when there is none.
    [[nodiscard]] static FwCode Read(const std::string& machineRoot, std::vector<OrnBaseInstallStep>& steps);
    [[nodiscard]] static FwCode Parse(std::string_view text, std::vector<OrnBaseInstallStep>& steps);
};
