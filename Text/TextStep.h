#pragma once

#include "Core/Array.h"
#include "Core/FastRandom.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Text/TextDocument.h"

// The plan of one step of a TextDocument's history, made before anything changes: the text as
// the step's commands leave it, the most lines and bytes it passes through, and every block
// and list the step will need, so that all of it is had (or the step refused) first.
//
// Terms, in the order the plan uses them:
// - step: the commands one undo takes back, run in order (a first edit and a redo apply them,
//   an undo reverts them last to first).
// - measuring: the commands have not run yet (a first edit), so they do not know their own
//   positions; each finds them on the plan (ByteOfChar, CharCount, ...) on the text as the
//   commands before it leave it. An undo or redo is not measuring: the commands kept those
//   figures from their last run, and the plan follows only lengths and blocks.
// - source: an array of Strings a command holds (a paste's lines, a sort's saved lines) that
//   stand as lines of the modelled text.
// - held: a command keeps a String it puts in (it may undo later), so the line that takes it
//   shares it; not held, the command lets go of it when its run ends, and the line then has
//   the block to itself.
// - shared: a String's block that another String also points at (the command's copy, the
//   clipboard, a sort's saved lines). A line never writes into a shared block: it builds a
//   new one. Where the plan cannot tell, it takes a block as shared.
// - slot: a line the step touches, modelled on its own: its length, its block (own or
//   shared, and its capacity) and, while measuring, its bytes as spans over the document's
//   lines and the commands' texts. Lines the step does not touch stay runs of the document's
//   lines or of a source, never copied.
// - room: an empty block made ahead for one command and role (TextDocument::RoomRole), sized
//   for the most bytes the line it becomes holds until the step ends; the primitive that
//   needs a block there takes the room instead of allocating. Where the line holds a block of
//   its own, MakeRooms grows that block where it stands instead when the heap can, and the
//   primitive then changes the line in place.
// - cut: a slot the step leaves shorter than its block; once the step has ended, the line is
//   fitted to a smaller block where that pays (FitLines), as are the lines a typing group typed
//   into that this step does not type into (TextDocument::SpareAllowed).
// - scrambled: a range a last command sorts in an order the plan does not work out (a sort
//   measured on the document itself); each of its lines is taken as shared and looked at for a
//   fit afterwards.
//
// How one command is planned: each tells the plan what its next run does, in the shapes of the
// text primitives (TextDocument's Splice, Split, InsertLinesAt, JoinLines, DeleteRange, ...),
// and the plan decides every block as the primitive will, by the same room rules
// (TextDocument::SpliceWayOf, JoinedShapeOf, SplitKeepsTail, InsertKeepsTail, JoinsInLast,
// CopyBytes) on the same block states: where the primitive will need a block, the plan books a
// room for that command and role. Lists a command fills while it runs (NeedList) are booked the
// same way. Then Check holds the peak lines and bytes to the caps, MakeRooms makes every room
// and list at once (or none), and the step runs without allocating a line block or a list.
//
// The plan's own lists grow only ahead of each operation, by the most it adds (Room): a
// shortage there refuses the step (kMemory) with nothing changed, never ends the process.
//
// Sections: room of the plan's lists; lines (the order of the model); blocks and rooms;
// content; primitives; then.
class TextStep {
public:
    using Refusal = TextDocument::Refusal;
    using RoomRole = TextDocument::RoomRole;
    using RoomSlack = TextDocument::RoomSlack;

    // measuring: the commands are first runs, measured on the model's content; commands:
    // how many the step runs; typing: a step of typing, whose lines' rooms get spare room
    // (RoomSlack), every other step's being exact.
    TextStep(TextDocument& document, bool measuring, i32 commands, bool typing = false);
    TextStep(const TextStep&) = delete;
    TextStep& operator=(const TextStep&) = delete;

    bool Measuring() const { return m_measuring; }
    // Whether the command being planned is the step's last.
    bool IsLastCommand() const { return m_command == m_commandCount - 1; }
    // The next command's rooms are booked under its index (0, 1, ... in run order).
    void BeginCommand();

    // ---- The text as the commands planned so far leave it ----
    i32 LineCount() const { return m_lineCount; }
    i32 Length(i32 line);
    u32 LineEndMode() const { return m_lineEndMode; }
    // Content, for measuring (the model knows it byte for byte then): as the document's
    // ByteOfChar, CharCount, String::CharSizeAtByte and the blanks a split carries.
    i32 ByteOfChar(i32 line, i32 ch);
    i32 CharCount(i32 line);
    i32 CharSizeAt(i32 line, i32 byte);
    i32 BlankBytes(i32 line, i32 limit);
    // As TextDocument::KeepInText.
    void KeepInText(TextPos& pos);

