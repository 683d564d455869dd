/*
 * Asks the object factory for components in three ways: built-ins named by a descriptor, module
 * files in a folder, and creators registered at run time. FactoryHolder gets the factory for a
 * test and releases it at the end, and RecordingVerifier plays the check that a module file has to
 * pass before it is loaded. For a file the order of calls matters: a search path must be set, then
 * a verifier, and only then does a descriptor call get as far as trying the file.
 */
#include "platform/framework/cmla/IOrnFrameworkObject.h"
#include "platform/framework/log/OrnLogComponent.h"
#include "platform/framework/OrnBasObjectFactory.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns the one reference that GetOrnBasObjectFactory hands out and gives it back on scope exit, so
// a failed ASSERT that leaves the test early does not leak it.
struct FactoryHolder {
    IOrnBasObjectFactory5* factory = nullptr;
    explicit FactoryHolder(std::uint32_t version = 5)
    {
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow. After a failure factory may still be null, hence the check in the destructor.
        EXPECT_EQ(GetOrnBasObjectFactory(version, &factory), 0);
    }
    ~FactoryHolder()
    {
        if (factory != nullptr) {
            factory->Release();
        }
    }
};

// Records the paths it is asked about and answers with a fixed code.
class RecordingVerifier : public IQModuleFileVerifier {
public:
    explicit RecordingVerifier(FwCode answer) : m_answer(answer) {}
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override
    {
        paths.emplace_back(modulePath);
        *file = nullptr;
        return m_answer;
    }
    void ReleaseModuleFile(IQVerifiedModuleFile*) override {}
    std::vector<std::u16string> paths;

private:
    FwCode m_answer;
};

TEST(OrnBasObjectFactoryTest, BuiltInComponentsByDescriptor)
{
    FactoryHolder h;
    const ComponentDescriptor cmla{u"Framework", u"1", u"orncmla", &kIidOrnFrameworkObject};
    void* object = nullptr;
    ASSERT_EQ(h.factory->CreateFromDescriptor(cmla, &object), fwrc::Ok);
    auto* framework = static_cast<IOrnFrameworkObject*>(object);
    IOrnStringUtils* strings = nullptr;
    ASSERT_EQ(framework->GetStringUtils(&strings), fwrc::Ok);
    std::int64_t v = 0;
    // The text is two char16_t units, so 4 is its size in bytes; a count of characters would be 2.
    EXPECT_EQ(strings->ParseInteger(u"12", 4, 10, &v), fwrc::Ok);
    framework->Release();

    const ComponentDescriptor common{u"Framework", u"Common", u"ORNLOGA", &kIidOrnLogComponent};
    ASSERT_EQ(h.factory->CreateFromDescriptorAlt(common, &object), fwrc::Ok) << "version Common, any case";
    static_cast<IOrnLogComponent*>(object)->Release();

    const ComponentDescriptor wrongVersion{u"Framework", u"2", u"orncmla", &kIidOrnFrameworkObject};
    const ComponentDescriptor wrongKind{u"Other", u"1", u"orncmla", &kIidOrnFrameworkObject};
    const ComponentDescriptor noId{u"Framework", u"1", u"orncmla", nullptr};
    EXPECT_EQ(h.factory->CreateFromDescriptor(wrongVersion, &object), fwrc::NotSupported);
    EXPECT_EQ(h.factory->CreateFromDescriptor(wrongKind, &object), fwrc::NotSupported);
    EXPECT_EQ(h.factory->CreateFromDescriptor(noId, &object), fwrc::BadArgument);
    // Before these three calls object still held the address of the released log component, so
    // null here shows that refusals clear the output.
    EXPECT_EQ(object, nullptr);
}

TEST(OrnBasObjectFactoryTest, FactoryVersions)
{
    IOrnBasObjectFactory5* f = nullptr;
    // Version 4 is refused although 3 and 5 are served, so the accepted versions do not form a
    // plain range.
    EXPECT_EQ(GetOrnBasObjectFactory(4, &f), fwrc::NotSupported);
    EXPECT_EQ(f, nullptr);
    FactoryHolder v3(3);
    EXPECT_NE(v3.factory, nullptr);
}

