// Records that the document layer writes when input is refused or an
// operation fails, and what they never carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/strings/StringBufferTraits.h"
#include "DocTestUtil.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQDocSerializer.h"
#include "document/CQQueryParser.h"
#include "tests/common/CapturingLogger.h"

using doctest::N;
using doctest::U8;

namespace {

using Record = CapturingLogger::Record;

// Matches the level exactly, not as a minimum, and keeps the order in which the records were
// captured, which callers rely on when they index the result.
std::vector<Record> AtLevel(CapturingLogger& logger, std::int32_t level)
{
    std::vector<Record> out;
    for (const Record& r : logger.Records()) {
        if (r.level == level) {
            out.push_back(r);
        }
    }
    return out;
}

// The result code a record carries, or 0 when it carries none.
OrnCode CodeOf(const Record& r)
{
    // The first result item wins; later ones in the same record are not looked at.
    for (const OrnLogArg& item : r.items) {
        if (item.type == kOrnLogArgResult) {
            return item.i32;
        }
    }
    return 0;
}

// Sizes come back in the order the record holds them, so a test can tell the length from the
// offset by position.
std::vector<std::uint64_t> SizesOf(const Record& r)
{
    std::vector<std::uint64_t> out;
    for (const OrnLogArg& item : r.items) {
        if (item.type == kOrnLogArgSize) {
            out.push_back(item.u64);
        }
    }
    return out;
}

} // namespace

