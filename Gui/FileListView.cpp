/*
 * Shows one folder as a sorted, filtered list box that follows changes on disk. Load reads the
 * folder into m_entries, SortEntries orders them, and Refill copies those that pass the patterns
 * into the list box's m_items; sorting and filtering later work from m_entries without reading the
 * disk again. SetDirectory adds a watcher whose changes are posted to the main thread as further
 * Load calls. Typed characters build up a prefix in m_typeAhead that selects the first matching
 * row.
 */
#include "Gui/FileListView.h"

#include "Application/MainThreadQueue.h"
#include "Core/Clock.h"
#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"
#include "IO/DirectoryListing.h"
#include "IO/Path.h"
#include "IO/Wildcard.h"
#include "Render/CommandBufferBase.h"
#include "Render/TextRenderer.h"

namespace {

// Load indexes this with an entry's kind, so the order must follow the kind values.
const char* const kIcons[3] = {"filelist_parent", "filelist_folder", "filelist_file"};

// The calendar date of a time in the local time zone; false when it cannot be converted.
bool LocalDate(i64 seconds, i32* year, i32* month, i32* day) {
    DateTime d;
    if (!d.FromUnixTimeLocal(seconds))
        return false;
    *year = d.year;
    *month = d.month;
    *day = d.day;
    return true;
}

// Negative within a kind means a orders first.
i32 CompareEntries(const FileEntry& a, const FileEntry& b, u32 column) {
    // The kind is compared before the column, so the parent row and folders stay ahead of files in
    // every sort order.
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    if (a.kind == FileListView::kFile) {
        // Newest and largest come first. Equal dates or sizes fall through to the name, and
        // folders go by name whatever the column.
        if (column == FileListView::kByDate && a.modified != b.modified)
            return a.modified > b.modified ? -1 : 1;
        if (column == FileListView::kBySize && a.size != b.size)
            return a.size > b.size ? -1 : 1;
    }
    return a.name.CompareNoCase(b.name);
}

void SwapEntries(FileEntry& a, FileEntry& b) {
    FileEntry t = static_cast<FileEntry&&>(a);
    a = static_cast<FileEntry&&>(b);
    b = static_cast<FileEntry&&>(t);
}

// Quicksort over lo to hi inclusive, finished by insertion sort once at most 8 entries remain.
// Entries that compare equal, such as names differing only in case, may end up in either order.
void SortRange(Array<FileEntry>& e, i32 lo, i32 hi, u32 column) {
    while (hi - lo >= 8) {
        // The middle entry becomes the pivot and is parked at hi, so a range that is already
        // sorted still splits evenly.
        SwapEntries(e[lo + (hi - lo) / 2], e[hi]);
        i32 store = lo;
        for (i32 i = lo; i < hi; ++i) {
            if (CompareEntries(e[i], e[hi], column) < 0) {
                if (i != store)
                    SwapEntries(e[i], e[store]);
                ++store;
            }
        }
        SwapEntries(e[store], e[hi]);
        // Recurses into the smaller side and loops on the larger, which keeps the recursion depth
        // logarithmic even for bad splits. With lo 0, hi 9 and store 2, it recurses into 0 to 1
        // and carries on with 3 to 9.
        if (store - lo < hi - store) {
            SortRange(e, lo, store - 1, column);
            lo = store + 1;
        } else {
            SortRange(e, store + 1, hi, column);
            hi = store - 1;
        }
    }
    for (i32 i = lo + 1; i <= hi; ++i) {
        for (i32 j = i; j > lo && CompareEntries(e[j], e[j - 1], column) < 0; --j)
            SwapEntries(e[j], e[j - 1]);
    }
}

// Removes the last UTF-8 character.
void DropLastChar(String& s) {
    i32 end = s.Length();
    i32 i = end - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "a" followed by the
    // bytes C3 A9, i goes from 2 to 1 and "a" is left. An empty string gives i = -1, which the
    // next line turns into 0.
    while (i > 0 && (u8(s.ByteAt(i)) & 0xC0) == 0x80)
        --i;
    s.Remove(i < 0 ? 0 : i, -1);
}

String Lowered(const String& s) {
    String out = s;
    out.ToLower();
    return out;
}

}  // namespace

