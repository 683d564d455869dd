// What qevctl does on the host channel: sends one notification or request
// from a connection of its own and reports the outcome, every reply decoded.
#pragma once

#include "base/core/ResultCodes.h"
#include "host/CtlCommandLine.h"
#include "messaging/MsgPayload.h"
#include "platform/sys/Guid.h"

#include <functional>
#include <string>

using CtlPrinter = std::function<void(const std::string& line)>;

// Connects to the machine's broker the way the module does (the dispatcher
// through a component loader), sends the message of `command` with `payload` and prints the outcome: for
// a request the call's result and, per reply, the answering connection, its
// result code (0x%08X) and its payload decoded. Returns the send's result.
[[nodiscard]] OrnCode CtlSendMessage(const CtlCommand& command, CQMsgPayload& payload,
                                     const CtlPrinter& print);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string FormatConnectionId(const GUID& id);
// "0x%08X"
std::string FormatCode(std::uint32_t code);
