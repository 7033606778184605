/*
 * Loads real shared libraries, looks up symbols and unloads again, and checks that lookups answer
 * null when the symbol or the library is absent. A symbol's address is called only while its
 * library is loaded.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "Core/DynamicLibrary.h"

namespace {

using CosFn = double (*)(double);

TEST(DynamicLibraryTest, LoadsTheMathLibraryAndCallsASymbol) {
    RefPtr<DynamicLibrary> lib(new DynamicLibrary());
    ASSERT_TRUE(lib->Load("libm.so.6"));
    void* symbol = lib->GetSymbol("cos");
    ASSERT_NE(symbol, nullptr);
    // The cosine of zero is exactly 1, so no tolerance is needed.
    EXPECT_EQ(reinterpret_cast<CosFn>(symbol)(0.0), 1.0);
    EXPECT_EQ(lib->GetSymbol("no_such_symbol_in_libm"), nullptr);
    EXPECT_TRUE(lib->Unload());
    EXPECT_FALSE(lib->IsLoaded());
    EXPECT_TRUE(lib->Unload()) << "a second unload does nothing";
    EXPECT_EQ(lib->GetSymbol("cos"), nullptr) << "an unloaded library answers null";
}

TEST(DynamicLibraryTest, MissingLibraryFailsCleanly) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.Load("libtessaro-no-such-library.so.9"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.GetSymbol("cos"), nullptr);
    // Unloading succeeds even though no load ever did.
    EXPECT_TRUE(lib.Unload());
}

// The rendering code opens the GL library by its plain name, then by its versioned one.
TEST(DynamicLibraryTest, OpensTheGlLibraryWhereInstalled) {
    RefPtr<DynamicLibrary> lib(new DynamicLibrary());
    // The second name is tried only after the first fails, and the test is skipped only when both
    // do.
    if (!lib->Load("libGL.so") && !lib->Load("libGL.so.1"))
        GTEST_SKIP() << "no GL library on this machine";
    EXPECT_NE(lib->GetSymbol("glGetString"), nullptr);
    EXPECT_EQ(lib->GetSymbol("glNoSuchEntryPoint"), nullptr);
}

}  // namespace
