// Test fixture: a scratch machine whose module folder C:\mod holds an
// "add.zip" made by the zip tool (with the entry password of the settings)
// from files the test writes, signed by openssl with a key made for this
// test process; the archive key setting points at that key. Also captures
// the validator's debug print. Nothing signed is committed.
#pragma once

#include "base/components/OrnFrameworkObject.h"
#include "base/components/OwnModuleFolder.h"
#include "base/crypto/OrnArchiveSettings.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/TempDir.h"
#include "validator/ADDebugPrint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace validatortest {

inline int RunTool(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = out;
    }
    return status;
}

inline std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

inline std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// One RSA key for the whole process: making keys is the slow part.
inline const std::string& SigningKey()
{
    static TempDir folder;
    static const std::string path = [] {
        const std::string p = folder.Path() + "/signing.pem";
        EXPECT_EQ(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + p + " 2>/dev/null"),
                  0);
        return p;
    }();
    return path;
}

class DefinitionsArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(ModuleFolder());
        std::filesystem::create_directories(Staging());
        SetOwnModuleFolderForTesting(u"C:\\mod");
        ASSERT_EQ(InitFrameworkObject(), rc::Ok);
        SetPublicKeySetting();
        SetADDebugListener(&DefinitionsArchiveTest::Capture, this);
    }
    void TearDown() override
    {
        SetADDebugListener(nullptr, nullptr);
        SetOwnModuleFolderForTesting(u"");
        machine::SetMachineRootForTesting("");
    }

    std::string ModuleFolder() const { return m_root.Path() + "/drive_c/mod"; }
    std::string Staging() const { return m_root.Path() + "/staging"; }

    // Puts a file into the next archive ("1/types/common.xml").
    void Put(const std::string& entry, const std::string& content)
    {
        const std::filesystem::path path = Staging() + "/" + entry;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Builds and signs "add.zip" from every file put so far.
    void BuildArchive()
    {
        std::filesystem::remove(ModuleFolder() + "/add.zip");
        ASSERT_EQ(RunTool("cd " + Staging() + " && zip -q -r -P " + Narrow(AddZipEntryPassword()) + " " +
                          ModuleFolder() + "/add.zip ."),
                  0);
        ASSERT_EQ(RunTool("openssl dgst -sha1 -sign " + SigningKey() + " -out " + ModuleFolder() + "/add.zip.qfs " +
                          ModuleFolder() + "/add.zip"),
                  0);
    }
    // Flips one bit in the middle of the zip after it was signed.
    void TamperArchive()
    {
        std::fstream zip(ModuleFolder() + "/add.zip", std::ios::in | std::ios::out | std::ios::binary);
        zip.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(zip.tellg());
        zip.seekg(size / 2);
        char c = 0;
        zip.read(&c, 1);
        c = static_cast<char>(c ^ 0x01);
        zip.seekp(size / 2);
        zip.write(&c, 1);
    }
    void RemoveSignature() { std::filesystem::remove(ModuleFolder() + "/add.zip.qfs"); }

    const std::vector<std::u16string>& Printed() const { return m_printed; }
    void ClearPrinted() { m_printed.clear(); }
    bool WasPrinted(const std::u16string& text) const
    {
        for (const auto& p : m_printed) {
            if (p == text) {
                return true;
            }
        }
        return false;
    }

private:
    static void Capture(void* context, std::u16string_view text)
    {
        static_cast<DefinitionsArchiveTest*>(context)->m_printed.emplace_back(text);
    }

    void SetPublicKeySetting()
    {
        std::string out;
        ASSERT_EQ(RunTool("openssl rsa -in " + SigningKey() + " -noout -modulus", &out), 0);
        const std::string hex = out.substr(out.find('=') + 1, 256);
        std::vector<std::uint8_t> blob;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            blob.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        blob.insert(blob.end(), {0x01, 0x00, 0x01});
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(settings.SetBinaryValue(blob.data(), blob.size(), u"ArchivePublicKey"), 0);
    }

    TempDir m_root;
    std::vector<std::u16string> m_printed;
};

} // namespace validatortest
