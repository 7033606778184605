#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/ListBox.h"
#include "IO/DirectoryWatcher.h"

// One entry of a listed directory. kind: 0 the parent, 1 a folder, 2 a file (anything
// that is not a directory, a broken symbolic link included). Times are seconds since 1970.
struct FileEntry {
    String name;
    String icon;
    i64 modified = 0;
    i64 size = 0;
    u32 kind = 0;
    u32 sortColumn = 0;
};

// The file dialog's list of one directory: the parent entry (none at the root), then the
// folders, then the files that pass the patterns, each with a skin icon; files carry their
// size ("1 234 567") and local modification date as the right-hand text. Entries sort by
// kind, then by name (ASCII letters folded), or files by date or size, largest first.
//
// Typing selects the first item that starts with the typed prefix (any letter case);
// Backspace on an empty prefix goes up one level; choosing a folder enters it.
//
// A directory that cannot be read leaves an empty list that says so, whether it failed
// when entered or when re-read (it was removed or its rights changed meanwhile). The
// directory watcher asks for a reload through main-thread queue A where the system
// watches; where it does not, the list is re-read whenever its owner calls Load (the file
// dialog does each time it is shown). Main thread only, except SetSortColumn.
class FileListView : public ListBox {
public:
    enum Kind : u32 { kParent = 0, kFolder = 1, kFile = 2 };
    enum Column : u32 { kByName = 0, kByDate = 1, kBySize = 2 };

    explicit FileListView(GuiContext* context);
    ~FileListView() override;

    // Loads path; on success fires onDirectoryChanged and watches it. On failure the
    // directory stays the previous one and the list shows the failure.
    bool SetDirectory(const String& path);
    // Re-reads the directory; false (empty list with a message) when it cannot be opened.
    bool Load();
    // ";"-separated wildcard patterns; "*" or "*.*" (or nothing) lets every file pass.
    // Unless exactCase, the lower- and upper-case forms of each pattern also match.
    void SetFilter(const String& patterns, bool exactCase);
    void SetSortColumn(u32 column) { __atomic_store_n(&m_sortColumn, column, __ATOMIC_RELEASE); }
    u32 GetSortColumn() const { return __atomic_load_n(&m_sortColumn, __ATOMIC_ACQUIRE); }
    // Sorts the entries again by the current column and rebuilds the list.
    void Resort();
    void ClearTypeAhead() { m_typeAhead.Clear(); }
    void StopWatching();
    const String& GetDirectory() const { return m_directory; }
    const String& GetTypeAhead() const { return m_typeAhead; }
    const DirectoryWatcher& GetWatcher() const { return m_watcher; }
    // The text shown over an empty list after a failed read; empty otherwise.
    const String& GetMessage() const { return m_message; }
    void SetColumns(u32 columns);

    // The right-hand text of a file: the size with a blank before every group of three
    // digits ("1 234 567"), four blanks, then the local date "YYYY-MM-DD ".
    static String FormatFileInfo(i64 size, i64 modified);
    // The size alone, grouped.
    static String FormatSize(i64 size);

    bool SetSelected(i32 index, bool silent) override;
    void OnChar(u32 codePoint) override;
    void Draw(CommandBufferBase* buffer) override;

    Delegate<void(Widget*, const String&)> onDirectoryChanged;

private:
    void Refill();
    void SortEntries();
    void OnFolderChosen(i32 index);

    String m_typeAhead;
    String m_directory;
    u32 m_columns = 7;
    Array<FileEntry> m_entries;
    Array<String> m_patterns;
    DirectoryWatcher m_watcher;
    // What the watcher's thread holds instead of the view: the main thread clears it when
    // the view goes, so a late notice reloads nothing.
    struct ReloadTarget : RefCounted {
        FileListView* view = nullptr;
    };
    RefPtr<ReloadTarget> m_reloadTarget;
    u32 m_sortColumn = 0;
    String m_message;
};
