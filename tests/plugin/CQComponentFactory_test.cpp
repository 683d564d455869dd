/*
 * Checks how a component factory is created, shared, replaced and torn down. Counting factories
 * show when objects come and go, and a switch makes their allocation fail on request. The
 * singleton is followed from its first use through DestroyAtUnload, after which callers get
 * objects of their own. CQCreateComponent is checked for what it does with a component's
 * construction status. The last test loads a probe module and watches the order in which it
 * destroys its factories and whether it leaves the address space.
 */
#include "base/components/CQComponentFactory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Counts constructions and destructions of one test kind; each test uses a
// kind of its own, since the singletons live for the whole process.
template <int N>
class CQTestFactory final : public CQComponentFactory {
public:
    // Static members exist once per N, so a number used by one test alone starts with zero counts.
    // Reusing a number would carry over both these counts and the state of its singleton.
    static inline int constructed = 0;
    static inline int destroyed = 0;
    static inline bool failAllocation = false;

    CQTestFactory() noexcept { ++constructed; }
    ~CQTestFactory() { ++destroyed; }

    // A noexcept operator new that returns null makes the new-expression yield null without
    // running the constructor, so a failed allocation leaves the constructed count alone.
    // Declaring it here also hides the global forms: a plain new of this type does not compile.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept
    {
        return failAllocation ? nullptr : ::operator new(size, std::nothrow);
    }
    static void operator delete(void* block) noexcept { ::operator delete(block); }
};

template <int N>
using Singleton = CQFactorySingleton<CQTestFactory<N>>;

TEST(CQFactorySingleton, RawGetterReturnsTheSameObjectAndLeavesCountOne)
{
    using S = Singleton<1>;
    CQTestFactory<1>* first = S::GetRaw();
    CQTestFactory<1>* second = S::GetRaw();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The one reference is the singleton's own. GetRaw adds none, so its callers have nothing to
    // release.
    EXPECT_EQ(first->RefCountForTesting(), 1u);
    EXPECT_EQ(CQTestFactory<1>::constructed, 1);
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 2);
}

TEST(CQFactorySingleton, HeldReferencesShareOneObject)
{
    using S = Singleton<2>;
    CQFactoryRef<CQTestFactory<2>> a = S::Instance();
    CQFactoryRef<CQTestFactory<2>> b = S::Instance();
    EXPECT_EQ(a.Get(), b.Get());
    // One reference for the singleton and one each for a and b.
    EXPECT_EQ(a.Get()->RefCountForTesting(), 3u);
    b = a; // same object: nothing changes
    EXPECT_EQ(a.Get()->RefCountForTesting(), 3u);
    b.Release();
    EXPECT_FALSE(b);
    EXPECT_EQ(a.Get()->RefCountForTesting(), 2u);
}

TEST(CQFactorySingleton, AfterDestructionEachCallerGetsAPrivateInstance)
{
    using S = Singleton<3>;
    using F = CQTestFactory<3>;
    CQFactoryRef<F> held = S::Instance();
    F* shared = held.Get();
    // Gives up the singleton's own reference: the count falls from 2 to 1, and held alone keeps
    // the object alive.
    S::DestroyAtUnload();
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 4);
    EXPECT_EQ(F::destroyed, 0); // a caller still holds it
    EXPECT_EQ(shared->RefCountForTesting(), 1u);
    held.Release();
    EXPECT_EQ(F::destroyed, 1);

    {
        CQFactoryRef<F> one = S::Instance();
        CQFactoryRef<F> two = S::Instance();
        ASSERT_TRUE(one);
        ASSERT_TRUE(two);
        EXPECT_NE(one.Get(), two.Get());
        EXPECT_EQ(one.Get()->RefCountForTesting(), 1u);
        // The shared object plus two private ones. Nothing else owns the private ones, so the end
        // of this scope takes the destroyed count from 1 to 3.
        EXPECT_EQ(F::constructed, 3);
    }
    EXPECT_EQ(F::destroyed, 3);
    S::DestroyAtUnload(); // a second destruction changes nothing
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 4);
}

TEST(CQFactorySingleton, DestroyingAnUnusedSingletonAllocatesNothing)
{
    using S = Singleton<4>;
    S::DestroyAtUnload();
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 4);
    // Tearing down must not create the object merely to destroy it, yet the state still moves on
    // to 4.
    EXPECT_FALSE(S::SingletonForTesting().HasHolderForTesting());
    EXPECT_EQ(CQTestFactory<4>::constructed, 0);
}

