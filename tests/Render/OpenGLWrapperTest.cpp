#include <gtest/gtest.h>

#include "Core/StaticInit.h"
#include "Render/GL/OpenGLWrapper.h"

namespace {

TEST(OpenGLWrapperTest, StaticsAreZeroedAndMadeFirstInTheirSlot) {
    OpenGLWrapper::Statics& s = OpenGLWrapper::GetStatics();
    EXPECT_EQ(s.first.words[0] | s.first.words[1] | s.second.words[0] | s.second.words[1], 0u);
    EXPECT_TRUE(s.libraryName.IsEmpty());
    EXPECT_EQ(s.lock.word, 0u);
    u8 trace[64];
    i32 n = StaticInit::Trace(trace, 64);
    ASSERT_GT(n, 0);
    EXPECT_EQ(trace[0], StaticInit::kGlLoader) << "no other linked initialiser has an earlier slot";
}

}  // namespace
