/*
 * Checks that a lazy singleton whose first creation throws returns to its starting state, creates
 * its instance on the next request and drops it at unload.
 */
#include "base/core/OrnLazySingleton.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A reference whose instance creation can be made to throw, standing for the
// log managers whose constructors raise when storing their file name fails.
struct ThrowingRef {
    // Static, because the test has no access to the reference object the singleton creates for
    // itself.
    static inline int creations = 0;
    static inline bool throwNext = false;
    int* instance = nullptr;

    ThrowingRef() = default;
    ThrowingRef(const ThrowingRef& other) : instance(other.instance) {}
    ThrowingRef& operator=(const ThrowingRef& other)
    {
        instance = other.instance;
        return *this;
    }
    OrnCode CreateInstance()
    {
        if (throwNext) {
            // Cleared before the throw, so exactly one attempt fails and the next goes through.
            throwNext = false;
            throw std::runtime_error("no memory");
        }
        static int value = 0;
        ++creations;
        instance = &value;
        return rc::Ok;
    }
    void Release() { instance = nullptr; }
    explicit operator bool() const { return instance != nullptr; }
};

TEST(OrnLazySingleton, CreationAbandonedByAnExceptionIsRetriedByTheNextCaller)
{
    // constinit stops the build if the singleton would need initialisation at run time.
    static constinit OrnLazySingleton<ThrowingRef> singleton;
    ThrowingRef::throwNext = true;
    EXPECT_THROW(singleton.Instance(), std::runtime_error);
    EXPECT_EQ(singleton.StateForTesting(), 0);
    EXPECT_FALSE(singleton.HasHolderForTesting());

    EXPECT_TRUE(singleton.Instance());
    // The state reads 0 after the abandoned attempt, 2 once the instance exists and 4 after
    // DestroyAtUnload.
    EXPECT_EQ(singleton.StateForTesting(), 2);
    EXPECT_TRUE(singleton.Instance());
    EXPECT_EQ(ThrowingRef::creations, 1);
    singleton.DestroyAtUnload();
    EXPECT_EQ(singleton.StateForTesting(), 4);
    EXPECT_FALSE(singleton.HasHolderForTesting());
}

} // namespace
