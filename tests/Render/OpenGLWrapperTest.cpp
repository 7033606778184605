#include <gtest/gtest.h>

#include "Core/ConfigVar.h"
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
    // Its variables were the first to join the list, and start-up gave them their defaults.
    ConfigVar* first = ConfigVar::First();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "gl_debug_context");
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_STREQ(first->Next()->GetName(), "gl_debug_context_ignore_notifications");
    EXPECT_EQ(static_cast<IntConfigVar*>(first->Next())->GetValue(), 1);
}

}  // namespace