TEST(OrnBasObjectFactoryTest, ModuleFilesNeedAnAbsoluteFolderAndTheVerifier)
{
    TempDir dir;
    FactoryHolder h;
    const OrnGuid id = OrnGuidFromText("11111111-2222-3333-4444-555555555555");
    void* object = nullptr;
    // No search path: the current folder is never used.
    const ComponentDescriptor other{u"Framework", u"1", u"ornother", &id};
    EXPECT_EQ(h.factory->CreateFromDescriptor(other, &object), fwrc::BadArgument);
    EXPECT_EQ(h.factory->CreateFromModule(u".", u"ornother", id, &object), fwrc::BadArgument);
    EXPECT_EQ(h.factory->CreateFromModule(u"lib", u"ornother", id, &object), fwrc::BadArgument);
    // A drive letter with no separator after it still depends on a current folder, so it counts as
    // relative, just like "lib".
    EXPECT_EQ(h.factory->CreateFromModule(u"C:rel", u"ornother", id, &object), fwrc::BadArgument);
    // Module names cannot climb out of the folder.
    EXPECT_EQ(h.factory->CreateFromModule(std::u16string(dir.Path().begin(), dir.Path().end()), u"../x", id,
                                          &object),
              fwrc::BadArgument);

    // Widens byte by byte, which gives the right text for ASCII paths only.
    const std::u16string folder(dir.Path().begin(), dir.Path().end());
    ASSERT_EQ(h.factory->SetSearchPath(folder.c_str()), fwrc::Ok);
    ASSERT_EQ(h.factory->SetSearchPath(u""), fwrc::Ok) << "an empty path keeps the previous one";
    // Without a verifier nothing is loaded from a file.
    fwtest::WriteFile(dir.Path() + "/ornother.so", "not a library");
    // The file exists by now, so this refusal cannot be mistaken for a missing file.
    EXPECT_EQ(h.factory->CreateFromDescriptor(other, &object), fwrc::ModuleNotTrusted);

    RecordingVerifier refusing(static_cast<FwCode>(0xE0010123));
    ASSERT_EQ(h.factory->SetConfiguration(&refusing), fwrc::Ok);
    // The verifier's own code comes back unchanged; it is not mapped to ModuleNotTrusted.
    EXPECT_EQ(h.factory->CreateFromDescriptor(other, &object), static_cast<FwCode>(0xE0010123));
    ASSERT_EQ(refusing.paths.size(), 1u);
    EXPECT_EQ(refusing.paths[0], folder + u"/ornother.so");

    // A verifier that passes lets the factory try the file; this one is
    // no library, so loading it fails cleanly.
    RecordingVerifier passing(fwrc::Ok);
    ASSERT_EQ(h.factory->SetConfiguration(&passing), fwrc::Ok);
    EXPECT_EQ(h.factory->CreateFromDescriptor(other, &object), fwrc::FileNotFound);
    EXPECT_EQ(passing.paths.size(), 1u);
    EXPECT_EQ(object, nullptr);
}

// Hands out a marker address that the test compares but never dereferences or releases, as there
// is no object behind it.
FwCode CreateTestComponent(void** out)
{
    *out = reinterpret_cast<void*>(0x1234);
    return fwrc::Ok;
}

TEST(OrnBasObjectFactoryTest, RegisteredBuiltInsByClassId)
{
    const OrnGuid iid = OrnGuidFromText("AAAAAAAA-0000-0000-0000-000000000001");
    const OrnGuid clsid = OrnGuidFromText("AAAAAAAA-0000-0000-0000-000000000002");
    ASSERT_EQ(OrnBasRegisterBuiltInComponent(u"orntestmod", iid, &clsid, &CreateTestComponent), fwrc::Ok);
    EXPECT_EQ(OrnBasRegisterBuiltInComponent(u"bad/name", iid, nullptr, &CreateTestComponent),
              fwrc::BadArgument);
    FactoryHolder h;
    void* object = nullptr;
    // The empty folder is accepted because the registered creator is found by module name and
    // class id, with no file or verifier involved.
    EXPECT_EQ(h.factory->CreateFromModule(u"", u"orntestmod", clsid, &object), fwrc::Ok);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
    // Reset, so that the second check cannot pass on the pointer left by the first.
    object = nullptr;
    const ComponentDescriptor d{u"Framework", u"1", u"orntestmod", &iid};
    // The descriptor carries iid where the call above passed clsid, so one registration answers to
    // both ids.
    EXPECT_EQ(h.factory->CreateFromDescriptor(d, &object), fwrc::Ok);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));
}

} // namespace
