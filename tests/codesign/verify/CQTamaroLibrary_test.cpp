/*
 * Tests the callback that asks an external trust library about a certificate digest. Shell
 * commands build small variants of such a library, the registry value "OrnDir" selects one, and
 * the variant appends a line to its log for the calls it notes. Comparing that log with an
 * expected text checks the order of the calls, the release of answers and the moment of loading
 * and unloading. Further tests cover variants that must not be loaded, pinned digests that make
 * the library unnecessary, and a full module signature check that rests on the library alone.
 */
#include "base/machine/OrnInstallPath.h"
#include "codesign/verify/CQTamaroLibrary.h"
#include "codesign/verify/IQTrustCallback.h"
#include "codesign/verify/VerifyFileSignature.h"
#include "platform/framework/FwCodes.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/codesign/PeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using codesigntest::CodesignTest;

// A stand-in trust library in C with the exports the loader binds. It notes
// every call in calls.log beside it; the defines choose its answer and
// which exports it lacks.
constexpr const char* kStandIn = R"(
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef FLAGS
#define FLAGS 0x1
#endif
#ifndef BYTE
#define BYTE 0x20
#endif
static void note(const char* what) {
    FILE* f = fopen(LOG, "a"); if (f) { fputs(what, f); fputc('\n', f); fclose(f); }
}
typedef struct Instance { void** table; } Instance;
static void release(Instance* self) { (void)self; note("release"); }
static int32_t query(Instance* self, const uint8_t* digest, uint8_t** answer) {
    (void)self; char line[32]; snprintf(line, sizeof line, "query %02x", digest[0]); note(line);
#ifdef NO_ANSWER
    return 0;
#endif
    uint8_t* a = calloc(64, 1); uint32_t flags = FLAGS; memcpy(a + 36, &flags, 4); a[56] = BYTE; *answer = a;
#ifdef QUERY_FAIL
    return (int32_t)0xE0010071;
#endif
    return 0;
}
static void free_answer(Instance* self, uint8_t** answer) { (void)self; note("free"); free(*answer); *answer = 0; }
static void* table[44];
static Instance instance = { table };
int32_t OrnModuleInit(void) { note("init"); return 0; }
int32_t OrnModuleFinish(void) { note("finish"); return 0; }
int32_t TamaroGetInstance_V2(Instance** out, int32_t zero) {
    (void)zero; note("instance");
    table[1] = (void*)release; table[42] = (void*)query; table[43] = (void*)free_answer;
    *out = &instance; return 0;
}
int32_t TamaroSetLogger(void* l) { (void)l; return 0; }
int32_t TamaroSetBinaryPath(const uint16_t* p) { (void)p; note("binary path"); return 0; }
#ifndef NO_TEMP
int32_t TamaroSetTempPath(const uint16_t* p) { (void)p; return 0; }
#endif
int32_t TamaroCreateNamespace_V4(void) { return 0; }
int32_t TamaroGetInstanceNamespace_V2(void) { return 0; }
int32_t TamaroSetRegistryPath(const uint16_t* p) { (void)p; return 0; }
int32_t TamaroSetLogPath(const uint16_t* p) { (void)p; return 0; }
#ifndef NO_PYX
int32_t TamaroSetPyxLoaderName(const uint16_t* p) { (void)p; return 0; }
#endif
)";

// Folder of the stand-in variants, each <variant>/ornclita.dll, built once.
const std::string& VariantsDir()
{
    // Both statics live as long as the process, so all tests share one build. The flag is set
    // before the build, so a failed build is reported once and not tried again.
    static TempDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        {
            // The inner block closes the stream, which flushes the source to disk before the
            // compiler reads it.
            std::ofstream f(dir.Path() + "/stand_in.c");
            f << kStandIn;
        }
        // Modes are set explicitly, so the umask has no say in which folder others can write to.
        // Changing an owner to 65534 needs root rights. $2 stays unquoted so that an empty option
        // adds no argument to the compiler call. The log path is compiled into each variant, so a
        // library writes beside the place it was built in.
        const int rc = codesigntest::RunShell(dir.Path(), R"(
chmod 755 .
v() { mkdir -p $1; chmod 755 $1; gcc -shared -fPIC -o $1/ornclita.dll stand_in.c -DLOG="\"$PWD/$1/calls.log\"" $2; chmod 755 $1/ornclita.dll; }
v accept ""
v bit3 "-DFLAGS=0x9"
v nobyte "-DBYTE=0x00"
v noanswer "-DNO_ANSWER"
v queryfail "-DQUERY_FAIL"
v notemp "-DNO_TEMP"
v nopyx "-DNO_PYX"
v open ""
chmod 777 open
v foreign ""
chown 65534 foreign/ornclita.dll
v userfolder/inner ""
chmod 755 userfolder
chown 65534 userfolder
mkdir link
chmod 755 link
ln -s ../accept/ornclita.dll link/ornclita.dll
)");
        EXPECT_EQ(rc, 0) << codesigntest::ReadText(dir.Path() + "/.step.log");
    }
    return dir.Path();
}

