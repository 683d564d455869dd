/*
 * Runs the verifier that decides whether a module file may be loaded, both on its own and plugged
 * into the object factory. The tests put signed, altered or plain ELF files into the fixture's
 * folder, which the verifier sees as C:\sig, and steer it through two registry values: the on/off
 * switch and a pinned digest of the signer's certificate. They then check the returned code, the
 * file object handed out and the number of open descriptors. A test starts from a registry in
 * which neither value is set, so what it needs has to be written before the call.
 */
#include "base/log/OrnLog.h"
#include "codesign/QSignatureErrorCode.h"
#include "codesign/verify/CQModuleFileVerifier.h"
#include "platform/framework/FwCodes.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/codesign/PeTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using codesigntest::CodesignTest;

// The iterator holds a descriptor of its own while it walks the folder, so the count is one too
// high. That does no harm as long as two results of this function are compared with each other.
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Gives the tests a verifier without a logger and the helpers that prepare registry and files. An
// ASSERT that fails inside a helper leaves only the helper; the test itself runs on.
class ModuleFileVerifierTest : public CodesignTest {
protected:
    void SetSwitch(std::uint32_t value)
    {
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn"), 0);
        ASSERT_EQ(key.SetDWordValue(value, u"FactorySignatureVerification", false), 0);
    }

    // Pins the leaf, the certificate that SignDll signs with. Without this the signature may be
    // intact and the file is still refused with BadData.
    void PinLeaf()
    {
        // The digest covers the DER form, not the PEM text, and -binary writes 32 raw bytes, which
        // go into the registry value unchanged.
        Sh("openssl x509 -in $PKI/leaf.pem -outform DER | openssl dgst -sha256 -binary > pin.bin");
        const std::vector<std::uint8_t> pin = codesigntest::ReadBytes(PathOf("pin.bin"));
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(key.SetBinaryValue(pin.data(), pin.size(), u"PinnedSignerDigest3"), 0);
    }

    void SignDll()
    {
        // The stamp time is a constant, so the signed file does not depend on the clock of the
        // machine that runs the test.
        Sh("osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h sha256 -TSA-certs $PKI/tsachain.pem "
           "-TSA-key $PKI/tsa.key -TSA-time 1700000000 -in '" + petest::DllDir() + "/a64.dll' -out mod.dll");
    }

    // An ELF module with the factory's creation export.
    void BuildElfModule()
    {
        // The doubled backslash leaves \n for printf to turn into a line break in the C source,
        // while the single one ends the shell command. The address 0x5150 is only a mark to
        // compare with and must not be dereferenced.
        Sh("printf '#include <stdint.h>\\nint32_t OrnCreateComponent(const void* id, void** o) "
           "{ (void)id; *o = (void*)0x5150; return 0; }\\n' > elf.c\n"
           "gcc -shared -fPIC -o elfmod.so elf.c");
    }

    CQModuleFileVerifier m_verifier;
};

TEST_F(ModuleFileVerifierTest, SwitchIsOffOnlyForTheNumberZero)
{
    // The checks build on each other: first the key is absent, then it exists without the value,
    // then the value has the wrong type. Their order cannot be changed.
    EXPECT_TRUE(IsFactorySignatureVerificationEnabled()); // no key
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn"), 0);
    EXPECT_TRUE(IsFactorySignatureVerificationEnabled()); // no value
    // The text "0" does not count as the number 0, so verification stays on.
    ASSERT_EQ(key.SetStringValue(u"0", u"FactorySignatureVerification", false), 0);
    EXPECT_TRUE(IsFactorySignatureVerificationEnabled()); // another type
    const struct {
        std::uint32_t value;
        bool enabled;
    } cases[] = {{1, true}, {2, true}, {0xFFFFFFFF, true}, {0, false}};
    for (const auto& c : cases) {
        SetSwitch(c.value);
        EXPECT_EQ(IsFactorySignatureVerificationEnabled(), c.enabled) << c.value;
    }
}

TEST_F(ModuleFileVerifierTest, SwitchedOffGivesNoFileAndAWarning)
{
    SetSwitch(0);
    CapturingLogger logger(kOrnLogLevelWarning);
    CQModuleFileVerifier verifier(&logger);
    // The pointer starts as a non-null mark. Finding nullptr afterwards proves that the call
    // cleared it and did not just leave it alone.
    IQVerifiedModuleFile* file = reinterpret_cast<IQVerifiedModuleFile*>(0x1);
    // The file need not exist: nothing is opened.
    EXPECT_EQ(verifier.VerifyModuleFile(u"C:\\sig\\absent.so", &file), 0);
    EXPECT_EQ(file, nullptr);
    const auto records = logger.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kOrnLogLevelWarning);
    ASSERT_EQ(records[0].texts.size(), 1u);
    EXPECT_EQ(records[0].texts[0], u"C:\\sig\\absent.so");
    // Above the warning level nothing is written.
    CapturingLogger quiet(kOrnLogLevelError);
    CQModuleFileVerifier quietVerifier(&quiet);
    EXPECT_EQ(quietVerifier.VerifyModuleFile(u"C:\\sig\\absent.so", &file), 0);
    EXPECT_TRUE(quiet.Records().empty());
}

