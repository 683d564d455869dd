/*
 * Turns the arguments of qevctl into a CtlCommand in one pass from left to right: options, then
 * the command word, then its arguments. Each refusal sets the error text and returns BadArgument
 * at once, so the command may be partly filled then and should be used only after Ok. Message ids
 * are looked up in the host message table, and payload fields are passed on as unparsed text.
 */
#include "host/CtlCommandLine.h"

#include "host/HostPayloadText.h"

namespace {

// Accepts decimal digits only, so "0x10" and "-1" are refused, and out is written only on success.
// Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing; "4294967296"
// passes the length test and is caught by the range test.
bool ParseU32(const std::string& text, std::uint32_t& out)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

const char* CtlUsage()
{
    return "usage: qevctl [--to <client id>] send <notification id> [fields...]\n"
           "       qevctl [--to <client id>] request <request id> [fields...]\n"
           "       qevctl listen <client id>\n"
           "       qevctl state on|off\n"
           "Fields follow the id's payload: texts as given, numbers in decimal or 0x-hex,\n"
           "flags as 1/0/true/false, byte blocks as hex digits. --to 0 (the default)\n"
           "addresses every connection that serves the id. QEV_MACHINE_ROOT selects the machine.\n";
}

OrnCode ParseCtlCommandLine(const std::vector<std::string>& args, CtlCommand& out, std::string& error)
{
    out = CtlCommand{};
    std::size_t i = 0;
    bool targetGiven = false;
    // Options count only before the command word, so a payload field that begins with two dashes
    // is left alone. A repeated --to keeps the last value, and --to as the last argument falls
    // into the error branch.
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--to" && i + 1 < args.size()) {
            if (!ParseU32(args[i + 1], out.target)) {
                error = "--to needs a client id (a 32-bit number): \"" + args[i + 1] + "\"";
                return rc::BadArgument;
            }
            targetGiven = true;
            i += 2;
        } else {
            error = "unknown option or missing value: " + args[i];
            return rc::BadArgument;
        }
    }
    if (i == args.size()) {
        error = "no command";
        return rc::BadArgument;
    }
    // From here i points at the first argument after the command word and rest counts what is
    // left. The branches test rest first, so args[i] is not read past the end.
    const std::string& command = args[i++];
    const std::size_t rest = args.size() - i;
    if (command == "state") {
        if (rest != 1 || (args[i] != "on" && args[i] != "off")) {
            error = "state takes one argument: on or off";
            return rc::BadArgument;
        }
        out.kind = CtlCommand::Kind::State;
        out.state = args[i] == "on" ? 1 : 0;
    } else if (command == "listen") {
        // 0 is refused because, as a target, it means every connection and so cannot name one
        // listener.
        if (rest != 1 || !ParseU32(args[i], out.address) || out.address == 0) {
            error = "listen takes one client id (a number above 0)";
            return rc::BadArgument;
        }
        out.kind = CtlCommand::Kind::Listen;
    } else if (command == "send" || command == "request") {
        const bool request = command == "request";
        std::uint32_t id = 0;
        if (rest == 0 || !ParseU32(args[i], id)) {
            error = command + " needs a message id (a number)";
            return rc::BadArgument;
        }
        out.message = FindHostMessageInfo(id);
        if (out.message == nullptr) {
            error = std::to_string(id) + " is not a message id";
            return rc::BadArgument;
        }
        // Both sides are reduced to "is a request" and must agree: "send 12203" is refused when
        // the table lists 12203 as a request.
        if ((out.message->kind == QevMessageKind::Request) != request) {
            error = std::to_string(id) +
                    (request ? " is a notification: use send" : " is a request: use request");
            return rc::BadArgument;
        }
        out.kind = request ? CtlCommand::Kind::Request : CtlCommand::Kind::Send;
        // i still points at the id, so the fields start one further on: for request 12203 abc, i
        // is 1 and the only field is abc.
        out.fields.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        return rc::Ok;
    } else {
        error = "unknown command: " + command;
        return rc::BadArgument;
    }
    // Send and request have already returned, so only state and listen get here. The separate flag
    // is needed because --to 0 leaves target at its default, yet is refused here too.
    if (targetGiven) {
        error = "--to applies to send and request only";
        return rc::BadArgument;
    }
    return rc::Ok;
}