class TamaroLibraryTest : public CodesignTest {
protected:
    // Points "OrnDir" at a variant's folder (C:\orn links to the
    // variants) and empties its call log.
    void UseVariant(const std::string& variant)
    {
        const std::string link = m_root.Path() + "/drive_c/orn";
        // Removes the link itself and not the folder it points to. Without this the creation below
        // would fail from the second call on, because the name is already taken.
        std::filesystem::remove(link);
        std::filesystem::create_directory_symlink(VariantsDir(), link);
        m_log = VariantsDir() + "/" + variant + "/calls.log";
        // Only the log is deleted, the variant stays. Until the library is called again there is
        // no log, and Calls() gives an empty text.
        std::remove(m_log.c_str());
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Orn1"), 0);
        std::string folder = variant;
        std::replace(folder.begin(), folder.end(), '/', '\\');
        ASSERT_EQ(key.SetStringValue(u"C:\\orn\\" + orn::utf::Utf8ToUtf16(folder), u"OrnDir", false), 0);
    }

    std::string Calls() const { return codesigntest::ReadText(m_log); }

    static QCertItemSha256Record Item(std::uint8_t first)
    {
        QCertItemSha256Record item{};
        item.kind = QCertItemSha256;
        item.sha256[0] = first;
        return item;
    }

    // Log of the variant in use. It is set by UseVariant, or by the test itself when no variant is
    // chosen, and must be set before Calls().
    std::string m_log;
};

