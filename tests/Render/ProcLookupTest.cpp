#include "Render/GL/ProcLookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A source that knows some names; each answer is the address of its own text, so the
// result tells which source gave it under which name.
struct ProcSource {
    std::map<std::string, std::string> names;
    void* operator()(const char* name) {
        auto it = names.find(name);
        return it == names.end() ? nullptr : const_cast<char*>(it->second.c_str());
    }
};

std::string Answer(void* address) { return address ? static_cast<const char*>(address) : "none"; }

}  // namespace

TEST(ProcLookupTest, ChoosesTheFirstSourceInOrderAndKeepsWindowExtensionsToTheDriver) {
    using namespace ProcLookup;
    struct Case {
        const char* what;
        const char* name;
        Sources sources;
        std::map<std::string, std::string> driver;
        std::map<std::string, std::string> library;
        const char* expected;
    } cases[] = {
        {"driver first", "glFoo", kWglNames, {{"glFoo", "driver"}}, {{"glFoo", "library"}}, "driver"},
        {"ARB before EXT", "glFoo", kGlxNames, {{"glFooEXT", "ext"}, {"glFooARB", "arb"}}, {}, "arb"},
        {"EXT", "glFoo", kGlxNames, {{"glFooEXT", "ext"}}, {{"glFoo", "library"}}, "ext"},
        {"library after the driver", "glFoo", kGlxNames, {}, {{"glFoo", "library"}}, "library"},
        {"libGL: no suffixed exports", "glFoo", kGlxNames, {}, {{"glFooARB", "library arb"}}, "none"},
        {"opengl32: suffixed exports", "glFoo", kWglNames, {}, {{"glFooEXT", "library ext"}}, "library ext"},
        // The pixel-format extension takes six arguments, opengl32's export of the plain
        // name two: the export must never stand in for it.
        {"extension absent from the driver", "wglChoosePixelFormatARB", kDriverOnly, {},
         {{"wglChoosePixelFormat", "two arguments"}, {"wglChoosePixelFormatARB", "export"}}, "none"},
        {"extension from the driver", "wglChoosePixelFormatARB", kDriverOnly,
         {{"wglChoosePixelFormatARB", "extension"}}, {{"wglChoosePixelFormat", "two arguments"}}, "extension"},
        {"no suffix for the exact name", "wglGetExtensionsString", kDriverOnly,
         {{"wglGetExtensionsStringEXT", "no dc"}}, {}, "none"},
    };
    for (const Case& c : cases) {
        ProcSource driver{c.driver}, library{c.library};
        EXPECT_EQ(Answer(Find(c.name, c.sources, driver, library)), c.expected) << c.what;
    }
    // A name too long for the suffixes is still asked for as it is.
    std::string longName(130, 'g');
    ProcSource driver{{{longName, "long"}}}, library{};
    EXPECT_EQ(Answer(Find(longName.c_str(), kWglNames, driver, library)), "long");
}
