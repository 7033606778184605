#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/TextDocument.h"

class Aes;
class MemoryStream;
class ProtectedString;
class Stream;

// The encrypted document format (docs/FORMAT.md describes every byte). A document is
// "tess", a version byte, a masked salt and IV, and an outer AES-256 chained-block layer;
// inside it (versions 2 and 3) a second masked salt and IV and an inner AES-256 counter
// layer over the Deflate stream (container kAdler) of the UTF-8 text. Keys come from the
// password and the salts through the program's SHA-512; version 3 adds a 50,000-round
// derivation. Versions 0 to 3 are read, version 3 is written.
//
// Plaintext, keys and the password never stay in memory that these functions release:
// their own buffers are cleared before release, and each key derivation, read and write
// ends with a stack wipe (WipeStackArea). Main thread only (the stack wipe's state).
class DocumentFormat {
public:
    static constexpr u8 kMagic[4] = {'t', 'e', 's', 's'};
    static constexpr u8 kVersion = 3;
    static constexpr i32 kHeaderBytes = 85;
    static constexpr i32 kSaltBytes = 64;
    static constexpr i32 kBlockBytes = 16;
    static constexpr i32 kKeyBytes = 64;
    static constexpr i32 kDerivationRounds = 50000;
    // Opening refuses larger files and texts (a text read into a document counted as it
    // will be saved) and texts of more lines than the cap (TextDocument::kMaxLines, or a
    // document's own); saving refuses what opening would refuse. Each operation takes the
    // file limit it applies, kMaxFileBytes unless a caller lowers it (a value outside
    // 1..kMaxFileBytes is kMaxFileBytes).
    static constexpr i64 kMaxFileBytes = 512ll << 20;
    static constexpr i64 kMaxTextBytes = 1ll << 30;

    // The header cipher's key K_H and initial counter block C_H.
    static const u8 kHeaderKey[32];
    static const u8 kHeaderCounter[16];

    // Empties and rewinds out, then writes a version 3 document of text under the stored
    // password. False, with out empty, when no password is stored, the text is longer than
    // kMaxTextBytes, has more than maxLines lines, or the document would exceed
    // maxFileBytes: opening refuses each.
    static bool Write(MemoryStream& out, const String& text, const ProtectedString& password,
                      i64 maxFileBytes = kMaxFileBytes, i64 maxLines = TextDocument::kMaxLines);
    // The same for the text of a document as GetText joins it, without assembling it: jobs
    // copy their pieces out of the lines under the text lock, held until the stream is
    // written. The line cap is the document's own (GetMaxLines). The same text and random
    // draw give the same bytes as the form above.
    static bool Write(MemoryStream& out, TextDocument& document, const ProtectedString& password,
                      i64 maxFileBytes = kMaxFileBytes);
    // The same into any stream, from where it stands, without holding the document: the
    // bytes go out a block of 64 KiB at a time as the text is compressed and encrypted, so
    // beside the lines only a few compressed pieces and the encoders are held. False where
    // the forms above fail, or when out refuses a write; out may then hold a partial
    // document, which the caller discards.
    // The text is compressed in pieces side by side on the global job system, or, with
    // kOneThread, one after another on the calling thread (the same bytes either way):
    // a writer beside the editor leaves the other cores to it.
    enum class Compression : u8 { kParallel, kOneThread };
    static bool Write(Stream& out, TextDocument& document, const ProtectedString& password,
                      i64 maxFileBytes = kMaxFileBytes, Compression compression = Compression::kParallel);

    // Writes the document to path through a safe write (File::Create: a temporary beside it,
    // synced and renamed over it on success, discarded on failure), so path holds either
    // its old contents or the whole new document. False when the file cannot be made, the
    // write fails or Write refuses the text.
    static bool WriteFile(const String& path, TextDocument& document, const ProtectedString& password,
                          i64 maxFileBytes = kMaxFileBytes, Compression compression = Compression::kParallel);

    // A body read into a document's lines is held in pieces of at most kBodyPieceBytes
    // (whole cipher blocks), each its own heap block, so that a large one takes the free room
    // the heap keeps rather than one block of its size, and goes back to the heap a piece at
    // a time as it is decoded; the whole-text form holds it in one.
    // SetBodyPieceBytes changes the size (rounded up to whole blocks; below one block,
    // kBodyPieceBytes again): tests cut bodies at chosen places. Main thread only.
    static constexpr i64 kBodyPieceBytes = 1ll << 20;
    static void SetBodyPieceBytes(i64 bytes);

    // Reads a document of version 0 to 3 from the start of source (a source that cannot
    // seek is read from where it stands) and replaces text with its contents. False, with
    // text unchanged, on a short or foreign header, a version outside 0..3, a file over
    // maxFileBytes, a trailing partial block, a body too short for its fields, an inflate
    // failure (which a wrong password gives), a text over maxTextBytes, or no password.
    // Memory: the file's body and then the text itself, never a second copy of the text; a
    // text over the limit is refused once its first byte past the limit is decoded, having
    // kept none of it.
    static bool Read(Stream& source, const ProtectedString& password, String& text,
                     i64 maxTextBytes = kMaxTextBytes, i64 maxFileBytes = kMaxFileBytes);
    // The same into a document's lines (replaced as SetText replaces them: the line-end mode
    // by majority, the history forgotten, unmodified), decoded piece by piece: the text is
    // never held joined. False, with the document untouched, where the form above fails,
    // where the text as it will be saved (every line end the majority's, as GetText joins
    // it: TextDocument::JoinedTextBytes) is over maxTextBytes, or where the text has more
    // lines than the document's GetMaxLines. why, when given, gets kBytes or kLines when a
    // text passes one of these caps, and is left as it was on any other failure. The stream
    // is decoded twice: once to check it and count its bytes and lines, keeping nothing, so
    // that a text over either limit is refused before any of it is kept, then into the
    // lines. Memory: the file's body in pieces, whose front is cleared and given back to the
    // heap as it is decoded the second time (the lines take it), and the lines (a line longer than a
    // decoded piece is held twice as it ends).
    static bool Read(Stream& source, const ProtectedString& password, TextDocument& document,
                     i64 maxTextBytes = kMaxTextBytes, i64 maxFileBytes = kMaxFileBytes,
                     TextDocument::Refusal* why = nullptr);

    // The 50,000-round derivation over the password's bytes and a 64-byte key, in place (the
    // String form leaves a key of any other length alone).
    static void DeriveDocumentKey(const u8* password, i32 passwordBytes, u8 key[kKeyBytes]);
    static void DeriveDocumentKey(const String& password, Array<u8>& key);
    // DeriveDocumentKey, then a stack wipe.
    static void DeriveDocumentKeyAndWipe(const u8* password, i32 passwordBytes, u8 key[kKeyBytes]);

    // Keys the context with K_H (256 bits) and loads C_H as its working block.
    static void InitHeaderCipher(Aes& cipher);
    // XORs blocks 16-byte blocks of data with the next header keystream blocks; the
    // context's working block carries the counter from call to call.
    static void ApplyHeaderKeystream(Aes& cipher, u8* data, i32 blocks);

    // H(S(P, salt)): the program's SHA-512 of the password's bytes followed by each salt
    // byte as a Unicode code point in UTF-8 (0x00-0x7F one byte, 0x80-0xFF two).
    static void SaltedPasswordHash(const u8* password, i32 passwordBytes, const u8 salt[kSaltBytes],
                                   u8 key[kKeyBytes]);
};