    // ---- What a command's run does, in the primitives' shapes ----
    // SpliceLine: bytes [at, at + removed) become `inserted` bytes, given raw (copied into the
    // line) or as a String (shared when the line is left empty).
    void Splice(i32 line, i32 at, i32 removed, const char* bytes, i32 inserted, RoomRole role = RoomRole::kLine);
    // held: the command keeps the String (else it lets go of it when its run ends, and a line
    // that took it holds its block alone, when no other String shares it).
    void Splice(i32 line, i32 at, i32 removed, const String& inserted, bool held = true,
                RoomRole role = RoomRole::kLine);
    void Split(i32 line, i32 at, i32 indent);
    // A split with the edit point off the text: an empty line after the last.
    void AppendEmptyLine();
    // The lines' Strings held by the command, or let go when its run ends (as Splice); the
    // roles as the document's InsertLinesAt takes them.
    void InsertLinesAt(i32 line, i32 byte, const Array<String>& lines, bool held = true,
                       RoomRole firstRole = RoomRole::kLine, RoomRole lastRole = RoomRole::kLast);
    void JoinLines(i32 line, i32 keep, i32 last, i32 from);
    // DeleteRangeInto on lines line..last, from byte `at` of the first to byte `to` of the
    // last; the removed pieces are copied out (shared where whole).
    void DeleteRange(i32 line, i32 at, i32 last, i32 to);
    void RemoveLines(i32 at, i32 count);
    void MoveLines(i32 first, i32 count, i32 delta);
    // Lines first.. reordered: line first + i takes the one at first + order[i], and every
    // line of the range is then shared with the command's saved copy.
    void PermuteLines(i32 first, const Array<i32>& order);
    // Lines first..last reordered in an order the plan does not follow (a sort measured on
    // the document itself when it runs): each is then taken as shared, and each is looked at
    // for a fit once the step has ended.
    void ShareLines(i32 first, i32 last);
    // While measuring: the order in which SortLinesCommand puts lines first..last.
    void SortOrder(i32 first, i32 last, SortMode mode, const FastRandom& random, Array<i32>& order);
    // Lines first.. take the texts, shared (a sort's revert).
    void SetLines(i32 first, const Array<String>& texts);
    void ExpandLines(const Array<LineSplit>& splits, const Array<String>& texts);
    void CollapseLines(const Array<LineSplit>& splits, const Array<String>& texts);
    void SetLineEndMode(u32 mode);
    // A list the command fills during the run must hold count elements; its room is made
    // with the others (and given back, when the step is refused and the list is empty).
    void NeedList(Array<String>& list, i32 count);
    void NeedList(Array<i32>& list, i32 count);

    // A command whose run does not fit the text as the step leaves it (a replayed edit naming
    // lines or bytes the text does not have) refuses the step; it tells the plan nothing.
    void Refuse(Refusal why) {
        if (m_refusal == Refusal::kNone)
            m_refusal = why;
    }