FileListView::FileListView(GuiContext* context) : ListBox(context) {
    SetClassName("FileListView");
    FileListView* self = this;
    // Uses onSelect2 to enter folders, which leaves onSelect, onDoubleClick and onEnter free for
    // the owner.
    onSelect2 = [self](Widget*, i32 index) { self->OnFolderChosen(index); };
}

FileListView::~FileListView() {
    // A reload posted earlier may still be queued. It holds its own reference to the target and
    // does nothing once view is null.
    if (m_reloadTarget)
        m_reloadTarget->view = nullptr;
    m_watcher.Stop();
}

// ---------------------------------------------------------------------------------------
// Reading

bool FileListView::SetDirectory(const String& path) {
    m_typeAhead.Clear();
    String previous = m_directory;
    m_directory = path;
    // Load works on m_directory, so the new path is put there first and the old one restored on
    // failure. The rows are not restored: the list stays empty with its message, and the watcher
    // is left as it was.
    if (!Load()) {
        m_directory = previous;
        return false;
    }
    // The onDirectoryChanged handler may release the view, and the code below still needs it.
    RefPtr<Widget> hold(this);
    // Has to follow Load, which puts back the scroll position of the rows it replaced.
    GetScrollBar()->SetValue(0.0);
    onDirectoryChanged(this, m_directory);
    m_watcher.Stop();
    m_watcher.Clear();
    m_watcher.AddDirectory(m_directory);
    // Made once and reused for later folders, since it stands for the view and not for a folder.
    if (!m_reloadTarget) {
        m_reloadTarget = new ReloadTarget();
        m_reloadTarget->view = this;
    }
    RefPtr<ReloadTarget> target = m_reloadTarget;
    m_watcher.onChange = [target](const String&) {
        // Runs on the watcher's thread: the reload belongs to the main thread, where the
        // view is also destroyed, so the target is read there only.
        MainThread::Post([target]() {
            if (target->view)
                target->view->Load();
        });
    };
    m_watcher.Start();
    return true;
}

// Also serves as the reload for the watcher and for the dialog being shown. Entries are read from
// scratch each time, with the current sort column and patterns applied again.
bool FileListView::Load() {
    DirectoryListing listing;
    if (m_directory.IsEmpty() || !listing.Open(m_directory, DirectoryListing::kParent | DirectoryListing::kLinks)) {
        // Shown as an empty list that says why, never as the old contents.
        m_entries.Clear();
        m_message = String::FromFormat("Cannot read %s", m_directory.CStr());
        Refill();
        return false;
    }
    String resolved = listing.GetFullPath(String()).GetString();
    // "/home/user/" becomes "/home/user"; the length test keeps a lone "/" intact.
    if (resolved.Length() > 1 && resolved.EndsWithChar('/'))
        resolved.Remove(resolved.Length() - 1, 1);
    m_directory = resolved;
    m_message.Clear();
    m_entries.Clear();

    Path up(m_directory);
    up.JoinCString("..");
    // A parent exists if joining ".." makes the path shorter: from "/home/user" to "/home" is 10
    // down to 5. Otherwise the listing's ".." entry is skipped below, so a root shows no parent
    // row.
    const bool hasParent = up.Length() < m_directory.Length();
    const u32 column = GetSortColumn();
    DirectoryEntry entry;
    while (listing.Next(entry)) {
        FileEntry e;
        if (entry.name.EqualsCString("..")) {
            if (!hasParent)
                continue;
            e.kind = kParent;
        } else {
            e.kind = entry.isDirectory ? kFolder : kFile;
            e.modified = entry.modifiedTime;
            e.size = entry.size;
        }
        e.name = entry.name;
        e.icon = String(kIcons[e.kind]);
        e.sortColumn = column;
        m_entries.PushBack(static_cast<FileEntry&&>(e));
    }
    SortEntries();
    Refill();
    RefreshHover();
    return true;
}

