/*
 * Checks the helpers that build an object into a unique_ptr and report a result code.
 * OrnMakeChecked asks the new object how its construction went, if its type can tell, and replaces
 * the caller's pointer only on success. OrnKeepIfSucceeded works on a pointer already filled and
 * empties it when a later step failed.
 */
#include "base/core/OrnMakeUnique.h"

#include <gtest/gtest.h>

namespace {

// Status answers Ok whatever was passed in, so asking it instead of ConstructionStatus would turn
// the BadData case into a success.
struct WithConstructionStatus {
    explicit WithConstructionStatus(OrnCode s) : status(s) {}
    OrnCode ConstructionStatus() const { return status; }
    OrnCode Status() const { return rc::Ok; } // not the one asked when both exist
    OrnCode status;
};

struct WithStatus {
    explicit WithStatus(OrnCode s) : status(s) {}
    OrnCode Status() const { return status; }
    OrnCode status;
};

struct Plain {
    int value = 7;
};

TEST(OrnMakeUnique, CheckedPartsAreHandedOutOnlyWhenTheirConstructionSucceeded)
{
    auto keep = std::make_unique<WithConstructionStatus>(rc::Ok);
    WithConstructionStatus* const before = keep.get();
    EXPECT_EQ(OrnMakeChecked(keep, rc::BadData), rc::BadData);
    EXPECT_EQ(keep.get(), before); // untouched on failure
    EXPECT_EQ(OrnMakeChecked(keep, rc::Ok), rc::Ok);
    EXPECT_NE(keep.get(), nullptr);

    std::unique_ptr<WithStatus> s;
    EXPECT_EQ(OrnMakeChecked(s, rc::WrongState), rc::WrongState);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(OrnMakeChecked(s, rc::Ok), rc::Ok);
    ASSERT_NE(s, nullptr);

    std::unique_ptr<Plain> p;
    EXPECT_EQ(OrnMakeChecked(p), rc::Ok);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, 7);
}

TEST(OrnMakeUnique, KeepIfSucceededDropsAFailedPartAndPassesTheCodeOn)
{
    std::unique_ptr<Plain> p;
    ASSERT_EQ(OrnMakeUnique(p), rc::Ok);
    EXPECT_EQ(OrnKeepIfSucceeded(p, rc::Ok), rc::Ok);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(OrnKeepIfSucceeded(p, rc::BadArgument), rc::BadArgument);
    EXPECT_EQ(p, nullptr);
}

} // namespace
