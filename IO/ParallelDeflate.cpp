#include "IO/ParallelDeflate.h"

#include <string.h>

#include "Core/Heap.h"
#include "Core/ParallelFor.h"
#include "Core/Profiler.h"
#include "Core/Thread.h"
#include "Core/Wipe.h"
#include "IO/Deflate.h"

namespace {

constexpr u32 kAdlerBase = 65521;

// A piece's compressed bytes: growth copies into a new block and wipes what the old one
// held, and release wipes what was written.
class PieceBuffer : public Stream {
public:
    PieceBuffer() = default;
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    ~PieceBuffer() override { Release(); }

    bool Reserve(u64 capacity) {
        if (capacity <= m_capacity)
            return true;
        u8* data = static_cast<u8*>(MemAlloc(capacity, 16));
        if (!data)
            return false;
        if (m_data) {
            memcpy(data, m_data, m_size);
            WipeMemory(m_data, m_size);
            MemFree(m_data);
        }
        m_data = data;
        m_capacity = capacity;
        return true;
    }
    bool Write(const void* buffer, u32 count, u32* done) override {
        if (done)
            *done = 0;
        if (m_size + count > m_capacity && !Reserve(m_capacity + m_capacity / 2 + count))
            return false;
        memcpy(m_data + m_size, buffer, count);
        m_size += count;
        if (done)
            *done = count;
        return true;
    }
    u32 GetFlags() const override { return kOpen | kWritable; }
    void Release() {
        if (m_data) {
            WipeMemory(m_data, m_size);
            MemFree(m_data);
        }
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    const u8* Data() const { return m_data; }
    u64 Size() const { return m_size; }

private:
    u8* m_data = nullptr;
    u64 m_size = 0;
    u64 m_capacity = 0;
};

struct Piece {
    PieceBuffer output;
    u32 adler = 1;
    bool ok = false;
};

bool WriteAll(Stream& out, const u8* p, u64 n) {
    while (n > 0) {
        u32 chunk = n > 0x40000000u ? 0x40000000u : u32(n);
        u32 done = 0;
        if (!out.Write(p, chunk, &done) || done != chunk)
            return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace

u32 ParallelDeflate::CombineAdler32(u32 adlerA, u32 adlerB, u64 lengthB) {
    // Appending b's bytes x_1..x_n gives low = lowA + sum x_i and high = highA + n lowA +
    // sum (n - i + 1) x_i; b's own sums (from 1) are lowB = 1 + sum x_i and highB = n +
    // sum (n - i + 1) x_i.
    u64 n = lengthB % kAdlerBase;
    u64 lowA = adlerA & 0xFFFF, highA = adlerA >> 16;
    u64 lowB = adlerB & 0xFFFF, highB = adlerB >> 16;
    u64 low = (lowA + lowB + kAdlerBase - 1) % kAdlerBase;
    u64 high = (highA + highB + n * lowA + kAdlerBase - n) % kAdlerBase;
    return u32(low | high << 16);
}

namespace {

// The input as given: one buffer (bytes) or a source copying ranges of it.
struct Input {
    const u8* bytes = nullptr;
    const ParallelDeflate::Source* source = nullptr;
};

// A source's bytes go through a scratch block of the history and one slice at a time.
constexpr i64 kSliceBytes = 65536;

// A worker's encoder and scratch block, made for its first piece and kept for the others:
// each piece would otherwise allocate, clear and wipe half a megabyte of tables. Release
// wipes every buffer that held input bytes.
struct Coder {
    Deflate* deflate = nullptr;
    u8* scratch = nullptr;
    static constexpr u64 kScratchBytes = u64(Deflate::kHalfWindow + kSliceBytes);

    Coder() = default;
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    ~Coder() { Release(); }
    void Release() {
        if (deflate) {
            deflate->WipeBuffers();
            deflate->Destroy();
            delete deflate;
            deflate = nullptr;
        }
        if (scratch) {
            WipeMemory(scratch, kScratchBytes);
            MemFree(scratch);
            scratch = nullptr;
        }
    }
};

// Compresses the piece [begin, end) of the input behind its history (when primed) into
// piece with the worker's coder; the piece's Adler-32 goes beside it.
void CompressPiece(const Input& input, i64 begin, i64 end, bool last, const ParallelDeflate::Options& options,
                   Piece& piece, Coder& coder) {
    u64 length = u64(end - begin);
    // Room for text; less compressible input grows the buffer.
    if (!piece.output.Reserve(length / 2 + 4096))
        return;
    if (input.source && !coder.scratch) {
        coder.scratch = static_cast<u8*>(MemAlloc(Coder::kScratchBytes, 16));
        if (!coder.scratch)
            return;
    }
    if (!coder.deflate)
        coder.deflate = new Deflate(nullptr, nullptr, options.level);
    Deflate& deflate = *coder.deflate;
    u8* scratch = input.source ? coder.scratch : nullptr;
    deflate.SetContainer(last ? DeflateContainer::kRaw : DeflateContainer::kStored);
    deflate.Reset();
    bool ok = deflate.SetOutput(&piece.output);
    if (ok && options.primed && begin > 0) {
        i64 history = begin < Deflate::kHalfWindow ? begin : i64(Deflate::kHalfWindow);
        const u8* window = input.bytes ? input.bytes + begin - history : scratch;
        if (scratch)
            ok = (*input.source)(begin - history, history, scratch);
        ok = ok && deflate.SetDictionary(window, u32(history));
    }
    u32 adler = 1;
    const i64 sliceBytes = scratch ? kSliceBytes : 0x40000000;
    for (i64 at = begin; ok && at < end;) {
        i64 chunk = end - at > sliceBytes ? sliceBytes : end - at;
        const u8* slice = input.bytes ? input.bytes + at : scratch;
        if (scratch)
            ok = (*input.source)(at, chunk, scratch);
        if (!ok)
            break;
        adler = Adler32::Update(slice, u64(chunk), adler);
        i64 written = 0;
        ok = deflate.Write(slice, chunk, &written) && written == chunk;
        at += chunk;
    }
    ok = deflate.Finish() && ok;
    piece.adler = adler;
    piece.ok = ok;
}

bool CompressInput(const Input& input, i64 size, Stream& out, const ParallelDeflate::Options& options,
                   ParallelFor* runner) {
    PROFILE_SCOPE(9, "ParallelDeflate::Compress");
    u32 container = options.container;
    if (size < 0 || (size > 0 && !input.bytes && !(input.source && input.source->IsSet())) ||
        options.pieceBytes < 1 ||
        (container != DeflateContainer::kRaw && container != DeflateContainer::kAdler &&
         container != DeflateContainer::kZlib))
        return false;
    const i64 pieceBytes = options.pieceBytes;
    i64 count64 = (size + pieceBytes - 1) / pieceBytes;
    if (count64 < 1)
        count64 = 1;
    if (count64 > 0x7FFFFFFF)
        return false;
    const i32 count = i32(count64);
    Piece* pieces = new Piece[count];

    // One coder per worker slot: a slot runs one batch at a time.
    const i32 slots = runner && count > 1 ? i32(runner->GetSystem()->GetWorkerCount()) : 1;
    Coder* coders = new Coder[slots > 0 ? slots : 1];
    // Pieces are compressed a group at a time and the group goes out in order before the
    // next starts, so that only a group's compressed pieces are held; a receiver told the
    // length first needs them all.
    // Two per processor the process may run on, where the workers are more: more would only
    // wait, holding their output.
    const i32 usable = i32(Thread::GetUsableCoreCount());
    const i32 busy = slots < usable ? slots : usable;
    const i32 group = options.onSize.IsSet() ? count : 2 * (busy > 0 ? busy : 1);
    bool ok = true;
    u32 adler = 1;
    for (i32 from = 0; ok && from < count; from += group) {
        const i32 n = count - from < group ? count - from : group;
        auto compress = [&](i32 k, i32 worker) {
            const i32 first = from + k;
            i64 begin = i64(first) * pieceBytes;
            i64 end = begin + pieceBytes < size ? begin + pieceBytes : size;
            if (worker >= 0 && worker < slots) {
                CompressPiece(input, begin, end, first == count - 1, options, pieces[first], coders[worker]);
            } else {
                Coder own;
                CompressPiece(input, begin, end, first == count - 1, options, pieces[first], own);
            }
        };
        if (runner && n > 1)
            runner->RunBatches(compress, n, 1);
        else
            for (i32 k = 0; k < n; ++k)
                compress(k, 0);

        // The first group is checked before the header goes: a stream that fails there
        // leaves out untouched.
        if (from == 0) {
            u64 total = container == DeflateContainer::kZlib ? 6 : container == DeflateContainer::kAdler ? 4 : 0;
            for (i32 i = 0; i < n; ++i) {
                ok = ok && pieces[i].ok;
                total += pieces[i].output.Size();
            }
            if (ok && options.onSize.IsSet())
                ok = options.onSize(total);
            if (ok && container == DeflateContainer::kZlib) {
                const u8 header[2] = {0x78, 0xDA};
                ok = WriteAll(out, header, 2);
            }
        }
        for (i32 i = from; i < from + n; ++i) {
            Piece& piece = pieces[i];
            ok = ok && piece.ok && WriteAll(out, piece.output.Data(), piece.output.Size());
            i64 begin = i64(i) * pieceBytes;
            i64 end = begin + pieceBytes < size ? begin + pieceBytes : size;
            adler = ParallelDeflate::CombineAdler32(adler, piece.adler, u64(end - begin));
            // Each piece goes as soon as it is out.
            piece.output.Release();
        }
    }
    delete[] coders;
    delete[] pieces;
    if (ok && container != DeflateContainer::kRaw) {
        const u8 trailer[4] = {u8(adler >> 24), u8(adler >> 16), u8(adler >> 8), u8(adler)};
        ok = WriteAll(out, trailer, 4);
    }
    return ok;
}

}  // namespace

bool ParallelDeflate::Compress(const void* data, i64 size, Stream& out, const Options& options, ParallelFor* runner) {
    Input input;
    input.bytes = static_cast<const u8*>(data);
    return CompressInput(input, size, out, options, runner);
}

bool ParallelDeflate::Compress(const Source& source, i64 size, Stream& out, const Options& options,
                               ParallelFor* runner) {
    Input input;
    input.source = &source;
    return CompressInput(input, size, out, options, runner);
}