TEST(CQFactorySingleton, WithoutMemoryForTheSharedObjectCallersGetPrivateOnes)
{
    using S = Singleton<5>;
    using F = CQTestFactory<5>;
    F::failAllocation = true;
    EXPECT_FALSE(S::Instance()); // not even a private one
    // The failed attempt also ends in state 2, and the shared object is not tried again: with
    // memory back, one and two are still separate objects, each caller owning its own.
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 2);
    F::failAllocation = false;
    CQFactoryRef<F> one = S::Instance();
    CQFactoryRef<F> two = S::Instance();
    ASSERT_TRUE(one);
    EXPECT_NE(one.Get(), two.Get());
    EXPECT_EQ(one.Get()->RefCountForTesting(), 1u);
}

TEST(CQFactoryRef, CreateInstanceKeepsTheOldObjectWhenMemoryRunsOut)
{
    using F = CQTestFactory<6>;
    CQFactoryRef<F> ref;
    ASSERT_EQ(ref.CreateInstance(), rc::Ok);
    F* first = ref.Get();
    F::failAllocation = true;
    EXPECT_EQ(ref.CreateInstance(), rc::OutOfMemory);
    F::failAllocation = false;
    EXPECT_EQ(ref.Get(), first);
    ASSERT_EQ(ref.CreateInstance(), rc::Ok);
    EXPECT_NE(ref.Get(), nullptr);
    EXPECT_EQ(F::destroyed, 1); // the first object went with the replacement
}

// A component with a construction status, as the creating operations meet it.
class Component {
public:
    static inline int live = 0;
    Component(OrnCode status, int* seen) : m_status(status) { ++live, *seen = 1; }
    virtual ~Component() { --live; }
    OrnCode ConstructionStatus() const { return m_status; }

private:
    OrnCode m_status;
};

// Only a negative status counts as a failure. BadArgument comes back unchanged with the out
// pointer untouched, while AlreadyPresent keeps its object and is reported as plain Ok.
TEST(CQCreateComponent, NegativeStatusDestroysTheObjectAndLeavesTheOutPointer)
{
    struct Row {
        OrnCode status;
        bool made;
    };
    const Row rows[] = {{rc::BadArgument, false}, {rc::Ok, true}, {rc::AlreadyPresent, true}};
    for (const Row& row : rows) {
        // An address that is compared but never dereferenced. Starting from null would not show
        // whether a failing call had cleared the pointer.
        Component* sentinel = reinterpret_cast<Component*>(0x10);
        Component* out = sentinel;
        int seen = 0;
        const OrnCode code = CQCreateComponent<Component>(&out, row.status, &seen);
        EXPECT_EQ(seen, 1);
        if (row.made) {
            EXPECT_EQ(code, rc::Ok);
            ASSERT_NE(out, sentinel);
            EXPECT_EQ(Component::live, 1);
            delete out;
        } else {
            EXPECT_EQ(code, row.status);
            EXPECT_EQ(out, sentinel);
        }
        EXPECT_EQ(Component::live, 0);
    }
}

std::string Maps()
{
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

// A global, because the probe takes a plain function pointer, which cannot carry captured state.
std::string g_unloadLog;
void RecordUnload(const char* what) { g_unloadLog += what; }

TEST(CQFactorySingleton, ModuleUnloadDestroysInReverseDeclarationOrderAndUnmaps)
{
    // The kernel lists mapped files by their resolved path, so links and relative parts have to go
    // before the text is searched.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(QEV_UNLOAD_PROBE, resolved), nullptr);
    const std::string path = resolved;
    // If the module were already loaded, dlclose would only lower its reference count and the
    // unload under test would not happen.
    ASSERT_EQ(Maps().find(path), std::string::npos);

    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(Maps().find(path), std::string::npos);
    auto setLog = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(module, "ProbeSetLog"));
    auto use = reinterpret_cast<int (*)()>(dlsym(module, "ProbeUseFactories"));
    ASSERT_NE(setLog, nullptr);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use(), 6);
    // Hooked up after the factories were used and then cleared, so the log holds only what is
    // recorded during dlclose.
    setLog(&RecordUnload);
    g_unloadLog.clear();

    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(g_unloadLog, "CBA");
    EXPECT_EQ(Maps().find(path), std::string::npos) << "the module stayed mapped after dlclose";
}

} // namespace
