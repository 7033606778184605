#include "Render/GL/OpenGLWrapper.h"

#include "Core/ConfigVar.h"
#include "Core/StaticInit.h"

namespace {
// The GL context variables come first in the slot, then the loader's statics.
TS_STATIC_INIT(StaticInit::kGlLoader) IntConfigVar s_debugContext("gl_debug_context", 0);
TS_STATIC_INIT(StaticInit::kGlLoader) IntConfigVar s_ignoreNotifications("gl_debug_context_ignore_notifications", 1);

struct LoaderSlot {
    OpenGLWrapper::Statics statics;
    LoaderSlot() { StaticInit::Mark(StaticInit::kGlLoader); }
};
// Destroyed at exit, which releases the library name.
TS_STATIC_INIT(StaticInit::kGlLoader) LoaderSlot s_loader;
}  // namespace

OpenGLWrapper::Statics& OpenGLWrapper::GetStatics() { return s_loader.statics; }
