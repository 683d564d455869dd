/*
 * Checks how the verifying factory passes questions about module files to the verifier installed
 * at that moment, and how it brings files back. A fake verifier records each path it is asked
 * about and each file returned to it, so the tests can count both. The installed verifier is
 * shared state outside the factory, which is why it is swapped during the tests and removed after
 * each one.
 */
#include "base/components/CQVerifiedObjectFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FakeFile final : public IQVerifiedModuleFile {
public:
    int NativeDescriptor() const override { return 42; }
};

// Hands out its one file on success and records what comes back.
class RecordingVerifier final : public IQModuleFileVerifier {
public:
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override
    {
        // Recorded before the answer is chosen, so refused questions count as well.
        asked.emplace_back(modulePath);
        *file = answer >= 0 ? &handedOut : nullptr;
        return answer;
    }
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override { released.push_back(file); }

    FwCode answer = 0;
    FakeFile handedOut;
    std::vector<std::u16string> asked;
    std::vector<IQVerifiedModuleFile*> released;
};

class VerifiedObjectFactoryTest : public ::testing::Test {
protected:
    // The tests install verifiers that live on their own stack; one left installed would dangle in
    // the next test.
    void TearDown() override { InstallModuleFileVerifier(nullptr); }
    CQVerifiedObjectFactory m_factory;
};

TEST_F(VerifiedObjectFactoryTest, ForwardsToTheInstalledVerifierAndRefusesWithoutOne)
{
    // A non-null value that is never dereferenced: it shows that a refusal clears the output
    // instead of leaving it alone.
    IQVerifiedModuleFile* file = reinterpret_cast<IQVerifiedModuleFile*>(0x1);
    EXPECT_EQ(m_factory.VerifyModuleFile(u"C:\\m\\a.so", &file), rc::ModuleNotVerified);
    EXPECT_EQ(file, nullptr);

    RecordingVerifier verifier;
    InstallModuleFileVerifier(&verifier);
    EXPECT_EQ(InstalledModuleFileVerifier(), &verifier);
    // Both refusals have the top bit set and so are negative as signed codes, for which the fake
    // hands out no file.
    const struct {
        FwCode answer;
        bool handsOut;
    } cases[] = {{0, true}, {OrnCodeFromHex(0xA0018FA6), false}, {OrnCodeFromHex(0xE0010045), false}};
    for (const auto& c : cases) {
        verifier.answer = c.answer;
        file = nullptr;
        EXPECT_EQ(m_factory.VerifyModuleFile(u"C:\\m\\a.so", &file), c.answer);
        EXPECT_EQ(file, c.handsOut ? &verifier.handedOut : nullptr) << c.answer;
        // In the two refused rounds this passes null, so three questions lead to a single release.
        m_factory.ReleaseModuleFile(file);
    }
    EXPECT_EQ(verifier.asked.size(), 3u);
    EXPECT_EQ(verifier.asked[0], u"C:\\m\\a.so");
    ASSERT_EQ(verifier.released.size(), 1u) << "only the handed-out file comes back, once";
    EXPECT_EQ(verifier.released[0], &verifier.handedOut);
    EXPECT_EQ(m_factory.VerifyModuleFile(u"C:\\m\\a.so", nullptr), rc::BadArgument);
}

TEST_F(VerifiedObjectFactoryTest, FileGoesBackToTheVerifierThatMadeItAfterAChange)
{
    RecordingVerifier first;
    RecordingVerifier second;
    InstallModuleFileVerifier(&first);
    IQVerifiedModuleFile* file = nullptr;
    ASSERT_EQ(m_factory.VerifyModuleFile(u"C:\\m\\a.so", &file), 0);
    InstallModuleFileVerifier(&second);
    m_factory.ReleaseModuleFile(file);
    ASSERT_EQ(first.released.size(), 1u);
    EXPECT_EQ(first.released[0], &first.handedOut);
    EXPECT_TRUE(second.released.empty());

    // Released already, or never handed out by this factory: nothing more.
    m_factory.ReleaseModuleFile(file);
    FakeFile stranger;
    m_factory.ReleaseModuleFile(&stranger);
    m_factory.ReleaseModuleFile(nullptr);
    EXPECT_EQ(first.released.size(), 1u);
    EXPECT_TRUE(second.released.empty());

    InstallModuleFileVerifier(nullptr);
    file = nullptr;
    // With no verifier installed the question is refused at once, so the first verifier's count
    // stays at its one question from the start.
    EXPECT_EQ(m_factory.VerifyModuleFile(u"C:\\m\\a.so", &file), rc::ModuleNotVerified);
    EXPECT_EQ(first.asked.size(), 1u);
}

} // namespace
