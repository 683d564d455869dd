#include "base/components/CQComponentLoader.h"
#include "base/components/CQVerifiedObjectFactory.h"
#include "base/components/OwnModuleFolder.h"
#include "codesign/QSignatureErrorCode.h"
#include "platform/framework/FwCodes.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "plugin/ModuleFileVerification.h"
#include "tests/codesign/PeTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// The plug-in's component loader creating components from module files in
// C:\sig, with and without the module's signature verification installed.
class ModuleFileVerificationTest : public codesigntest::CodesignTest {
protected:
    void SetUp() override
    {
        CodesignTest::SetUp();
        // The loader's factory looks for module files in this module's folder.
        SetOwnModuleFolderForTesting(u"C:\\sig");
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        // A signed module, a copy with one code byte changed, the unsigned
        // original, and an ELF module with the creation export.
        Sh("osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h sha256 -TSA-certs $PKI/tsachain.pem "
           "-TSA-key $PKI/tsa.key -TSA-time 1700000000 -in '" + petest::DllDir() + "/a64.dll' -out signed.so\n"
           "cp '" + petest::DllDir() + "/a64.dll' unsigned.so\n"
           "printf '#include <stdint.h>\\nint32_t OrnCreateComponent(const void* id, void** o) "
           "{ (void)id; *o = (void*)0x5150; return 0; }\\n' > elf.c\n"
           "gcc -shared -fPIC -o elfmod.so elf.c");
        std::vector<std::uint8_t> changed = codesigntest::ReadBytes(PathOf("signed.so"));
        changed[0x400] ^= 1;
        codesigntest::WriteBytes(PathOf("changed.so"), changed);
    }
    void TearDown() override
    {
        RemoveModuleFileVerification();
        if (m_loader != nullptr) {
            m_loader->Release();
        }
        SetOwnModuleFolderForTesting(u"");
        CodesignTest::TearDown();
    }

    void PinSigner()
    {
        Sh("openssl x509 -in $PKI/leaf.pem -outform DER | openssl dgst -sha256 -binary > pin.bin");
        const std::vector<std::uint8_t> pin = codesigntest::ReadBytes(PathOf("pin.bin"));
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(key.SetBinaryValue(pin.data(), pin.size(), u"PinnedSignerDigest0"), 0);
    }

    void SwitchVerificationOff()
    {
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn"), 0);
        ASSERT_EQ(key.SetDWordValue(0, u"FactorySignatureVerification", false), 0);
    }

    OrnCode Create(const char16_t* module, void** object)
    {
        static const OrnGuid id = OrnGuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
        const ComponentDescriptor descriptor{u"Framework", u"1", module, &id};
        *object = nullptr;
        return m_loader->CreateObject(descriptor, object);
    }

    CQComponentLoader* m_loader = nullptr;
};

TEST_F(ModuleFileVerificationTest, InstalledVerifierAdmitsOnlyPinnedIntactSignedModules)
{
    InstallModuleFileVerification();
    PinSigner();
    const struct {
        const char16_t* module;
        OrnCode code;
    } cases[] = {
        // Accepted: the verified copy goes to the system loader, which cannot
        // load a PE image. The file exists, so this code comes only from the
        // load that follows a passed verification.
        {u"signed", static_cast<OrnCode>(fwrc::FileNotFound)},
        {u"changed", static_cast<OrnCode>(qsig::Mismatch)},
        {u"unsigned", static_cast<OrnCode>(fwrc::BadData)},
        {u"elfmod", static_cast<OrnCode>(qsig::UnsupportedType)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module, c.module + std::char_traits<char16_t>::length(c.module)));
        const std::size_t before = OpenDescriptors();
        void* object = nullptr;
        EXPECT_EQ(Create(c.module, &object), c.code);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(OpenDescriptors(), before) << "every verified copy went back";
    }
}

TEST_F(ModuleFileVerificationTest, UnpinnedSignerIsRefused)
{
    InstallModuleFileVerification();
    void* object = nullptr;
    EXPECT_EQ(Create(u"signed", &object), static_cast<OrnCode>(fwrc::BadData));
    EXPECT_EQ(object, nullptr);
}

TEST_F(ModuleFileVerificationTest, InstalledVerifierObeysTheSwitchAndTheModuleLoads)
{
    InstallModuleFileVerification();
    SwitchVerificationOff();
    void* object = nullptr;
    EXPECT_EQ(Create(u"elfmod", &object), rc::Ok);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x5150));
}

TEST_F(ModuleFileVerificationTest, WithoutTheVerifierEveryModuleFileIsRefused)
{
    PinSigner();
    SwitchVerificationOff(); // the switch belongs to the verifier: nothing to switch off
    const char16_t* modules[] = {u"signed", u"elfmod"};
    for (int round = 0; round < 2; ++round) {
        for (const char16_t* module : modules) {
            void* object = nullptr;
            EXPECT_EQ(Create(module, &object), rc::ModuleNotVerified) << round;
            EXPECT_EQ(object, nullptr);
        }
        // Installed and removed again, as at finalisation: refused once more.
        InstallModuleFileVerification();
        ASSERT_NE(InstalledModuleFileVerifier(), nullptr);
        RemoveModuleFileVerification();
        EXPECT_EQ(InstalledModuleFileVerifier(), nullptr);
    }
}

} // namespace
