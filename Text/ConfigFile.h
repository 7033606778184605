#pragma once

#include "Core/String.h"
#include "Core/Types.h"

class ConfigRegistry;
class ConfigVar;
class Stream;
class Tokenizer;

// The configuration file of the registered variables (Core/ConfigVar.h): "name = value"
// assignments read with the tokenizer in its skin mode (white space, line breaks and
// comments carry no meaning), and the same lines written to streams.
//   file       = { assignment }
//   assignment = name "=" value
//   name       = word { "." word }     keywords count as words; "a . b" names "a.b"
//   value      = [ "+" | "-" ] number | word | quoted text, as the variable takes it
namespace ConfigFile {

// An optional sign and one value token, handed to the variable's setters. False, with a
// static message in *error (when given), when the variable did not take it.
bool Parse(ConfigVar& variable, Tokenizer& tokenizer, const char** error = nullptr);
// "name = value"; true only when every byte was written.
bool Write(const ConfigVar& variable, Stream& stream);
// The value alone (which 0) or the default (otherwise).
bool WriteItem(const ConfigVar& variable, Stream& stream, u32 which);

// Applies assignments to the registered variables until the input ends; see LoadFile.
bool ParseAssignments(Tokenizer& tokenizer);
// The path is taken under the file system's user directory, then as given; true when the
// file was found and every assignment applied. The first bad assignment stops the load with
// a warning that names the file and line; assignments before it keep their effect.
bool LoadFile(const String& path);
// One "name = value" line for each of the registry's variables whose flags share a bit
// with the mask (all for mask 0); false at the first incomplete write.
bool Write(const ConfigRegistry& registry, Stream& stream, u32 mask);
// Writes the selected variables to the path under the user directory through a safe write,
// leaving the file untouched when its bytes would not change. False, with the old file
// kept, when any write, the flush or the replacement failed.
bool SaveFile(const ConfigRegistry& registry, const String& path, u32 mask);

}  // namespace ConfigFile
