/*
 * Reads and writes variables as text assignments. LoadFile finds the file, ParseAssignments joins
 * the words of each name and looks the variable up, and Parse hands the value to one of its
 * setters; a null message from there means success, and a bad assignment is logged and ends the
 * load. Saving formats the chosen variables into memory, and SaveFile replaces the file only when
 * those bytes differ from what it holds.
 */
#include "Text/ConfigFile.h"

#include <string.h>

#include "Core/ConfigVar.h"
#include "Core/Log.h"
#include "Core/StringBuffer.h"
#include "IO/File.h"
#include "IO/FileSystem.h"
#include "IO/MemoryStream.h"
#include "IO/Path.h"
#include "IO/Vfs.h"
#include "Text/Tokenizer.h"

namespace {

constexpr const char* kExpectedValue = "expected a value";
constexpr const char* kExpectedName = "expected a variable name";
constexpr const char* kExpectedAssign = "expected \"=\"";
constexpr const char* kUnknownVariable = "unknown variable";
// For the tokenizer's one error without a message ("#").
constexpr const char* kInvalidCharacter = "invalid character";

const char* TokenError(const Token& t, const char* otherwise) {
    if (t.Type() != TokenType::kError)
        return otherwise;
    return t.Message() ? t.Message() : kInvalidCharacter;
}

// "file:line: name: message", the name left out when there is none yet.
void Warn(const Token& at, u32 line, const char* name, const char* message) {
    if (name)
        Log::PrintfLevel(Log::kLevelWarning, "%s:%u: %s: %s", at.Source().CStr(), line, name, message);
    else
        Log::PrintfLevel(Log::kLevelWarning, "%s:%u: %s", at.Source().CStr(), line, message);
}

// Whether the file at path holds exactly these bytes; it is read only when its size
// matches.
bool HoldsBytes(const String& path, const u8* bytes, i32 count) {
    File file(path, File::kModeRead, File::kDefaultShare);
    if (!file.IsOpen())
        return false;
    if (file.GetSize() != count)
        return false;
    Array<u8> old;
    if (!Stream::ReadAll(file, old, 0, count) || old.Count() != count)
        return false;
    // Empty content matches an empty file without a compare, since memcmp must not be given a null
    // pointer even for 0 bytes.
    return count == 0 || memcmp(old.Data(), bytes, u64(count)) == 0;
}

}  // namespace

namespace ConfigFile {

bool Parse(ConfigVar& variable, Tokenizer& tokenizer, const char** error) {
    Token t;
    i32 type = tokenizer.Next(t);
    bool sign = type == TokenType::kPlus || type == TokenType::kMinus;
    bool negative = type == TokenType::kMinus;
    // After a sign only a number will do: a minus before a word ends in the expected-value
    // message.
    if (sign)
        type = tokenizer.Next(t);
    const char* message;
    // An integer's sign goes apart from its magnitude: "-5" arrives as SetInteger(true, 5), while
    // "-1.5" becomes SetFloat(-1.5).
    if (type == TokenType::kInteger)
        message = variable.SetInteger(negative, t.Value());
    else if (type == TokenType::kFloat)
        message = variable.SetFloat(negative ? -t.Double() : t.Double());
    else if (!sign && t.IsWordOrLiteral())
        message = variable.SetText(StringView(t.Text(), i32(t.TextLength())));
    else
        message = TokenError(t, kExpectedValue);
    if (error)
        *error = message;
    return message == nullptr;
}

// Ends without a line break; the registry's Write adds one after each variable.
bool Write(const ConfigVar& variable, Stream& stream) {
    StringBuffer line;
    line.Append(variable.GetName());
    line.Append(" = ");
    variable.FormatItem(line, 0);
    return WriteExact(stream, line.Data(), u32(line.Length()));
}

bool WriteItem(const ConfigVar& variable, Stream& stream, u32 which) {
    StringBuffer item;
    if (!variable.FormatItem(item, which))
        return false;
    return WriteExact(stream, item.Data(), u32(item.Length()));
}

bool ParseAssignments(Tokenizer& tokenizer) {
    Token t;
    if (tokenizer.Peek(t) == TokenType::kEnd)
        return true;
    StringBuffer name;
    for (;;) {
        name.Clear();
        // t is still the peeked first token of the name, from before the loop or from the end of
        // the last round, so this is the line the name starts on.
        u32 nameLine = t.Line();
        // Reads a word, then peeks for a dot: "ui.font = 3" builds "ui", "ui.", "ui.font" and
        // leaves t on "=". In "ui. = 3" the "=" stands where a word must, and the warning names
        // "ui.".
        for (;;) {
            tokenizer.Next(t);
            t.KeywordToIdentifier();
            if (t.Type() != TokenType::kIdentifier) {
                Warn(t, t.Line(), name.IsEmpty() ? nullptr : name.CStr(), TokenError(t, kExpectedName));
                return false;
            }
            name.Append(t.Text(), i32(t.TextLength()));
            if (tokenizer.Peek(t) != TokenType::kDot)
                break;
            tokenizer.Consume();
            name.Append(".");
        }
        if (t.Type() != TokenType::kAssign) {
            Warn(t, t.Line(), name.CStr(), TokenError(t, kExpectedAssign));
            return false;
        }
        tokenizer.Consume();
        ConfigVar* variable = ConfigVar::Find(name.View());
        if (!variable) {
            Warn(t, nameLine, name.CStr(), kUnknownVariable);
            return false;
        }
        tokenizer.Peek(t);  // the value's position, for the message
        const char* message = nullptr;
        if (!Parse(*variable, tokenizer, &message)) {
            // Parse reads into a token of its own, so t still marks where the value began, its
            // sign included.
            Warn(t, t.Line(), name.CStr(), message);
            return false;
        }
        if (tokenizer.Peek(t) == TokenType::kEnd)
            return true;
    }
}

bool LoadFile(const String& path) {
    Path full(path);
    full.MakeAbsolute(FileSystem::GetUserDir().GetString());
    // Through the Vfs in its lookup order (by default the data directory, the mounted
    // archives, then the name as given), letting others read, write and delete the file.
    VfsFile file;
    if (!file.Open(full.GetString(), File::kModeRead, File::kDefaultShare) &&
        !file.Open(path, File::kModeRead, File::kDefaultShare))
        return false;
    Tokenizer tokenizer(Tokenizer::kModeSkin);
    // The tokenizer is given the file's address, so the file stays open until the parse is done.
    tokenizer.SetSource(&file, path);
    bool applied = ParseAssignments(tokenizer);
    file.Close();
    return applied;
}

bool Write(const ConfigRegistry& registry, Stream& stream, u32 mask) {
    for (const ConfigVar* v : registry.GetVariables()) {
        if (mask != 0 && !(v->GetFlags() & mask))
            continue;
        if (!Write(*v, stream) || !WriteExact(stream, "\n", 1))
            return false;
    }
    return true;
}

bool SaveFile(const ConfigRegistry& registry, const String& path, u32 mask) {
    // Formatting into memory first keeps a failure here away from the file and gives the bytes to
    // compare with the old content.
    MemoryStream text;
    if (!Write(registry, text, mask))
        return false;
    Path full(path);
    full.MakeAbsolute(FileSystem::GetUserDir().GetString());
    if (HoldsBytes(full.GetString(), text.GetData(), text.Size()))
        return true;
    File file;
    if (!file.CreateSafe(full.GetString()))
        return false;
    // Close replaces the old file only after every byte was written and synced.
    if (!WriteExact(file, text.GetData(), u32(text.Size()))) {
        file.Discard();
        return false;
    }
    return file.Close();
}

}  // namespace ConfigFile
