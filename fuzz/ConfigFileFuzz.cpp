// The configuration file parser on arbitrary bytes, over variables of every kind (one
// bounded, one with a dotted name). Whatever it applies must stay within the variables'
// ranges, and the registry's own output must read back to the same output.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Core/ConfigVar.h"
#include "Core/Core.h"
#include "IO/MemoryStream.h"
#include "Text/ConfigFile.h"
#include "Text/Tokenizer.h"
#include "fuzz/FuzzCheck.h"

namespace {

IntConfigVar s_tabs("tabs", 4);
IntConfigVar s_width("width", 800, 0, 0, kMaxWindowExtent);
IntConfigVar s_dotted("r.flush", 0, 1);
FloatConfigVar s_deadzone("i_gamepad_deadzone", 0.25f, 1);
StringConfigVar s_device("s_alsa_device", "", ConfigVar::kFlagHidden);

bool Parse(const void* data, i32 size) {
    MemoryStream stream(data, size);
    Tokenizer tokenizer(Tokenizer::kModeSkin);
    tokenizer.SetSource(&stream, String("fuzz.cfg"));
    return ConfigFile::ParseAssignments(tokenizer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    ConfigRegistry* registry = ConfigRegistry::Get();
    for (ConfigVar* v : registry->GetVariables())
        v->ResetToDefault();
    Parse(data, i32(size));
    Check(s_width.GetValue() >= 0 && s_width.GetValue() <= kMaxWindowExtent);

    MemoryStream first;
    Check(ConfigFile::Write(*registry, first, 0));
    for (ConfigVar* v : registry->GetVariables())
        v->ResetToDefault();
    Check(Parse(first.GetData(), first.Size()));
    MemoryStream second;
    Check(ConfigFile::Write(*registry, second, 0));
    Check(first.Size() == second.Size() && memcmp(first.GetData(), second.GetData(), size_t(first.Size())) == 0);
    return 0;
}
