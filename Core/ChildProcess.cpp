/*
 * Splits argument strings and ends the life of a child's owner and its stream readers.
 */
#include "Core/ChildProcess.h"

ChildProcess::ChildProcess() = default;

// A subclass's notifications are gone by the time this runs: a subclass that wants
// OnExited kills its child in its own destructor.
ChildProcess::~ChildProcess() {
    // CloseAll also runs when no child is held, since it covers the readers and pipes.
    if (IsRunning())
        Kill();
    else
        CloseAll();
}

Array<String> ChildProcess::SplitArguments(const String& arguments) {
    Array<String> pieces;
    const char* text = arguments.CStr();
    i32 length = arguments.Length();
    Array<char> piece;
    bool quoted = false;
    auto finish = [&]() {
        if (piece.Count() > 0)
            pieces.PushBack(String::FromChars(piece.Data(), piece.Count()));
        piece.Resize(0);
    };
    for (i32 i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 128 up do not compare as negative and separate arguments.
        u8 c = u8(text[i]);
        if (c == '"') {
            quoted = !quoted;
        } else if (c <= 32 && !quoted) {
            finish();
        } else {
            piece.PushBack(char(c));
        }
    }
    // The last piece has no separator after it. The text a "b c"d gives two pieces, a and b cd.
    finish();
    return pieces;
}

ChildProcessReader::ChildProcessReader(ChildProcess* owner, i32 stream, i32 descriptor)
    : m_owner(owner), m_stream(stream), m_descriptor(descriptor) {
    m_started.InitManualReset();
    SetName(String::FromCString(stream == 0 ? "child output" : "child error"));
}

ChildProcessReader::~ChildProcessReader() {
    // The thread must have ended before its event is destroyed.
    Join();
    m_started.Destroy();
}
