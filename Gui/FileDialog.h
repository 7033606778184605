#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"
#include "Gui/Dialog.h"
#include "IO/Path.h"

class Button;
class ComboBox;
class Edit;
class FileListView;
class HorzLayout;
class JobSystem;
class ListBox;
class MessageBox;
class VertLayout;

// The toolkit's open and save dialog: a path field, sort buttons (name, date, size), a
// "+" button that creates a folder, the list of places (roots and named folders), the
// file list, a file-name field, a filter box and "Ok" / "Cancel".
//
// Flags: kMustExist refuses a missing file ("File must exist!"); kAskOverwrite asks
// before an existing file is chosen ("File already exists. Overwrite?", where "No"
// keeps the dialog open); kRefuseExisting refuses an existing file ("File already
// exists"). An empty name is refused ("Filename is empty!"). Errors and questions are
// message boxes over the dialog; the dialog stays open under them.
//
// The places are gathered on the job system (at once without one) and handed to the main
// thread through queue A; a result that arrives after the dialog was destroyed is dropped.
// The dialog carries Widget::kDisposeOnClose: "Ok" and "Cancel" take it off the modal
// stack and it is destroyed when queue A next runs. Each time the dialog is shown the
// file list re-reads its folder, so changes made meanwhile appear even where nothing
// watches the folder. Escape cancels, whichever part has the focus.
class FileDialog : public Dialog {
public:
    static constexpr u32 kMustExist = 2;
    static constexpr u32 kAskOverwrite = 4;
    static constexpr u32 kRefuseExisting = 8;

    // jobs may be null.
    explicit FileDialog(JobSystem* jobs);
    ~FileDialog() override;

    // "desc|pattern|desc|pattern..."; false (nothing changed) for an odd or zero count
    // of parts. The filter at index (0 when out of range) is selected and applied.
    bool SetFilters(const String& spec, i32 index);
    void SetFlags(u32 flags) { m_flags = flags; }
    i32 GetFilterIndex() const;
    // False when the folder cannot be read: the list is then empty and says so.
    bool SetDirectory(const String& path);
    Path GetDirectory() const;
    // The first chosen file, empty when none.
    String GetFileName() const;
    Array<String> GetFileNames() const;
    // Gathers the places again (a job when the dialog has a job system).
    void RefreshPlaces();
    // The "Ok" logic: validation, questions, then onOk and closing.
    void Confirm();
    // "Cancel": onCancel and closing.
    void Cancel();
    // Opens the "Create folder" box.
    void AskNewFolder();
    // The sort buttons' action: 0 name, 1 date, 2 size.
    void SetSortColumn(u32 column);

    FileListView* GetFileList() const { return m_fileList; }
    ListBox* GetPlaces() const { return m_places; }
    Edit* GetNameEdit() const { return m_nameEdit; }
    Edit* GetPathEdit() const { return m_pathEdit; }
    ComboBox* GetFilterBox() const { return m_filterBox; }
    const Array<String>& GetPlacePaths() const { return m_placePaths; }
    // Running places jobs (for tests and shutdown).
    i32 GetRunningPlaceJobs() const;

    // The Escape key reaching the dialog while it is modal cancels, as "Cancel" does,
    // wherever the focus is.
    bool OnEvent(const InputEvent& event) override;
    void SetSize(i32 w, i32 h) override;
    void SetVisible(bool visible) override;
    void OnModalBegin() override;
    void RefreshText() override;

    Delegate<void(Widget*)> onOk;
    Delegate<void(Widget*)> onCancel;

    struct PlacesState;

private:
    // The typed name, with the filter's extension when it has none, becomes the selection.
    void TakeTypedName();
    void OnListSelect(i32 index);
    void Close();
    MessageBox* ShowBox(u32 buttons, const char* title, const char* text);
    void FillPlaces(const Array<String>& names, const Array<String>& paths, i32 rootCount);

    JobSystem* m_jobs;
    FileListView* m_fileList = nullptr;
    ListBox* m_places = nullptr;
    Edit* m_nameEdit = nullptr;
    ComboBox* m_filterBox = nullptr;
    Button* m_okButton = nullptr;
    Button* m_cancelButton = nullptr;
    VertLayout* m_layout = nullptr;
    Edit* m_pathEdit = nullptr;
    Button* m_sortButtons[3] = {nullptr, nullptr, nullptr};
    Button* m_newFolderButton = nullptr;
    HorzLayout* m_buttonRow = nullptr;
    u32 m_sortColumn = 0;
    Array<Path> m_selection;
    Array<String> m_placePaths;
    Array<String> m_filterPatterns;
    u32 m_flags = 0;
    i32 m_defaultFilter = 0;
    u8 m_closed = 0;
    RefPtr<PlacesState> m_placesState;
};
