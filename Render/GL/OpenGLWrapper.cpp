#include "Render/GL/OpenGLWrapper.h"

#include "Core/StaticInit.h"

namespace {
struct LoaderSlot {
    OpenGLWrapper::Statics statics;
    LoaderSlot() { StaticInit::Mark(StaticInit::kGlLoader); }
};
// Destroyed at exit, which releases the library name.
TS_STATIC_INIT(StaticInit::kGlLoader) LoaderSlot s_loader;
}  // namespace

OpenGLWrapper::Statics& OpenGLWrapper::GetStatics() { return s_loader.statics; }