void FileListView::SortEntries() {
    const u32 column = GetSortColumn();
    for (FileEntry& e : m_entries)
        e.sortColumn = column;
    if (m_entries.Count() > 1)
        SortRange(m_entries, 0, m_entries.Count() - 1, column);
}

void FileListView::Resort() {
    // Remembered by text because sorting changes the indices. If no row has that text after the
    // refill, the loop selects nothing.
    String chosen = GetItemText(m_selected);
    SortEntries();
    Refill();
    for (i32 i = 0; i < m_items.Count() && !chosen.IsEmpty(); ++i) {
        if (m_items[i].text.Equals(chosen)) {
            // Calls the base version, since this class's own SetSelected would also clear the
            // typed prefix.
            ListBox::SetSelected(i, true);
            break;
        }
    }
}

String FileListView::FormatSize(i64 size) {
    // Digits by hand: the C library's format for 64-bit values differs between systems.
    u64 v = size < 0 ? 0 : u64(size);
    char digits[24];
    i32 n = 0;
    // Digits come out lowest first, and the do loop gives one digit even for 0.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char out[40];
    i32 k = 0;
    for (i32 i = n - 1; i >= 0; --i) {
        out[k++] = digits[i];
        // A space goes in wherever a multiple of three digits is still to come: 1234567 becomes "1
        // 234 567". The longest 64-bit size has 19 digits and 6 spaces, which fits in out.
        if (i > 0 && i % 3 == 0)
            out[k++] = ' ';
    }
    return String::FromChars(out, k);
}

String FileListView::FormatFileInfo(i64 size, i64 modified) {
    String text = FormatSize(size);
    text.AppendCString("    ");
    i32 year = 1970, month = 1, day = 1;
    // A time that cannot be converted is shown as 1970-01-01, so the column keeps its width.
    if (!LocalDate(modified, &year, &month, &day))
        year = 1970, month = 1, day = 1;
    text.Append(String::FromFormat("%04d-%02d-%02d ", year, month, day));
    return text;
}

void FileListView::Refill() {
    // Keeps the scroll position of a reload when the rows are still there.
    f64 scroll = GetScrollBar()->GetValue();
    // Clearing the rows comes after the scroll position is read and before new rows are added; the
    // position is put back once ApplyFilter has run on the new rows.
    ListBox::Clear();
    m_items.Reserve(m_entries.Count());
    for (const FileEntry& e : m_entries) {
        // Patterns apply to files alone, so folders and the parent row stay reachable under any
        // filter. No patterns means that every file passes.
        if (e.kind == kFile && m_patterns.Count() > 0) {
            bool pass = false;
            for (const String& pattern : m_patterns) {
                if (MatchesWildcard(e.name, pattern)) {
                    pass = true;
                    break;
                }
            }
            if (!pass)
                continue;
        }
        ListItem item;
        item.text = e.name;
        item.icon = e.icon;
        item.value = e.kind;
        if (e.kind == kFile)
            item.rightText = FormatFileInfo(e.size, e.modified);
        m_items.PushBack(static_cast<ListItem&&>(item));
    }
    ApplyFilter();
    GetScrollBar()->SetValue(scroll);
}

// ---------------------------------------------------------------------------------------
// Filter, selection, typing

void FileListView::SetFilter(const String& patterns, bool exactCase) {
    Array<String> parts;
    patterns.Split(parts, ';', false);
    m_patterns.Clear();
    bool everything = false;
    for (String& p : parts) {
        p.Trim();
        if (p.IsEmpty())
            continue;
        // "*.*" counts as everything too, so names without a dot are shown. One such part cancels
        // the other patterns beside it.
        if (p.EqualsCString("*") || p.EqualsCString("*.*"))
            everything = true;
        m_patterns.PushBack(p);
    }
    if (everything)
        m_patterns.Clear();
    if (!exactCase) {
        // The count is taken before the loop, so the variants appended below are not expanded
        // again. "*.Png" becomes "*.Png", "*.png" and "*.PNG"; "*.jpg" gains just "*.JPG".
        i32 n = m_patterns.Count();
        for (i32 i = 0; i < n; ++i) {
            String lower = m_patterns[i];
            lower.ToLower();
            String upper = m_patterns[i];
            upper.ToUpper();
            if (lower.NotEquals(m_patterns[i]))
                m_patterns.PushBack(lower);
            if (upper.NotEquals(m_patterns[i]))
                m_patterns.PushBack(upper);
        }
    }
    Refill();
}

