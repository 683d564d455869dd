// Test fixture: a scratch machine whose module folder C:\mod holds a
// "cfg.zip" made by the zip tool (with the entry password of the settings)
// from files the test writes, signed by openssl with a key made for this
// test process; the archive key setting points at that key. Nothing signed
// is committed.
#pragma once

#include "base/components/OrnFrameworkObject.h"
#include "base/components/OwnModuleFolder.h"
#include "base/crypto/OrnArchiveSettings.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/TempDir.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace setuptest {

inline std::string Shell(const std::string& command)
{
    const ToolResult result = RunTool(command);
    EXPECT_EQ(result.exitCode, 0) << command;
    return std::string(result.out.begin(), result.out.end());
}

// One RSA key for the whole process: making keys is the slow part.
inline const std::string& CfgSigningKey()
{
    static TempDir folder;
    static const std::string path = [] {
        const std::string p = folder.Path() + "/signing.pem";
        Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + p + " 2>/dev/null");
        return p;
    }();
    return path;
}

inline std::string NarrowAscii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class CfgArchiveMachine {
public:
    CfgArchiveMachine()
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(ModuleFolder());
        std::filesystem::create_directories(Staging());
        SetOwnModuleFolderForTesting(u"C:\\mod");
        EXPECT_EQ(InitFrameworkObject(), rc::Ok);
        SetPublicKeySetting();
    }
    ~CfgArchiveMachine()
    {
        SetOwnModuleFolderForTesting(u"");
        machine::SetMachineRootForTesting("");
    }

    const std::string& Root() const { return m_root.Path(); }
    std::string ModuleFolder() const { return m_root.Path() + "/drive_c/mod"; }
    std::string Staging() const { return m_root.Path() + "/staging"; }
    std::string Zip() const { return ModuleFolder() + "/cfg.zip"; }

    // Builds and signs "cfg.zip" holding "uninstall.cfg" with these bytes
    // (and an unrelated entry).
    void Build(const std::string& uninstallBytes, bool withEntry = true)
    {
        std::filesystem::remove_all(Staging());
        std::filesystem::create_directories(Staging());
        if (withEntry) {
            std::ofstream(Staging() + "/uninstall.cfg", std::ios::binary) << uninstallBytes;
        }
        std::ofstream(Staging() + "/other.txt", std::ios::binary) << "not the list\r\n";
        std::filesystem::remove(Zip());
        Shell("cd " + Staging() + " && zip -q -P " + NarrowAscii(CfgZipEntryPassword()) + " " + Zip() + " *");
        Shell("openssl dgst -sha1 -sign " + CfgSigningKey() + " -out " + Zip() + ".qfs " + Zip());
    }
    // Flips one bit in the middle of the zip after it was signed.
    void Tamper()
    {
        std::fstream zip(Zip(), std::ios::in | std::ios::out | std::ios::binary);
        zip.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(zip.tellg());
        zip.seekg(size / 2);
        char c = 0;
        zip.read(&c, 1);
        c = static_cast<char>(c ^ 0x01);
        zip.seekp(size / 2);
        zip.write(&c, 1);
    }
    void RemoveSignature() { std::filesystem::remove(Zip() + ".qfs"); }

private:
    void SetPublicKeySetting()
    {
        const std::string out = Shell("openssl rsa -in " + CfgSigningKey() + " -noout -modulus");
        const std::string hex = out.substr(out.find('=') + 1, 256);
        std::vector<std::uint8_t> blob;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            blob.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        blob.insert(blob.end(), {0x01, 0x00, 0x01});
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(settings.SetBinaryValue(blob.data(), blob.size(), u"ArchivePublicKey"), 0);
    }

    TempDir m_root;
};

} // namespace setuptest
