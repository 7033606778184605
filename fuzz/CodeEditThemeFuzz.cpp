// The colour-theme reader on arbitrary text. Whatever record a read leaves (complete or
// cut short by bad text), the writer's text of it reads back to the same record.

#include <stddef.h>
#include <stdint.h>

#include "Core/Core.h"
#include "Gui/CodeEdit/CodeEditTheme.h"
#include "IO/MemoryStream.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    MemoryStream in(data, i32(size));
    CodeEditTheme theme;
    theme.Read(in);

    MemoryStream text;
    Check(theme.Write(text));
    Check(text.Rewind());
    CodeEditTheme again;
    Check(again.Read(text));
    Check(again.Equals(theme));

    theme.Complete();
    return 0;
}
