#pragma once

#include <string.h>

#include "Core/Types.h"

// The order in which the GL loader looks a name up (OpenGLWrapper::GetProcAddress), free of
// the system so that it is tested as a table: first the driver (glXGetProcAddress,
// wglGetProcAddress) under the name, then under the name with "ARB" and with "EXT"
// appended; then the GL library's own exports under the name and, where the library keeps
// entry points under suffixed names too (opengl32), under those.
//
// A window system's extension functions are asked of the driver alone, under their exact
// name: the library may export a function of a related name with other arguments
// (opengl32's wglChoosePixelFormat takes two, the extension's six), and a call through the
// wrong type unbalances the stack of a 32-bit program.
namespace ProcLookup {

struct Sources {
    bool suffixes;         // the driver is also asked for the name + "ARB" and + "EXT"
    bool library;          // then the library's exports under the name
    bool librarySuffixes;  // and under the suffixed names
};
constexpr Sources kGlxNames = {true, true, false};
constexpr Sources kWglNames = {true, true, true};
constexpr Sources kDriverOnly = {false, false, false};

// driver(name) and library(name) give an address or null; the first non-null one wins.
template <class Driver, class Library>
void* Find(const char* name, const Sources& sources, Driver&& driver, Library&& library) {
    if (void* address = driver(name))
        return address;
    char suffixed[128];
    u64 length = strlen(name);
    bool fits = length + 4 <= sizeof(suffixed);
    const char* suffixes[] = {"ARB", "EXT"};
    if (fits) {
        memcpy(suffixed, name, length);
        if (sources.suffixes) {
            for (const char* suffix : suffixes) {
                memcpy(suffixed + length, suffix, 4);
                if (void* address = driver(suffixed))
                    return address;
            }
        }
    }
    if (!sources.library)
        return nullptr;
    if (void* address = library(name))
        return address;
    if (fits && sources.librarySuffixes) {
        for (const char* suffix : suffixes) {
            memcpy(suffixed + length, suffix, 4);
            if (void* address = library(suffixed))
                return address;
        }
    }
    return nullptr;
}

}  // namespace ProcLookup