TEST_F(ModuleFileVerifierTest, VerifiedCopyIsSealedAndSurvivesARewrittenFile)
{
    SignDll();
    PinLeaf();
    // Read before the verification and before the rewrite below, as this is the reference for what
    // the copy must hold.
    const std::vector<std::uint8_t> verified = codesigntest::ReadBytes(PathOf("mod.dll"));
    IQVerifiedModuleFile* file = nullptr;
    ASSERT_EQ(m_verifier.VerifyModuleFile(u"C:\\sig\\mod.dll", &file), 0);
    ASSERT_NE(file, nullptr);
    const int fd = file->NativeDescriptor();
    // The path now names other bytes; the loader's path still gives the
    // verified ones.
    codesigntest::WriteBytes(PathOf("mod.dll"), std::vector<std::uint8_t>(100, 0x41));
    // Opening this path yields the file behind the descriptor, whatever the original name points
    // to by then, and the new descriptor starts reading at offset 0.
    const std::string loadPath = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(codesigntest::ReadBytes(loadPath), verified);
    // Nobody can change the copy.
    const char byte = 0;
    EXPECT_EQ(pwrite(fd, &byte, 1, 0), -1);
    // Shrinking and growing are tried separately, since a file can be protected against one and
    // not the other.
    EXPECT_NE(ftruncate(fd, 10), 0);
    EXPECT_NE(ftruncate(fd, static_cast<off_t>(verified.size() + 10)), 0);
    EXPECT_EQ(codesigntest::ReadBytes(loadPath), verified);
    // The descriptor was borrowed from the file object, so the checks on it come before the
    // release. Null is accepted and ignored.
    m_verifier.ReleaseModuleFile(file);
    m_verifier.ReleaseModuleFile(nullptr);
}

TEST_F(ModuleFileVerifierTest, RefusedFilesLeaveNoDescriptorOpen)
{
    SignDll();
    BuildElfModule();
    const std::vector<std::uint8_t> good = codesigntest::ReadBytes(PathOf("mod.dll"));
    std::vector<std::uint8_t> changed = good;
    // Offset 0x400 lies in the part of the file that the signature's digest covers, so one flipped
    // bit is enough for a mismatch.
    changed[0x400] ^= 1;
    codesigntest::WriteBytes(PathOf("changed.dll"), changed);
    // The certificate table's size covers 105 KB appended after the
    // signature: those bytes are in no digest.
    std::vector<std::uint8_t> padded = good;
    padded.insert(padded.end(), 105 * 1024, 0xCC);
    // In a 64-bit PE the size of the certificate table sits 172 bytes after the PE offset: 24 for
    // signature and file header, 112 up to the data directories, 4 * 8 for the entries before it
    // and 4 for the entry's address field.
    petest::Put32(padded, petest::PeOffset(padded) + 172, 0xFFFFFFF0);
    codesigntest::WriteBytes(PathOf("padded.dll"), padded);
    // One byte above the cap, sparse: its size alone refuses it.
    {
        std::ofstream(PathOf("huge.dll")).put('M');
    }
    // truncate extends the one-byte file without writing data, so the test needs almost no disk
    // space.
    ASSERT_EQ(truncate(PathOf("huge.dll").c_str(), static_cast<off_t>(CQModuleFileVerifier::kMaxModuleBytes + 1)), 0);
    const struct {
        const char* name;
        const char16_t* path;
        bool pinned;
        FwCode code;
    } cases[] = {
        {"signer not pinned", u"C:\\sig\\mod.dll", false, fwrc::BadData},
        {"changed code", u"C:\\sig\\changed.dll", true, static_cast<FwCode>(qsig::Mismatch)},
        {"table size past the end", u"C:\\sig\\padded.dll", true, static_cast<FwCode>(qsig::Mismatch)},
        {"file above the size cap", u"C:\\sig\\huge.dll", true, fwrc::LimitExceeded},
        {"ELF library", u"C:\\sig\\elfmod.so", true, static_cast<FwCode>(qsig::UnsupportedType)},
        {"absent file", u"C:\\sig\\absent.dll", true, fwrc::FileNotFound},
        {"relative path", u"sig\\mod.dll", true, fwrc::BadArgument},
    };
    // The unpinned row has to come first. PinLeaf writes to the registry and nothing removes the
    // digest between rows, so the rows after it all run with the leaf pinned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pinned) {
            PinLeaf();
        }
        // Taken after PinLeaf, so that only descriptors left behind by the verification can make a
        // difference.
        const std::size_t before = OpenDescriptors();
        IQVerifiedModuleFile* file = nullptr;
        EXPECT_EQ(m_verifier.VerifyModuleFile(c.path, &file), c.code);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST_F(ModuleFileVerifierTest, FactoryLoadsElfModulesOnlyWithTheSwitchOff)
{
    BuildElfModule();
    IOrnBasObjectFactory5* factory = nullptr;
    ASSERT_EQ(GetOrnBasObjectFactory(5, &factory), 0);
    // The verifier is a member of the fixture and so outlives the factory, which is released at
    // the end of the test.
    ASSERT_EQ(factory->SetConfiguration(&m_verifier), 0);
    const OrnGuid id{};
    void* object = nullptr;
    EXPECT_EQ(factory->CreateFromModule(u"C:\\sig", u"elfmod", id, &object),
              static_cast<FwCode>(qsig::UnsupportedType));
    EXPECT_EQ(object, nullptr);
    // The same factory and verifier are used again, so the second result shows that the switch is
    // read anew and not remembered from the first call.
    SetSwitch(0);
    EXPECT_EQ(factory->CreateFromModule(u"C:\\sig", u"elfmod", id, &object), 0);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x5150));
    factory->Release();
}

} // namespace
