#pragma once

#include "Core/Types.h"
#include "Text/WordRule.h"

// A position in one line of UTF-8 text that moves over runs of one word class
// (WordRule::GetCharClass) where the text lies: nothing is copied or allocated, and each byte
// passed is read a bounded number of times, so a run costs what a scan of its bytes costs
// whatever its length. Characters are counted as String and Utf8Iterator walk them: a
// sequence that does not decode is one character, read as '?'.
//
// A step back needs no walk from the line's start: every byte that does not continue a
// sequence starts a character, and a continuation byte belongs to the lead byte at most five
// bytes before it or is a character of its own.
class WordScan {
public:
    // byte is a character start in text[0, length) or length; ch is that character's index.
    WordScan(const char* text, i32 length, i32 byte, i32 ch) : m_text(text), m_length(length), m_byte(byte), m_ch(ch) {}

    i32 GetByte() const { return m_byte; }
    i32 GetChar() const { return m_ch; }

    // The class of the character after the position; -1 at the line's end.
    i32 ClassAfter() const;
    // The class of the character before the position; -1 at the line's start.
    i32 ClassBefore() const;
    // Moves past the characters of class cls after the position.
    void SkipForward(WordRule::CharClass cls);
    // Moves back over the characters of class cls before the position.
    void SkipBackward(WordRule::CharClass cls);

private:
    const char* m_text;
    i32 m_length;
    i32 m_byte;
    i32 m_ch;
};
