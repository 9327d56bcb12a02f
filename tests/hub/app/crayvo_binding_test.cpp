/*
 * Loads two builds of a whiteboard library and checks that the loader tolerates one absent export,
 * calls through the resulting table, and returns null for an incomplete or nonexistent library.
 */
#include "hub/app/crayvo_binding.h"

#include <gtest/gtest.h>

namespace {

TEST(CrayvoBinding, CompleteLibraryBindsAndIncompleteStaysUnbound)
{
    auto complete = loadCrayvoApi(CRAYVO_COMPLETE);
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->setLanguage, nullptr);  // asked for, never exported
    EXPECT_EQ(complete->setOwner(nullptr, 0, L"/tmp", 27272), 27272);
    complete->openCrayvo();
    EXPECT_EQ(complete->isCrayvoOpened(), 1);

    EXPECT_EQ(loadCrayvoApi(CRAYVO_INCOMPLETE), nullptr);
    EXPECT_EQ(loadCrayvoApi("/nonexistent/libCrayvo4.so"), nullptr);
}

}  // namespace
