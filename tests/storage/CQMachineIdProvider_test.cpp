/*
 * Checks how a machine id is derived from an id file and how a provider hands it out. The source
 * reads the file in Initialize and gives an id after that; the expected value is computed in
 * Python with HMAC-SHA256, so it does not depend on the code under test. A further test puts a
 * factory with scripted failures behind the provider and looks at the returned code, the log and
 * the number of sources made and deleted. The test on the real host's id is skipped where
 * /etc/machine-id is absent.
 */
#include "base/log/OrnLog.h"
#include "storage/CQHostMachineIdSource.h"
#include "storage/CQMachineIdProvider.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Cuts a UTF-16 unit down to one char, which is enough for the ASCII ids and words used here.
std::string Narrow(const OrnWideString& text)
{
    return std::string(text.Data(), text.Data() + text.Length());
}

// Runs a command and gives its standard output without the final line feed.
std::string Output(const std::string& command)
{
    std::string text;
    // If popen fails the text stays empty, the same as for a command that prints nothing; callers
    // have to treat empty as no answer.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string AppIdHex()
{
    std::string hex;
    char byte[3];
    for (std::uint8_t b : CQHostMachineIdSource::ApplicationId()) {
        std::snprintf(byte, sizeof(byte), "%02x", b);
        hex += byte;
    }
    return hex;
}

// The expected id, by Python's hmac over the file's 32 hex digits.
std::string PythonId(const std::string& machineIdHex)
{
    // The file's id is the key and the application id the message; the first 16 of the 32 digest
    // bytes are kept. Byte 6 gets the high digit 4 (0xab becomes 0x4b) and byte 8 the top bits 10
    // (0xff becomes 0xbf), which are the version and variant bits of a random UUID.
    return Output(PythonCommand() + " -c \"import hmac,hashlib;d=bytearray(hmac.new(bytes.fromhex('" +
                  machineIdHex + "'),bytes.fromhex('" + AppIdHex() +
                  "'),hashlib.sha256).digest()[:16]);d[6]=d[6]&15|64;d[8]=d[8]&63|128;print(d.hex())\"");
}

class MachineIdTest : public ::testing::Test {
protected:
    std::string WriteIdFile(const std::string& bytes)
    {
        const std::string path = m_dir.Path() + "/machine-id";
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    TempDir m_dir;
};

TEST_F(MachineIdTest, DerivedIdMatchesAnIndependentHmacAndHidesTheRawId)
{
    const std::string raw = "3f1c0a9be2d84c7f9a6b5e4d3c2b1a09";
    const std::string expected = PythonId(raw);
    // Ends the test if Python gave no answer, before an empty text is compared with an id.
    ASSERT_EQ(expected.size(), 32u);
    std::string upper = raw;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The same id however the file spells it.
    for (const std::string& content : {raw + "\n", raw, upper + "\n"}) {
        CQHostMachineIdSource source(WriteIdFile(content));
        OrnWideString id;
        EXPECT_EQ(source.GetMachineId(id), rc::NotOpened) << "asked before Initialize";
        ASSERT_EQ(source.Initialize(), rc::Ok) << content;
        ASSERT_EQ(source.GetMachineId(id), rc::Ok);
        EXPECT_EQ(Narrow(id), expected) << content;
        EXPECT_EQ(Narrow(id).find(raw.substr(0, 8)), std::string::npos) << "no piece of the raw id";
    }
    // Another machine, another id.
    CQHostMachineIdSource other(WriteIdFile("3f1c0a9be2d84c7f9a6b5e4d3c2b1a08\n"));
    OrnWideString otherId;
    ASSERT_EQ(other.Initialize(), rc::Ok);
    ASSERT_EQ(other.GetMachineId(otherId), rc::Ok);
    EXPECT_NE(Narrow(otherId), expected);
}

TEST_F(MachineIdTest, MalformedOrMissingFileIsRefused)
{
    const std::string hex32 = "3f1c0a9be2d84c7f9a6b5e4d3c2b1a09";
    // Accepted are 32 hex digits with at most one line feed after them; the rows step past that in
    // length, ending and characters.
    const struct {
        const char* name;
        std::string content;
        OrnCode code;
    } cases[] = {
        {"empty", "", rc::BadData},
        {"31 digits", hex32.substr(1), rc::BadData},
        {"33 digits", hex32 + "a", rc::BadData},
        {"two line feeds", hex32 + "\n\n", rc::BadData},
        {"carriage return", hex32 + "\r", rc::BadData},
        {"not hex", "3f1c0a9be2d84c7f9a6b5e4d3c2b1a0g", rc::BadData},
        {"uuid with dashes", "3f1c0a9b-e2d8-4c7f-9a6b-5e4d3c2b1a09", rc::BadData},
        {"long file", std::string(4096, 'a'), rc::BadData},
        {"the word systemd writes before the id exists", "uninitialized\n", rc::BadData},
    };
    for (const auto& c : cases) {
        CQHostMachineIdSource source(WriteIdFile(c.content));
        EXPECT_EQ(source.Initialize(), c.code) << c.name;
        OrnWideString id;
        EXPECT_EQ(source.GetMachineId(id), rc::NotOpened) << c.name;
    }
    CQHostMachineIdSource missing(m_dir.Path() + "/absent");
    EXPECT_EQ(missing.Initialize(), rc::FileNotFound);
    // A directory does exist, so the answer is IoFailed and not FileNotFound.
    CQHostMachineIdSource folder(m_dir.Path());
    EXPECT_EQ(folder.Initialize(), rc::IoFailed);
}

TEST_F(MachineIdTest, HostIdAgreesWithSystemdWhereAvailable)
{
    if (!std::filesystem::exists("/etc/machine-id")) {
        GTEST_SKIP() << "no /etc/machine-id";
    }
    CQMachineIdProvider provider(nullptr);
    OrnWideString id;
    ASSERT_EQ(provider.GetMachineId(id), rc::Ok);
    ASSERT_EQ(id.Length(), 32u);
    const std::string systemd =
        Output("command -v systemd-id128 >/dev/null && systemd-id128 machine-id --app-specific=" + AppIdHex());
    // Empty means that systemd-id128 is not installed or printed nothing, and then there is
    // nothing to compare with.
    if (!systemd.empty()) {
        EXPECT_EQ(Narrow(id), systemd);
    }
    EXPECT_NE(Narrow(id), Output("cat /etc/machine-id")) << "never the raw id";
}

// A factory whose sources fail at a chosen step.
class FailingFactory final : public CQMachineIdProviderFactory {
public:
    class Source final : public IQMachineIdSource {
    public:
        explicit Source(FailingFactory& f) : m_f(f) {}
        ~Source() override { ++m_f.deleted; }
        OrnCode Initialize() override { return m_f.initialize; }
        OrnCode GetMachineId(OrnWideString& out) override
        {
            const char16_t id[] = u"0123456789abcdef0123456789abcdef";
            // The array has 33 units with its terminator; id + 32 leaves the terminator out.
            return OrnSucceeded(m_f.get) ? out.AssignRange(id, id + 32) : m_f.get;
        }

    private:
        FailingFactory& m_f;
    };
    OrnCode CreateMachineIdSource(OrnLogger*, std::unique_ptr<IQMachineIdSource>& out) override
    {
        // Counted before the failure check, so a refused creation counts too.
        ++created;
        if (OrnFailed(create)) {
            return create;
        }
        out = std::make_unique<Source>(*this);
        return rc::Ok;
    }
    OrnCode create = rc::Ok;
    OrnCode initialize = rc::Ok;
    OrnCode get = rc::Ok;
    int created = 0;
    int deleted = 0;
};

TEST(MachineIdProviderTest, EachQuestionUsesAFreshSourceAndFailuresAreLoggedAndReturned)
{
    const OrnCode failure = OrnCodeFromHex(0xE0010123);
    const struct {
        const char* name;
        OrnCode create, initialize, get;
    } cases[] = {
        {"no source", failure, rc::Ok, rc::Ok},
        {"initialise fails", rc::Ok, failure, rc::Ok},
        {"id fails", rc::Ok, rc::Ok, failure},
        {"all well", rc::Ok, rc::Ok, rc::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQFactoryRef<FailingFactory> ref;
        ASSERT_EQ(ref.CreateInstance(), rc::Ok);
        FailingFactory& factory = *ref.Get();
        factory.create = c.create;
        factory.initialize = c.initialize;
        factory.get = c.get;
        // Trace level is needed to catch the record of a successful question.
        CapturingLogger logger(kOrnLogLevelTrace);
        CQMachineIdProvider provider(&logger, &factory);
        OrnWideString id;
        const char16_t before[] = u"kept";
        ASSERT_EQ(id.AssignRange(before, before + 4), rc::Ok);
        const bool ok = OrnSucceeded(c.create) && OrnSucceeded(c.initialize) && OrnSucceeded(c.get);
        EXPECT_EQ(provider.GetMachineId(id), ok ? rc::Ok : failure);
        // A failure at any of the three steps leaves the caller's text as it was.
        EXPECT_EQ(Narrow(id), ok ? "0123456789abcdef0123456789abcdef" : "kept");
        const auto records = logger.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, ok ? kOrnLogLevelTrace : kOrnLogLevelError);
        if (ok) {
            EXPECT_EQ(provider.GetMachineId(id), rc::Ok);
            EXPECT_EQ(factory.created, 2) << "a new source per question";
        }
        // A refused creation is counted as created but leaves no source to delete: 1 - 1 = 0. When
        // all goes well, two questions give 2 created and 2 deleted.
        EXPECT_EQ(factory.deleted, factory.created - (OrnFailed(c.create) ? 1 : 0)) << "every source deleted";
    }
}

} // namespace
