/*
 * Tests how the words of a control command line become a command, and how field texts become a
 * message payload. Refusals come from tables that pair an input with a fragment of the expected
 * error, so the wording around the fragment can change freely. Accepted command lines are parsed
 * one after another into the same command object. Payload records are made fresh for each case
 * from their type, filled from strings and, where that succeeds, described back as text.
 */
#include "host/CtlCommandLine.h"
#include "host/HostPayloadText.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(CtlCommandLine, RefusesBadCommandLines)
{
    // Numbers must be whole and in range. 4294967296 is one more than 32 bits hold and would wrap
    // to 0, the value that means no target; "12426x" is not cut down to its digits; 99999 is a
    // proper number but names no message. Send and request each refuse the other's kind of
    // message.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"--to"}, "unknown option or missing value"},
        {{"--to", "x100", "request", "12426"}, "--to needs a client id"},
        {{"--to", "4294967296", "request", "12426"}, "--to needs a client id"},
        {{"--verbose", "request", "12426"}, "unknown option"},
        {{"request"}, "needs a message id"},
        {{"request", "12426x"}, "needs a message id"},
        {{"request", "99999"}, "99999 is not a message id"},
        {{"request", "11301"}, "is a notification: use send"},
        {{"send", "12426"}, "is a request: use request"},
        {{"state"}, "on or off"},
        {{"state", "maybe"}, "on or off"},
        {{"state", "on", "off"}, "on or off"},
        {{"--to", "100", "state", "on"}, "--to applies to send and request only"},
        {{"listen"}, "listen takes one client id"},
        {{"listen", "0"}, "listen takes one client id"},
        {{"listen", "100", "200"}, "listen takes one client id"},
    };
    for (const auto& c : cases) {
        // Command and error are new for each case, so text left by an earlier refusal cannot
        // satisfy the search below.
        CtlCommand command;
        std::string error;
        EXPECT_EQ(ParseCtlCommandLine(c.args, command, error), rc::BadArgument) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CtlCommandLine, ReadsEachCommand)
{
    CtlCommand command;
    std::string error;
    ASSERT_EQ(ParseCtlCommandLine({"--to", "100", "request", "12421", "a", "b"}, command, error), rc::Ok);
    EXPECT_EQ(command.kind, CtlCommand::Kind::Request);
    EXPECT_EQ(command.message->id, 12421u);
    EXPECT_EQ(command.target, 100u);
    EXPECT_EQ(command.fields, (std::vector<std::string>{"a", "b"}));

    // Without --to the message goes to every connection that serves the id.
    ASSERT_EQ(ParseCtlCommandLine({"send", "11301"}, command, error), rc::Ok);
    EXPECT_EQ(command.kind, CtlCommand::Kind::Send);
    // The command object still held target 100 from the request above, so this also shows that a
    // parse does not keep the former target.
    EXPECT_EQ(command.target, 0u);

    ASSERT_EQ(ParseCtlCommandLine({"state", "off"}, command, error), rc::Ok);
    EXPECT_EQ(command.kind, CtlCommand::Kind::State);
    EXPECT_EQ(command.state, 0u);

    ASSERT_EQ(ParseCtlCommandLine({"listen", "200"}, command, error), rc::Ok);
    EXPECT_EQ(command.kind, CtlCommand::Kind::Listen);
    EXPECT_EQ(command.address, 200u);
}

TEST(CtlPayloadFields, RefusesFieldsThatDoNotFitTheRecord)
{
    // The less obvious inputs: "\xC3" is a UTF-8 lead byte with nothing after it, "0x" is a prefix
    // without digits, and "abc" has an odd number of hexadecimal digits, so its last byte is
    // incomplete.
    const struct {
        QevPayloadType type;
        std::vector<std::string> fields;
        const char* reason;
    } cases[] = {
        {QevPayloadType::Empty, {"x"}, "got 1 field"},
        {QevPayloadType::StringPair, {"only one"}, "got 1 field"},
        {QevPayloadType::String, {"\xC3"}, "not valid UTF-8"},
        {QevPayloadType::StringPairEnum, {"a", "b", "-1"}, "not a 32-bit number"},
        {QevPayloadType::U32String, {"4294967296", "t"}, "not a 32-bit number"},
        {QevPayloadType::U32String, {"0x", "t"}, "not a 32-bit number"},
        {QevPayloadType::Bool, {"yes"}, "not a flag"},
        {QevPayloadType::Blob, {"abc"}, "not hexadecimal bytes"},
        {QevPayloadType::StringBlob, {"t", "zz"}, "not hexadecimal bytes"},
    };
    for (const auto& c : cases) {
        // The record is created from the same type that Fill is told about; the two must agree, as
        // Fill receives them separately.
        std::unique_ptr<CQMsgPayload> record = CreateMsgPayload(c.type);
        std::string error;
        EXPECT_EQ(payloadtext::Fill(c.type, c.fields, *record, error), rc::BadArgument) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CtlPayloadFields, FieldsFillTheRecordAndDescribeShowsThem)
{
    // Input and output forms differ on purpose. "0x4" is read as hexadecimal and shown as 4,
    // "00fF" becomes two bytes shown in lower case, and a line feed is shown as \x0a, while valid
    // UTF-8 beyond ASCII passes through unescaped. An empty block still needs its one empty field,
    // but a list may have no fields at all.
    const struct {
        QevPayloadType type;
        std::vector<std::string> fields;
        const char* described;
    } cases[] = {
        {QevPayloadType::Empty, {}, "(empty)"},
        {QevPayloadType::StringResult, {"a\"b\\c\n"}, "text=\"a\\\"b\\\\c\\x0a\""},
        {QevPayloadType::ScopedValue, {"local", "name", "v"}, "scope=\"local\" name=\"name\" value=\"v\""},
        {QevPayloadType::StringPairU32x3,
         {"a", "b", "3", "0x4", "0"},
         "first=\"a\" second=\"b\" number1=3 number2=4 number3=0"},
        {QevPayloadType::StringTripleBool,
         {"a", "b", "c", "true"},
         "first=\"a\" second=\"b\" third=\"c\" flag=true"},
        {QevPayloadType::StringBlob, {"\xC3\xA9", "00fF"}, "text=\"\xC3\xA9\" block=00ff (2 bytes)"},
        {QevPayloadType::Blob, {""}, "block= (0 bytes)"},
        {QevPayloadType::StringList, {"x", "y"}, "list=[\"x\", \"y\"]"},
        {QevPayloadType::StringList, {}, "list=[]"},
        {QevPayloadType::BoolPair, {"0", "1"}, "first=false second=true"},
        {QevPayloadType::U32String, {"4294967295", ""}, "number=4294967295 text=\"\""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CQMsgPayload> record = CreateMsgPayload(c.type);
        std::string error;
        ASSERT_EQ(payloadtext::Fill(c.type, c.fields, *record, error), rc::Ok) << error;
        // The whole text is compared, so field names, their order and the separators are fixed by
        // these cases.
        EXPECT_EQ(payloadtext::Describe(c.type, *record), c.described);
    }
}

} // namespace
