/*
 * Checks that the validator factory makes a store whose lock is ready for use, and that it refuses
 * to make a reader without a store, leaving the out pointer null.
 */
#include "validator/CQBaseADValidator.h"
#include "validator/CQValidatorFactory.h"

#include <gtest/gtest.h>

namespace {

TEST(CQValidatorFactoryTest, MakesAStoreWithAnInitialisedSection)
{
    CQADDefinitionsStore* store = nullptr;
    ASSERT_EQ(GetValidatorFactory()->CreateStore(&store), rc::Ok);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->Lock().IsInitialized());
    delete store;
}

TEST(CQValidatorFactoryTest, ReaderWithoutStoreIsRefused)
{
    CQADVXmlReader* reader = nullptr;
    EXPECT_EQ(GetValidatorFactory()->CreateReader(&reader, nullptr, nullptr), rc::BadArgument);
    EXPECT_EQ(reader, nullptr);
}

} // namespace
