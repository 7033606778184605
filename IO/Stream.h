#pragma once

#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

// The byte-stream interface. Every operation has a default, so a subclass overrides only
// what it can do. Streams are reference counted (held through RefPtr) and used by one
// thread at a time.
//
// Read and Write report the bytes moved in *done: true with done < count at the end of
// the data, false only on an error. Callers that need exactly count bytes treat a short
// count as a failure.
class Stream : public RefCounted {
public:
    // GetFlags bits.
    static constexpr u32 kOpen = 1;
    static constexpr u32 kReadable = 2;
    // Bidirectional serialisers write when this bit is set and read when it is clear.
    static constexpr u32 kWritable = 4;
    // Tell, GetSize and Seek work.
    static constexpr u32 kSeekable = 8;
    // Every write goes to the end.
    static constexpr u32 kAppend = 16;
    // Reading one character at a time is cheap.
    static constexpr u32 kSelfBuffered = 32;

    // Seek origins.
    static constexpr u32 kSeekSet = 0;
    static constexpr u32 kSeekCur = 1;
    static constexpr u32 kSeekEnd = 2;

    // The utilities move data in pieces of this size through a buffer on the stack.
    static constexpr u32 kChunkSize = 8192;

    Stream() = default;
    ~Stream() override = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual bool Read(void* buffer, u32 count, u32* done);
    virtual bool Write(const void* buffer, u32 count, u32* done);
    virtual bool Close();
    virtual u32 GetFlags() const;
    // Seek(0, kSeekSet).
    virtual bool Rewind();
    // Seek(0, kSeekEnd).
    virtual bool SeekToEnd();
    virtual bool Seek(i64 offset, u32 whence);
    // -1 when the position is not known.
    virtual i64 Tell();
    // Through Tell and Seek, returning to the position; -1 when not known.
    virtual i64 GetSize();
    virtual bool Flush();
    // Ends the stream at the current position.
    virtual bool Truncate();
    virtual bool IsAtEnd();
    // A new, independent stream over the same data at the same position, or null.
    virtual Stream* Clone();
    // The last pushed-back character first, else one byte (0..255); -1 at the end or on
    // an error.
    virtual i32 ReadChar();
    // Pushes c back (last in, first out); a negative c is ignored.
    virtual void UngetChar(i32 c);

    // The serialization context of the package code that writes or reads the stream, kept
    // here untyped (GetSerializationContext and SetSerializationContext of the Reflection
    // module); null until that code sets it. The stream's own operations never use it.
    void* GetContextSlot() const { return m_serializationContext; }
    void SetContextSlot(void* context) { m_serializationContext = context; }

    // Characters delivered by ReadChar less those pushed back.
    i32 GetCharCount() const { return m_charCount; }
    void SetCharCount(i32 count) { m_charCount = count; }
    i32 GetUngetCount() const { return m_unget.Count(); }

    // Reads the whole stream into out (replacing its contents), with extra bytes of spare
    // capacity behind the data. A seekable stream is read from its start; any other from
    // the current position. False when extra is negative, the data exceed maxSize or a
    // read fails (out then holds what was read).
    static bool ReadAll(Stream& s, Array<u8>& out, i32 extra, i32 maxSize);
    // Reads exactly count bytes, in as many reads as the stream needs (a stream may deliver
    // less than asked without being at its end); false when a read fails or the data end
    // first. ReadExact below takes one read.
    static bool ReadFully(Stream& s, void* buffer, u32 count);
    // Copies count bytes, or everything up to the end of src when count is negative;
    // false on any failed or short transfer.
    static bool Copy(Stream& dst, Stream& src, i64 count);
    // Reads and discards count bytes (false when the stream ends first); a negative count
    // is a relative seek.
    static bool Skip(Stream& s, i64 count);
    // Writes count zero bytes; a negative count is a relative seek.
    static bool WriteZeros(Stream& s, i64 count);

protected:
    // Pops a pushed-back character into *c and counts it as read.
    TS_FORCEINLINE bool PopUnget(i32* c) {
        i32 n = m_unget.Count();
        if (n == 0)
            return false;
        *c = m_unget[n - 1];
        m_unget.Resize(n - 1);
        ++m_charCount;
        return true;
    }

    void* m_serializationContext = nullptr;
    StackArray<i32, 8> m_unget;
    i32 m_charCount = 0;
};

// Exact transfers in one call: a short read or write is a failure, and a count of 0 a
// success that leaves the stream alone.
bool ReadExact(Stream& s, void* buffer, u32 count);
bool WriteExact(Stream& s, const void* buffer, u32 count);