void FileListView::StopWatching() {
    m_typeAhead.Clear();
    m_watcher.Stop();
}

void FileListView::SetColumns(u32 columns) {
    m_columns = columns;
    RequestRedraw();
}

bool FileListView::SetSelected(i32 index, bool silent) {
    // A selection made in another way ends the typed prefix, so the next character starts a new
    // search.
    m_typeAhead.Clear();
    return ListBox::SetSelected(index, silent);
}

void FileListView::OnFolderChosen(i32 index) {
    // Parent and folder kinds lie below kFile, so files are left to the owner's callbacks.
    if (index < 0 || GetItemValue(index) >= kFile)
        return;
    // The path is built before SetDirectory, which replaces the rows the index refers to. The
    // parent row's text is "..", so joining it leads upwards.
    Path target(m_directory);
    target.Join(GetItemText(index));
    SetDirectory(target.GetString());
    ResetClickTimer();
}

void FileListView::OnChar(u32 codePoint) {
    if (!HasFocus())
        return;
    // Backspace may change the folder and so run the owner's handler, which could release the
    // view.
    RefPtr<Widget> hold(this);
    if (codePoint == 8) {
        // Backspace shortens the typed prefix while there is one, leaving the selection where it
        // is. With no prefix it goes to the parent folder, using the same length test as Load.
        if (m_typeAhead.IsEmpty()) {
            Path up(m_directory);
            up.JoinCString("..");
            if (up.Length() < m_directory.Length())
                SetDirectory(up.GetString());
        } else {
            DropLastChar(m_typeAhead);
        }
        return;
    }
    if (codePoint == 27 || codePoint == 13) {
        m_typeAhead.Clear();
        ListBox::OnChar(codePoint);
        return;
    }
    if (codePoint < 32 || codePoint == 127) {
        ListBox::OnChar(codePoint);
        return;
    }
    // Tried on a copy, so a character that matches nothing is dropped: after "re", an "x" without
    // a match leaves "re" in place. The search starts from the top each time and ignores case.
    String prefix = m_typeAhead;
    prefix.AppendChar(i32(codePoint));
    String wanted = Lowered(prefix);
    for (i32 i = 0; i < m_items.Count(); ++i) {
        if (Lowered(m_items[i].text).StartsWith(wanted)) {
            SetSelected(i, true);
            // Must follow SetSelected, which clears m_typeAhead.
            m_typeAhead = prefix;
            return;
        }
    }
}

void FileListView::Draw(CommandBufferBase* buffer) {
    ListBox::Draw(buffer);
    GuiContext* context = GetContext();
    // The message is drawn only in place of rows. Load clears it on success, so a readable but
    // empty folder shows nothing here.
    if (!context || m_message.IsEmpty() || m_items.Count() > 0)
        return;
    const u32* colour = nullptr;
    TextRenderer* font = ItemFont(GuiStyles::kItemNormal, &colour);
    if (!font)
        return;
    if (colour)
        font->SetColor(colour);
    font->SetProjection(context->GetProjection());
    Rect r = GetScreenRect();
    // Clips the text to one pixel inside the view's edges, so a long path does not run over the
    // frame; the matching PopScissor must follow on the same path.
    buffer->PushScissor(Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, false);
    font->DrawText(buffer, StringView(m_message), Geom::Vec2(f32(r.x + 4), f32(r.y + 4)), Geom::Vec2(1.0f, 1.0f));
    buffer->PopScissor();
}
