// The command line of qevctl.
#pragma once

#include "base/core/ResultCodes.h"
#include "messaging/HostMessageIds.h"

#include <cstdint>
#include <string>
#include <vector>

struct CtlCommand {
    enum class Kind { Send, Request, Listen, State };
    Kind kind = Kind::Send;
    // send / request: the id's entry and the payload fields.
    const QevHostMessageInfo* message = nullptr;
    std::vector<std::string> fields;
    // --to: the client id the message is addressed to; 0 (the default)
    // addresses every connection that serves the id.
    std::uint32_t target = 0;
    // listen: the client id to listen as.
    std::uint32_t address = 0;
    // state: 1 on, 0 off.
    std::uint32_t state = 1;
};

// Parses the arguments after the program name. A bad command line gives
// 0xE0010002 with the reason in `error`; so does an id that is not a message
// id, or one of the other kind (a notification given to "request").
[[nodiscard]] OrnCode ParseCtlCommandLine(const std::vector<std::string>& args, CtlCommand& out,
                                          std::string& error);

const char* CtlUsage();