    // ---- Then ----
    // A command's refusal, then the caps for the most lines and bytes the step passes
    // through, then the records for those lines.
    Refusal Check();
    // Makes every room booked; false, all of them given back, when one cannot be had.
    bool MakeRooms();
    // Gives back every room not taken and the lists grown for a step that does not run.
    void GiveBack(bool refused);
    // The room for a command's role, or null when none was booked.
    String* Room(i32 command, RoomRole role);
    // Where the lines to fit stand once the step has ended, in out: first, for a step of
    // typing, every line it types into (ascending; *typedCount of them), then those it cut
    // short and the document's lines `tracked` (ascending) that it does not type into. False,
    // out empty, when the list's memory cannot be had (the step is then refused).
    bool FitLines(const Array<i32>& tracked, Array<i32>& out, i32* typedCount);
    // The most lines and bytes the step passes through.
    i64 PeakLines() const { return m_peakLines; }
    i64 PeakBytes() const { return m_peakBytes; }
    // The most line blocks the plan expects the step to build: for tests and figures.
    i32 RoomCount() const { return m_rooms.Count(); }
    // Elements the plan's own lists took beyond the room made for them ahead (a room rule
    // that falls short, where the growth could end the process): 0 when the rules hold.
    i32 UnroomedGrowths() const { return m_unroomed; }

private:
    // ---- Room of the plan's own lists ----
    // Every list of the plan grows only in Room, ahead of the operation that fills it, by the
    // most that operation adds: runs, slots, spans (measuring only), bookings, sources. An
    // operation whose room cannot be had refuses the step (kMemory) and does nothing, and
    // every later one then does nothing either, so that a shortage never ends the process
    // and never leaves the model half changed. The runs an operation may add, by primitive:
    static constexpr i64 kIsolateRuns = 2;  // a run cut at the line, then the line cut out
    static constexpr i64 kInsertRuns = 2;   // a cut at the insertion, and one slot's run
    static constexpr i64 kTextsRuns = 2;    // a cut, and the texts' run
    static constexpr i64 kRemoveRuns = 1;   // a cut at the range's start
    bool Room(i64 runs, i64 slots = 0, i64 spans = 0, i64 rooms = 0, i64 sources = 0);
    // The gap between the runs before and after the edit point holds `runs` more.
    bool GapOf(i64 runs);
    // Appends to a list, counting a growth its room did not foresee.
    template <class T>
    void Put(Array<T>& list, const T& value);
    void OpenGap();

    // ---- Lines ----
    // The model's lines in order: runs of the document's lines as they were, and lines the
    // step touched (slots). The runs stand in one array with a gap at the edit point: those
    // before it from the front in order, those after it at the back in order, so that the
    // commands' lines, which follow one another, are found and changed at the edit point in
    // constant time, and moving the edit point never allocates.
    struct Run {
        i32 first;  // the first document line, or the first text of the source
        i32 count;  // lines (1 for a slot)
        i32 kind;   // kDocLines, a slot's index, or a source's: -2 - its index
    };
    static constexpr i32 kDocLines = -1;
    // Texts a command holds that stand as lines of the model (its own, or shared with it).
    struct Source {
        const Array<String>* texts;
        bool shared;
    };
    // The run holding line (after Seek); off is the line's place in it.
    const Run& RunAt(i32 line, i32* off);
    // The String a line of a run of document lines or texts holds; null for a slot.
    const String* RunText(const Run& run, i32 off) const;
    // The run holding line with its content readable: a line of a source becomes a slot.
    const Run& ContentAt(i32 line, i32* off);
    // Inserts texts[first, first + count) of a command as lines at..at + count - 1.
    void InsertTexts(i32 at, const Array<String>& texts, i32 first, i32 count, bool shared);
    // Moves the edit point to the start of the run holding line (the end of the text past
    // the last); off gets the line's place in that run, m_right's last.
    void Seek(i32 line, i32* off);
    // Moves the edit point to line itself, cutting the run there.
    void SeekExactly(i32 line);
    // The line as a slot of its own; its index in m_slots.
    i32 Isolate(i32 line);
    // Whether the model's lines are the document's as they stand: no command before changed
    // them.
    bool FollowsDocument() const;
    // Inserts count new slots as lines at..at + count - 1; the first one's index.
    i32 InsertSlots(i32 at, i32 count);
    void RemoveRange(i32 at, i32 count);