// A text the reader refuses is logged once, with its length and the offset at
// which the reader stopped.
TEST(DocumentLogging, RefusedCommandTextLogsLengthAndOffset)
{
    struct Case {
        std::u16string text;
        OrnCode code;
        std::uint64_t offset;
    };
    // Offsets count UTF-16 units from 0. In the first text the key takes units 1 to 4, the value 6
    // to 8 and the space 9, so the stray x is at 10. In the second the repeated key takes units 10
    // to 13, and the reader stops right after it, at 14.
    const Case cases[] = {
        {u"{\"id\":\"q\" x}", rc::BadData, 10},
        {u"{\"id\":\"q\",\"id\":\"r\"}", rc::AlreadyExists, 14},
        {u"[1,,2]", rc::BadData, 3},
        {u"", rc::BadData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        CapturingLogger logger(kOrnLogLevelError);
        CQQueryParser parser(&logger);
        // One element is put in beforehand so that the size check below shows a refused text
        // neither clears the vector nor adds to it.
        std::vector<CQDataNode> commands(1);
        EXPECT_EQ(parser.ParseText(c.text, commands), c.code);
        EXPECT_EQ(commands.size(), 1u);
        const std::vector<Record> errors = AtLevel(logger, kOrnLogLevelError);
        // This must be an ASSERT: the checks below index errors[0], which does not exist when
        // nothing was logged.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(CodeOf(errors[0]), c.code);
        EXPECT_EQ(SizesOf(errors[0]), (std::vector<std::uint64_t>{c.text.size(), c.offset}));
        EXPECT_EQ(errors[0].fileId.size(), 38u); // a GUID in braces
    }
}

// Every left-out value is one record with 0xE001F630, and the call's result
// one more.
TEST(DocumentLogging, EachRejectedValueIsLoggedThenTheResult)
{
    struct Case {
        std::u16string text;
        std::size_t rejections;
    };
    // The third text has three entries: the object with an id is taken, while the string and the
    // true are left out. That makes two rejections and, with the closing record for the result,
    // three error records. The bare 5 makes one rejection and two records.
    const Case cases[] = {
        {u"{\"id\":\"q\",\"a\":\"1\"}", 0},
        {u"5", 1},
        {u"[{\"id\":\"a\"},\"s\",true]", 2},
        {u"{\"x\":\"y\"}", 1},
        {u"{\"id\":\"q\",\"n\":5,\"b\":null,\"l\":[\"k\",1]}", 3},
        {u"{\"id\":\"q\",\"z\":{\"id\":\"other\"}}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        CapturingLogger logger(kOrnLogLevelError);
        CQQueryParser parser(&logger);
        std::vector<CQDataNode> commands;
        const OrnCode result = parser.ParseText(c.text, commands);
        // One left-out value is enough to change the result of the whole call, even when other
        // values were taken.
        EXPECT_EQ(result, c.rejections == 0 ? rc::Ok : rc::DataPartlyRejected);
        const std::vector<Record> errors = AtLevel(logger, kOrnLogLevelError);
        ASSERT_EQ(errors.size(), c.rejections == 0 ? 0u : c.rejections + 1);
        for (const Record& r : errors) {
            EXPECT_EQ(CodeOf(r), rc::DataPartlyRejected);
        }
        if (!errors.empty()) {
            // The last record is the one for the call's result. Its length and offset are equal
            // because the text itself was well formed and was read to its end; for the text 5 both
            // are 1.
            EXPECT_EQ(SizesOf(errors.back()), (std::vector<std::uint64_t>{c.text.size(), c.text.size()}));
        }
    }
}

// Commands can carry tokens: at every level, no record of a refused or partly
// refused command holds any part of its text.
TEST(DocumentLogging, TokenOfRefusedCommandNeverReachesARecord)
{
    const std::u16string token = u"tok-7f3a9c2e51";
    // The token appears as a value, as a repeated member, as a key, as an id and in an
    // unterminated string, so texts refused for their syntax and texts with left-out values are
    // both covered.
    const std::u16string texts[] = {
        u"{\"id\":\"qev\",\"token\":\"" + token + u"\" trailing}",
        u"{\"id\":\"qev\",\"token\":\"" + token + u"\",\"token\":\"" + token + u"\"}",
        u"{\"id\":\"qev\",\"token\":\"" + token + u"\",\"n\":5}",
        u"[{\"token\":\"" + token + u"\"}]",
        u"[\"" + token + u"\",{\"id\":\"" + token + u"\",\"x\":false}]",
        u"{\"id\":\"qev\",\"" + token + u"\":{\"id\":\"" + token + u"x\"}}",
        u"\"" + token,
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(U8(text));
        CapturingLogger logger(0);
        CQQueryParser parser(&logger);
        std::vector<CQDataNode> commands;
        // A partly rejected command counts as failed here too: the third text is valid JSON and
        // fails only through its number.
        EXPECT_TRUE(OrnFailed(parser.ParseText(text, commands)));
        const std::vector<Record> records = logger.Records();
        // Without this the loops below would pass trivially when nothing had been logged.
        EXPECT_FALSE(records.empty());
        for (const Record& r : records) {
            for (const std::u16string& logged : r.texts) {
                // Searching for the prefix instead of the whole token also catches a record that
                // holds only the beginning of it.
                EXPECT_EQ(logged.find(u"tok-"), std::u16string::npos) << U8(logged);
            }
            for (const OrnLogArg& item : r.items) {
                // Narrow text arguments are searched separately from the wide ones in texts, since
                // a token converted to UTF-8 would not show up there.
                if (item.type == kOrnLogArgText8) {
                    EXPECT_EQ(std::string(item.text8).find("tok-"), std::string::npos);
                }
            }
        }
    }
}

TEST(DocumentLogging, CallTextsThatCannotBeSplitAreLogged)
{
    // None of these has a parenthesis pair that can be matched: the first never closes, the second
    // never opens, and in the last two the closing one stands inside an open quote or behind a
    // backslash.
    for (const std::u16string text : {u"f(a", u"f a)", u"f(\"a)", u"f(a\\)"}) {
        SCOPED_TRACE(U8(text));
        CapturingLogger logger(kOrnLogLevelError);
        CQQueryParser parser(&logger);
        WideStringVector parts;
        EXPECT_EQ(parser.ParseCall(doctest::Wide(text), parts), rc::BadArgument);
        const std::vector<Record> errors = AtLevel(logger, kOrnLogLevelError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(CodeOf(errors[0]), rc::BadArgument);
        // The record must not carry the refused call text, only the code.
        EXPECT_TRUE(errors[0].texts.empty());
    }
}

// Each serializer operation leaves a trace record and a failure an error
// record with its code.
TEST(DocumentLogging, SerializerFailuresAreLoggedWithTheirCode)
{
    // A record of revision 1 whose type field holds 6, and one cut short.
    const std::vector<std::uint8_t> badType = {1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> short_ = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A null bytes pointer selects the write case, and document is then ignored. Otherwise
    // document chooses between loading a whole store and loading a single record from the same
    // bytes.
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes; // null: a write case
        bool document;
        OrnCode code;
    };
    const Case cases[] = {
        {"record with type 6", &badType, false, rc::BadData},
        {"record cut short", &short_, false, rc::EndOfData},
        {"document with type 6", &badType, true, rc::BadData},
        {"document cut short", &short_, true, rc::EndOfData},
        {"writing type 6", nullptr, false, rc::BadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace record is part of what is checked, so the logger is made for the trace level
        // and not for errors only.
        CapturingLogger logger(kOrnLogLevelTrace);
        CQDocSerializer serializer(&logger);
        OrnCode result = rc::Ok;
        if (c.bytes == nullptr) {
            OrnMemoryStream stream;
            // The writer refuses the same type 6 that the reader refuses, so such a node fails
            // before it can become a record that would not load.
            result = serializer.SaveRecord(stream, N({}, 1, 6));
        } else if (c.document) {
            CQDocStore store;
            OrnMemoryStream stream(c.bytes->data(), c.bytes->size());
            result = serializer.Load(store, stream);
        } else {
            CQDataNode node;
            OrnMemoryStream stream(c.bytes->data(), c.bytes->size());
            result = serializer.LoadRecord(node, stream);
        }
        EXPECT_EQ(result, c.code);
        const std::vector<Record> records = logger.Records();
        // Exactly two records are expected, in this order: the trace of the operation, then the
        // error. A nested step that logged its own failure as well would break the count.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, kOrnLogLevelTrace);
        EXPECT_EQ(records[1].level, kOrnLogLevelError);
        EXPECT_EQ(CodeOf(records[1]), c.code);
    }
}

TEST(DocumentLogging, TreeWithoutJsonFormIsLoggedAndLeavesTheTextAlone)
{
    CapturingLogger logger(kOrnLogLevelError);
    CQDocJsonWriter writer(&logger);
    OrnWideString out = doctest::Wide(u"before");
    // The reference stands for the string out, so what the writer does through it can be checked
    // on out itself.
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(out);
    // An "id" child that holds the key id.
    EXPECT_EQ(writer.Write(ref, N({{u"id", N({{u"id", N()}})}})), rc::BadArgument);
    EXPECT_EQ(doctest::Std(out), u"before");
    const std::vector<Record> errors = AtLevel(logger, kOrnLogLevelError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(CodeOf(errors[0]), rc::BadArgument);

    // The same writer and reference are used again to show that the failure left both usable. A
    // node with a single leaf child is written as a plain JSON string, here "a", which replaces
    // the old text.
    EXPECT_EQ(writer.Write(ref, N({{u"a", N()}})), rc::Ok);
    EXPECT_EQ(doctest::Std(out), u"\"a\"");
    // The logger is shared by both calls, so the count of one is the earlier failure; the
    // successful write added no error.
    EXPECT_EQ(AtLevel(logger, kOrnLogLevelError).size(), 1u);
}