TEST_F(TamaroLibraryTest, AnswerBitsDecideAndEveryAnswerIsGivenBack)
{
    const struct {
        const char* variant;
        OrnCode code;
        const char* calls;
    } cases[] = {
        {"accept", 0, "init\nbinary path\ninstance\nquery 07\nfree\nrelease\nfinish\n"},
        {"bit3", rc::BadData, "init\nbinary path\ninstance\nquery 07\nfree\nrelease\nfinish\n"},
        {"nobyte", rc::BadData, "init\nbinary path\ninstance\nquery 07\nfree\nrelease\nfinish\n"},
        {"noanswer", rc::BadData, "init\nbinary path\ninstance\nquery 07\nrelease\nfinish\n"},
        {"queryfail", OrnCodeFromHex(0xE0010071), "init\nbinary path\ninstance\nquery 07\nfree\nrelease\nfinish\n"},
        {"nopyx", 0, "init\nbinary path\ninstance\nquery 07\nfree\nrelease\nfinish\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        UseVariant(c.variant);
        // Default settings hold no pinned digests here, so the decision is left to the library.
        const QTrustSettings settings;
        {
            // The inner block ends the callback's life before the log is read. Its destructor is
            // what adds "release" and "finish".
            CQTamaroTrustCallback callback(settings);
            const QCertItemSha256Record item = Item(7);
            EXPECT_EQ(callback.Check(&item), c.code);
            // The library stays loaded after a refusal too, until the callback is destroyed.
            EXPECT_NE(callback.library, nullptr);
        }
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(TamaroLibraryTest, LoadsOncePerCallbackAndNotForPinnedDigests)
{
    UseVariant("accept");
    QTrustSettings settings;
    std::array<std::uint8_t, 32> pin{};
    // Matches Item(9) in all 32 bytes, since both are zero after the first.
    pin[0] = 9;
    settings.pinnedDigests.push_back(pin);
    {
        CQTamaroTrustCallback callback(settings);
        const QCertItemSha256Record pinned = Item(9);
        EXPECT_EQ(callback.Check(&pinned), 0);
        // A pinned digest is accepted before the library is even loaded, so the log is still
        // empty.
        EXPECT_EQ(callback.library, nullptr);
        EXPECT_EQ(Calls(), "");
        // Three unpinned digests on one callback: the log must show one "init" and one "instance",
        // but three pairs of "query" and "free".
        for (const std::uint8_t first : {1, 2, 3}) {
            const QCertItemSha256Record item = Item(first);
            EXPECT_EQ(callback.Check(&item), 0);
        }
    }
    EXPECT_EQ(Calls(), "init\nbinary path\ninstance\nquery 01\nfree\nquery 02\nfree\nquery 03\nfree\nrelease\nfinish\n");
    // A callback that never needed the library does nothing when destroyed.
    { CQTamaroTrustCallback unused(settings); }
    EXPECT_EQ(Calls(), "init\nbinary path\ninstance\nquery 01\nfree\nquery 02\nfree\nquery 03\nfree\nrelease\nfinish\n");
}

TEST_F(TamaroLibraryTest, LibrariesThatCannotBeLoadedRefuseWithoutACall)
{
    // The first row fails because a required export is missing, the others up to "link" because of
    // who owns or may write the folder or file, or because the name is a link. A null variant
    // takes its expected code from the install path lookup further down.
    const struct {
        const char* variant; // null: no "OrnDir"
        OrnCode code;
    } cases[] = {
        {"notemp", fwrc::FileNotFound},
        {"open", fwrc::ModuleNotTrusted},
        {"foreign", fwrc::ModuleNotTrusted},
        // A root-owned folder inside one that another user owns: that user
        // could swap the inner folder.
        {"userfolder/inner", fwrc::ModuleNotTrusted},
        // The library's own name is a link: not followed.
        {"link", fwrc::ModuleNotTrusted},
        {nullptr, OrnCode{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant != nullptr ? c.variant : "no OrnDir");
        OrnCode want = c.code;
        if (c.variant != nullptr) {
            UseVariant(c.variant);
        } else {
            // No file of this name is made, so the log check at the end of the loop holds for this
            // row as well.
            m_log = PathOf("none.log");
            OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
            ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Orn1"), 0);
            // Absent before or deleted now: either way the value is gone.
            (void)key.DeleteValue(u"OrnDir");
            OrnWideString unused;
            // The callback is expected to pass on the lookup's own error. The code is therefore
            // taken from the same lookup, and the assertion makes sure it really is a failure.
            want = GetInstallPath(0, unused, {}, {});
            ASSERT_LT(want, 0);
        }
        const QTrustSettings settings;
        CQTamaroTrustCallback callback(settings);
        const QCertItemSha256Record item = Item(7);
        EXPECT_EQ(callback.Check(&item), want);
        // A library that was refused must not leave a pointer behind, or the callback would later
        // use it.
        EXPECT_EQ(callback.library, nullptr);
        // A missing required export unloads before OrnModuleInit ran.
        EXPECT_EQ(Calls(), "");
    }
}

TEST_F(TamaroLibraryTest, ModuleSignatureTrustedByTheLibraryAloneLoadsItTwice)
{
    Sh("osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h sha256 -TSA-certs $PKI/tsachain.pem "
       "-TSA-key $PKI/tsa.key -TSA-time 1700000000 -in '" + petest::DllDir() + "/a32.dll' -out signed.dll");
    const struct {
        const char* variant;
        OrnCode code;
    } cases[] = {{"accept", 0}, {"bit3", rc::BadData}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        UseVariant(c.variant);
        OrnFileStream file;
        ASSERT_EQ(OpenFile("signed.dll", file), 0);
        // Takes no callback from the caller, so it finds the library by itself through the
        // "OrnDir" value set above.
        EXPECT_EQ(VerifyModuleSignature(&file), c.code);
        const std::string calls = Calls();
        std::size_t inits = 0;
        for (std::size_t at = calls.find("init"); at != std::string::npos; at = calls.find("init", at + 1)) {
            ++inits;
        }
        // The chain walk's callback and the final check each load the
        // library once when it accepts; a refusing library is asked about
        // every chain certificate by one callback and never by the second.
        EXPECT_EQ(inits, c.code == 0 ? 2u : 1u) << calls;
    }
}

} // namespace