    // ---- Blocks and rooms ----
    // A slot's block: the document line's own String (own, capacity), one shared with a
    // String another holds, or a room being sized (capacity whatever the line reaches).
    struct Slot {
        i32 doc = -1;          // the document line whose String it holds, -1 for none
        i32 length = 0;
        bool own = false;
        i64 capacity = 0;
        i32 room = -1;         // the room it was built in, sized while it lives
        bool cut = false;      // left shorter in its block: fitted after the step
        bool known = false;    // content spans valid
        i32 spanFirst = 0;
        i32 spanCount = 0;
    };
    // grow: the document line whose own block the room's line is (-1: none), which MakeRooms
    // grows where it stands instead where the heap can (grown; before: its capacity until then).
    struct Booking {
        i32 command;
        RoomRole role;
        i64 bytes;
        RoomSlack slack;
        String block;
        i32 grow = -1;
        bool grown = false;
        i64 before = 0;
    };
    // A list a command fills during the run; one of the two kinds.
    struct List {
        Array<String>* texts;
        Array<i32>* numbers;
        i32 count;
    };
    i32 NewSlot();
    // The room for a new block of bytes, booked for the running command's role; the slot
    // then lives in it.
    void BookRoom(i32 slot, RoomRole role, i64 bytes, RoomSlack slack);
    // A piece DeleteRange copies out of a line, bytes [start, start + count): a room, or none
    // where the piece is the whole line, which the line then shares.
    void BookPiece(i32 line, RoomRole role, i32 start, i32 count);
    // The line's block, and its room if it is being sized, goes to slot `to`, which holds
    // a piece of that line cut in it (SplitKeepsTail, InsertKeepsTail); `from` then needs a
    // block of its own.
    void GiveBlock(i32 from, i32 to);
    void MarkShared(i32 slot);
    // The slot holds text (shared: with a String another keeps as well).
    void SetSlotText(i32 slot, const String& text, bool shared);
    void MoveLine(i32 from, i32 to);
    // ExpandLines or (collapse) CollapseLines as the step's last command on the document's
    // own lines: nothing reads the model after it, so only the line count and bytes follow,
    // over the lines it changes, and nothing is added to the plan's lists (no room needed);
    // the model's lines are then left behind. Splits that do not fit the text (out of order,
    // past it, of no lines, or short of texts) refuse the step (kMismatch). False, nothing
    // done, where it is not the last command or the model has changed: the lines are then
    // modelled as any command's.
    bool CountsReplacedLines(const Array<LineSplit>& splits, const Array<String>& texts, bool collapse);
    // SpliceLine on a line: the way the room rules give, with the inserted content added to
    // the model by addInserted.
    // insertedSpans: the most spans addInserted adds.
    template <class AddInserted>
    TextDocument::SpliceWay SpliceSlot(i32 line, i32 at, i32 removed, i32 inserted, i32 insertedSpans, bool shareable,
                                       RoomRole role, AddInserted&& addInserted);
    // A slot's length changes to n: its room grows along; a cut is noted.
    void SetLength(i32 slot, i32 n);
    void Track(i64 lines, i64 bytes);
    // The run just after the edit point; a run put in before or after it.
    Run& RightFront() { return m_runs[m_runs.Count() - m_rightRuns]; }
    void PushLeft(const Run& run);
    void PushRight(const Run& run);

    // ---- Content ----
    // A run of bytes of the modelled text: of a document line (from byte docByte on) or of a
    // String a command holds.
    struct Span {
        const char* bytes;
        i32 length;
        i32 doc;  // -1 for a command's text
        i32 docByte;
    };
    // The spans of [from, to) of a slot's content appended to m_spans.
    void CopySpans(i32 slot, i32 from, i32 to);
    void AddSpan(const char* bytes, i32 length, i32 doc, i32 docByte);
    // A slot's content becomes the spans appended since mark.
    void SetContent(i32 slot, i32 mark);
    // Calls f(bytes, length) over a slot's content, stopping at the first false.
    template <class F>
    void ForEachByteRun(i32 slot, F&& f);
    // Decodes from byte `from` of a slot: the character's length.
    i32 CharSizeOf(i32 slot, i32 from);
    // The byte where character ch of a slot starts; at or past its end, the length, and
    // count gets the slot's characters.
    i32 WalkToChar(i32 slot, i32 ch, i32* count);
    // Ordering two lines of the model (SortOrder).
    i32 CompareLines(SortMode mode, i32 a, i32 b);

    TextDocument& m_doc;
    bool m_measuring;
    bool m_typing;
    i32 m_commandCount;
    i32 m_command = -1;
    Array<Run> m_runs;   // every slot in use: the gap is the slots between the two parts
    i32 m_leftRuns = 0;  // runs before the edit point, from the front
    i32 m_rightRuns = 0; // runs after it, at the back
    Array<Source> m_sources;
    i32 m_before = 0;  // lines before the edit point
    i32 m_lineCount = 0;
    Array<Slot> m_slots;
    Array<Span> m_spans;
    Array<Booking> m_rooms;
    Array<i32> m_commandRooms;  // the first room of every command
    Array<List> m_lists;
    i32 m_scrambledFirst = INT32_MAX;
    i32 m_scrambledLast = -1;
    u32 m_lineEndMode;
    i64 m_lineBytes;  // every line's bytes, line ends not counted
    i64 m_peakLines;
    i64 m_peakBytes;
    Refusal m_refusal = Refusal::kNone;
    bool m_failed = false;  // a room could not be had: the model stands as it was then
    i32 m_unroomed = 0;
};
