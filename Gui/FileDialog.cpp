/*
 * Builds an open and save dialog from child widgets and turns their callbacks into one chosen
 * path. The file list holds the current folder; the path field, the places and the "+" button
 * change it through SetDirectory, and the filter box and sort buttons decide which rows it shows
 * and in what order. Picking a row and typing a name both write m_selection, which Confirm checks
 * against the flags before it calls Close. Close and Cancel share m_closed, so at most one of onOk
 * and onCancel fires, and at most once. Places are gathered by a job that shares a counted
 * PlacesState with the dialog and posts its result to the main thread.
 */
#include "Gui/FileDialog.h"

#include "Application/InputEvent.h"
#include "Application/KeyCodes.h"
#include "Application/MainThreadQueue.h"
#include "Core/JobSystem.h"
#include "Core/Locks.h"
#include "Core/Log.h"
#include "Core/Thread.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/FileListView.h"
#include "Gui/GuiContext.h"
#include "Gui/Layout.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "IO/FileSystem.h"

// Shared by the dialog and its places jobs. running counts jobs still working (they never
// wait for the main thread, so the main thread may wait for them); generation tells the
// newest refresh, whose result alone is applied; closed is set by the dialog's
// destructor, after which no result touches the dialog.
struct FileDialog::PlacesState : public RefCounted {
    // Held while closed and generation are checked for a result, and while the destructor sets
    // closed.
    Mutex mutex;
    // Changed and read with atomic builtins rather than under the mutex, so the wait in
    // RefreshPlaces and GetRunningPlaceJobs need no lock.
    i32 running = 0;
    u32 generation = 0;
    bool closed = false;
};

// The callbacks set here capture a plain pointer to the dialog, so the child widgets must not call
// them once it is gone. The order matters at the end: SetFilters needs the filter box and the file
// list, and the places result needs the places list.
FileDialog::FileDialog(JobSystem* jobs) : Dialog(nullptr), m_jobs(jobs) {
    SetClassName("FileDialog");
    AddFlags(kDisposeOnClose);
    SetTitle(String("FileDialog"));
    SetStyle(kResizable | kMovable);
    FileDialog* self = this;

    m_layout = new VertLayout(nullptr, 4, 4);
    GetBody()->AddChild(m_layout);

    HorzLayout* top = new HorzLayout(nullptr, 0, 4);
    m_layout->AddChild(top, -1, -20.0f);
    m_pathEdit = new Edit(nullptr);
    top->AddChild(m_pathEdit, -1, 5.0f);
    top->AddChild(new Widget(nullptr), -1, -4.0f);
    static const char* const kSortTexts[3] = {"name", "date", "size"};
    static const u32 kSortEdges[3] = {kEdgeRight, kEdgeRight | kEdgeLeft, kEdgeLeft};
    // The loop index is captured by value, so each button passes its own column to SetSortColumn:
    // 0 name, 1 date, 2 size.
    for (u32 i = 0; i < 3; ++i) {
        Button* button = new Button(nullptr);
        button->SetText(kSortTexts[i]);
        button->SetFrameEdges(kSortEdges[i]);
        top->AddChild(button, -1, 1.0f);
        button->onClick = [self, i](Widget*) { self->SetSortColumn(i); };
        m_sortButtons[i] = button;
    }
    // Matches the initial m_sortColumn of 0. SetSortColumn is not used for this because it would
    // also re-sort the list and move the focus.
    m_sortButtons[0]->SetPushed(true);
    top->AddChild(new Widget(nullptr), -1, -4.0f);
    m_newFolderButton = new Button(nullptr);
    m_newFolderButton->SetText("+");
    m_newFolderButton->SetTooltip("new folder");
    top->AddChild(m_newFolderButton, -1, 0.0f);
    m_newFolderButton->onClick = [self](Widget*) { self->AskNewFolder(); };

    HorzLayout* middle = new HorzLayout(nullptr, 0, 4);
    m_layout->AddChild(middle, -1, 1.0f);
    VertLayout* placesColumn = new VertLayout(nullptr, 0, 0);
    middle->AddChild(placesColumn, -1, 2.0f);
    m_places = new ListBox(nullptr);
    placesColumn->AddChild(m_places, -1, 1.0f);
    middle->AddChild(new Splitter(nullptr), -1, -4.0f);
    m_fileList = new FileListView(nullptr);
    middle->AddChild(m_fileList, -1, 5.0f);

    HorzLayout* nameRow = new HorzLayout(nullptr, 0, 4);
    m_layout->AddChild(nameRow, -1, -20.0f);
    m_nameEdit = new Edit(nullptr);
    nameRow->AddChild(m_nameEdit, -1, 3.0f);
    nameRow->AddChild(new Splitter(nullptr), -1, -4.0f);
    m_filterBox = new ComboBox(nullptr);
    nameRow->AddChild(m_filterBox, -1, 1.5f);

    m_buttonRow = new HorzLayout(nullptr, -1, 4);
    m_layout->AddChild(m_buttonRow, -1, -20.0f);
    m_buttonRow->AddChild(new Widget(nullptr), -1, 0.0f);
    m_buttonRow->AddChild(new Widget(nullptr), -1, 3.0f);
    m_okButton = new Button(nullptr);
    m_okButton->SetText("Ok");
    m_okButton->SetFrameEdges(kEdgeRight);
    m_buttonRow->AddChild(m_okButton, -1, 1.0f);
    m_cancelButton = new Button(nullptr);
    m_cancelButton->SetText("Cancel");
    m_cancelButton->SetFrameEdges(kEdgeLeft);
    m_buttonRow->AddChild(m_cancelButton, -1, 1.0f);
    m_buttonRow->AddChild(new Widget(nullptr), -1, -12.0f);

    m_okButton->onClick = [self](Widget*) { self->Confirm(); };
    m_cancelButton->onClick = [self](Widget*) { self->Cancel(); };
    m_pathEdit->onCommit = [self](Widget* edit) {
        // Fetched before the attempt, since a failed SetDirectory empties the list. Setting the
        // previous folder again reads its rows back and puts its path in the field in place of the
        // bad one.
        String previous = self->m_fileList->GetDirectory();
        if (!self->SetDirectory(static_cast<Edit*>(edit)->GetText())) {
            self->SetDirectory(previous);
            edit->ClearFocus();
        }
    };
    // Enter in the name field confirms, as the "Ok" button does; a commit because the field
    // lost the focus only takes the name (the focus has already moved on then).
    m_nameEdit->onCommit = [self](Widget* edit) {
        self->TakeTypedName();
        if (edit->HasFocus())
            self->Confirm();
    };
    // Keeps the path field right when the list changes folder by itself, as on entering a folder
    // row or pressing Backspace, where the dialog's own SetDirectory is not involved.
    m_fileList->onDirectoryChanged = [self](Widget*, const String& directory) { self->m_pathEdit->SetText(directory); };
    m_fileList->onSelect = [self](Widget*, i32 index) { self->OnListSelect(index); };
    m_fileList->onDoubleClick = [self](Widget*, i32) { self->Confirm(); };
    // Enter on a folder enters it and leaves nothing chosen: that is not a confirmation.
    m_fileList->onEnter = [self](Widget*, i32 index) {
        if (index >= 0 && self->m_fileList->GetItemValue(index) == FileListView::kFile)
            self->Confirm();
    };
    m_filterBox->onSelect = [self](Widget*, i32 index) {
        // The box's rows and m_filterPatterns are filled in step by SetFilters, so one index
        // serves both.
        if (index >= 0 && index < self->m_filterPatterns.Count())
            self->m_fileList->SetFilter(self->m_filterPatterns[index], false);
    };
    m_places->onSelect = [self](Widget*, i32 index) {
        if (index >= 0 && index < self->m_placePaths.Count())
            self->SetDirectory(self->m_placePaths[index]);
    };

    SetFilters(String("All files|*"), 0);
    RefreshPlaces();
}

FileDialog::~FileDialog() {
    // This does not wait for a running job: the job holds its own reference to the state. It
    // either sees closed and posts nothing, or has already posted a result that finds closed set
    // when it runs.
    if (m_placesState) {
        MutexLock lock(&m_placesState->mutex);
        m_placesState->closed = true;
    }
}

// ---------------------------------------------------------------------------------------
// Settings

bool FileDialog::SetFilters(const String& spec, i32 index) {
    Array<String> parts;
    spec.Split(parts, '|', true);
    // Tested before anything is cleared, so a refused spec leaves the current filters alone.
    // "Images|*.png;*.jpg|All files|*" gives 4 parts and so two filters; "Images" alone gives 1
    // part and is refused.
    if (parts.Count() == 0 || (parts.Count() & 1) != 0 || spec.IsEmpty())
        return false;
    m_filterPatterns.Clear();
    m_filterBox->Clear();
    for (i32 i = 0; i + 1 < parts.Count(); i += 2) {
        String description;
        LookUpText(&description, parts[i]);
        // The pattern is stored as written, with its semicolons, because FileListView::SetFilter
        // does the splitting. Parts i and i + 1 become row i / 2 of both the box and this array.
        m_filterPatterns.PushBack(parts[i + 1]);
        m_filterBox->AddItem(String::FromFormat("%s (%s)", description.CStr(), parts[i + 1].CStr()), String(),
                             String(), 0);
    }
    m_defaultFilter = index;
    // The checks above guarantee at least one pair, so falling back to 0 is a valid index.
    i32 chosen = index >= 0 && index < m_filterPatterns.Count() ? index : 0;
    m_filterBox->SetSelected(chosen, true);
    // Applied directly, so the list is right whether or not setting the box's selection calls
    // onSelect.
    m_fileList->SetFilter(m_filterPatterns[chosen], false);
    return true;
}

i32 FileDialog::GetFilterIndex() const { return m_filterBox->GetSelected(); }

bool FileDialog::SetDirectory(const String& path) {
    if (!m_fileList->SetDirectory(path))
        return false;
    // Shows the list's folder instead of the argument, because loading replaces it with the full
    // path without a trailing slash.
    m_pathEdit->SetText(m_fileList->GetDirectory());
    return true;
}

Path FileDialog::GetDirectory() const { return Path(m_fileList->GetDirectory()); }

String FileDialog::GetFileName() const { return m_selection.Count() > 0 ? m_selection[0].GetString() : String(); }

Array<String> FileDialog::GetFileNames() const {
    Array<String> out;
    for (const Path& p : m_selection)
        out.PushBack(p.GetString());
    return out;
}

void FileDialog::SetSortColumn(u32 column) {
    if (column > 2)
        return;
    // Exactly one button stays pushed, like a radio group.
    for (u32 i = 0; i < 3; ++i)
        m_sortButtons[i]->SetPushed(i == column);
    m_sortColumn = column;
    // The column has to be set before Resort, which reads it back to order the rows. Resort then
    // finds the selected row again by its text, so its new index is known by the time
    // EnsureVisible asks for it.
    m_fileList->SetSortColumn(column);
    m_fileList->Resort();
    m_fileList->SetFocus();
    m_fileList->EnsureVisible(m_fileList->GetSelected());
}

// ---------------------------------------------------------------------------------------
// Choosing

void FileDialog::OnListSelect(i32 index) {
    // Cleared first, so an index without text leaves nothing chosen, while the name field keeps
    // what it had.
    m_selection.Clear();
    String text = m_fileList->GetItemText(index);
    if (text.IsEmpty())
        return;
    Path file(m_fileList->GetDirectory());
    file.Join(text);
    m_selection.PushBack(file);
    // The name field must follow the selection: Confirm rebuilds m_selection from that field
    // whenever it is not empty, and stale text there would override the row just picked.
    m_nameEdit->SetText(text);
}

void FileDialog::TakeTypedName() {
    m_selection.Clear();
    String name = m_nameEdit->GetText();
    if (name.IsEmpty())
        return;
    i32 filter = GetFilterIndex();
    // A typed extension wins over the filter. With the filter "*.png", "shot" becomes "shot.png",
    // while "shot.jpg" stays as it is.
    if (Path(name).FindExtension() < 0 && filter >= 0 && filter < m_filterPatterns.Count()) {
        String extension = m_filterPatterns[filter];
        if (extension.StartsWithCString("*."))
            extension.Remove(0, 2);
        // Patterns such as "*" or "*.png;*.jpg" do not name one extension, so the typed name is
        // left alone.
        if (!extension.IsEmpty() && extension.FindChar(';') < 0 && extension.FindChar('*') < 0) {
            // A pattern of "*.png" has been cut to "png" and needs the dot; one written as ".png"
            // brings its own.
            if (!extension.StartsWithChar('.'))
                name.AppendChar('.');
            name.Append(extension);
        }
    }
    Path file(m_fileList->GetDirectory());
    file.Join(name);
    m_selection.PushBack(file);
}

// Returns null when the dialog has no context, so callers must test the result. They set onResult
// after this returns, which means ShowModal must not wait for the answer. The box is a child of
// the root, not of the dialog, hence m_x and m_y in its position: for a dialog at x 100 and 600
// wide, a box 400 wide lands at 100 + (600 - 400) / 2 = 200.
MessageBox* FileDialog::ShowBox(u32 buttons, const char* title, const char* text) {
    GuiContext* context = GetContext();
    if (!context)
        return nullptr;
    MessageBox* box = new MessageBox(buttons);
    box->SetTitle(String(title));
    box->SetText(String(text));
    context->GetRoot()->AddChild(box);
    i32 w = m_w * 2 / 3;
    i32 h = m_h / 2;
    box->SetSize(w, h);
    // The box keeps its minimum size, so centre what it really has.
    box->SetPosition(m_x + (m_w - box->GetWidth()) / 2, m_y + (m_h - box->GetHeight()) / 2);
    box->ShowModal();
    return box;
}

// Each call ends in one message box or in Close. Refusals leave m_closed at 0, so the user can
// correct the name and confirm again.
void FileDialog::Confirm() {
    if (m_closed)
        return;
    // A name typed without Enter counts as well: clicking "Ok" need not take the focus
    // from the field.
    if (!m_nameEdit->GetText().IsEmpty())
        TakeTypedName();
    if (m_selection.Count() == 0 || m_selection[0].IsEmpty()) {
        ShowBox(MessageBox::kOk, "Error:", "Filename is empty!");
        return;
    }
    const String file = m_selection[0].GetString();
    // This flag settles the matter alone: when it is set, kAskOverwrite and kRefuseExisting are
    // not looked at.
    if (m_flags & kMustExist) {
        if (FileSystem::Exists(file))
            Close();
        else
            ShowBox(MessageBox::kOk, "Error:", "File must exist!");
        return;
    }
    if ((m_flags & (kAskOverwrite | kRefuseExisting)) && FileSystem::Exists(file)) {
        // Refusing wins when both flags are set, so no question is asked then.
        if (m_flags & kRefuseExisting) {
            ShowBox(MessageBox::kOk, "Error:", "File already exists");
            return;
        }
        // Logged as the editor's other questions are.
        Log::Printf("Question: File already exists. Overwrite?");
        MessageBox* box = ShowBox(MessageBox::kYes | MessageBox::kNo, "Confirm:", "File already exists. Overwrite?");
        if (box) {
            // The answer arrives after Confirm has returned, so the callback keeps a reference to
            // the dialog. "Yes" calls Close rather than Confirm, which would find the file and ask
            // again; another answer does nothing and the dialog stays open.
            RefPtr<Widget> dialog(this);
            box->onResult = [dialog](i32 result) {
                if (result == i32(MessageBox::kYes))
                    static_cast<FileDialog*>(dialog.Get())->Close();
            };
        }
        return;
    }
    Close();
}

void FileDialog::Close() {
    // A double click and Enter may both confirm: one commit only.
    if (m_closed)
        return;
    // Set before onOk runs, so a handler that calls Confirm or Cancel returns at once. Nothing
    // sets it back, so a dialog commits or cancels once in its life.
    m_closed = 1;
    // The handler or the removal below may drop the last other reference while this method still
    // uses the dialog.
    RefPtr<Widget> hold(this);
    m_fileList->StopWatching();
    // Called while the dialog is still in place, so the handler can read GetFileName and
    // GetFilterIndex.
    onOk(this);
    if (GuiContext* context = GetContext()) {
        // RemoveModal returns false for a dialog that is not on the modal stack, which is then
        // closed as an ordinary widget.
        if (!context->RemoveModal(this))
            context->CloseWidget(this);
    }
}

// Takes the same steps as Close but fires onCancel. m_selection is not cleared, so GetFileName may
// still return a path afterwards; it is onOk that marks a real choice.
void FileDialog::Cancel() {
    if (m_closed)
        return;
    m_closed = 1;
    RefPtr<Widget> hold(this);
    m_fileList->StopWatching();
    onCancel(this);
    if (GuiContext* context = GetContext()) {
        if (!context->RemoveModal(this))
            context->CloseWidget(this);
    }
}

void FileDialog::AskNewFolder() {
    MessageBox* box = ShowBox(MessageBox::kOk | MessageBox::kCancel | MessageBox::kInput, "Create folder",
                              "Create new folder:");
    if (!box)
        return;
    RefPtr<Widget> dialog(this);
    RefPtr<Widget> holder(box);
    box->onResult = [dialog, holder](i32 result) {
        if (result != i32(MessageBox::kOk))
            return;
        FileDialog* self = static_cast<FileDialog*>(dialog.Get());
        String name = static_cast<MessageBox*>(holder.Get())->GetInput()->GetText();
        if (name.IsEmpty())
            return;
        Path folder(self->m_fileList->GetDirectory());
        folder.Join(name);
        // The list moves into the folder only if this call created it. An existing name or a
        // failed creation leaves the current folder showing.
        if (!FileSystem::Exists(folder.GetString()) && FileSystem::CreateDir(folder.GetString()))
            self->SetDirectory(folder.GetString());
    };
    // Comes after ShowBox, which has already made the box modal, so typing goes straight to the
    // folder name.
    box->GetInput()->SetFocus();
}

// ---------------------------------------------------------------------------------------
// Places

i32 FileDialog::GetRunningPlaceJobs() const {
    // Zero means that gathering has ended, not that the list is filled: the result may still be
    // waiting in the main-thread queue.
    return m_placesState ? __atomic_load_n(&m_placesState->running, __ATOMIC_ACQUIRE) : 0;
}

void FileDialog::RefreshPlaces() {
    if (!m_placesState)
        m_placesState = new PlacesState();
    RefPtr<PlacesState> state = m_placesState;
    // Blocks until the earlier job is done, so gathering jobs of one dialog do not overlap.
    while (__atomic_load_n(&state->running, __ATOMIC_ACQUIRE) > 0)
        Thread::Sleep(1);
    // Raised here and not inside the job, so a job that is queued but not yet started already
    // counts as running.
    __atomic_add_fetch(&state->running, 1, __ATOMIC_ACQ_REL);
    // An earlier result may still sit in the queue. If it carries 1 and this call makes the
    // generation 2, it is dropped when it runs.
    const u32 generation = ++state->generation;
    FileDialog* self = this;

    // The dialog pointer is used only on the main thread, after the closed flag was read
    // there: the destructor sets it on the main thread too.
    auto gather = [state, self, generation]() {
        // The gathering itself touches no dialog member; it works on local arrays that are then
        // captured by the posted function.
        Array<FileSystemPlace> roots = FileSystem::GetRoots();
        Array<FileSystemPlace> named = FileSystem::GetPlaces();
        Array<String> names;
        Array<String> paths;
        for (const FileSystemPlace& p : roots) {
            names.PushBack(p.name);
            paths.PushBack(p.path);
        }
        for (const FileSystemPlace& p : named) {
            names.PushBack(p.name);
            paths.PushBack(p.path);
        }
        const i32 rootCount = roots.Count();
        {
            MutexLock lock(&state->mutex);
            if (!state->closed) {
                MainThread::Post([state, self, generation, names, paths, rootCount]() {
                    {
                        MutexLock inner(&state->mutex);
                        // The lock ends with this block, before FillPlaces runs. That is enough
                        // because the dialog is destroyed on this same thread, so closed cannot
                        // change in between.
                        if (state->closed || generation != state->generation)
                            return;
                    }
                    self->FillPlaces(names, paths, rootCount);
                });
            }
        }
        // Lowered last, so whoever sees zero knows the result has already been posted.
        __atomic_sub_fetch(&state->running, 1, __ATOMIC_ACQ_REL);
    };
    if (m_jobs) {
        Job* job = Job::Alloc();
        job->SetWork([gather](Job*) { gather(); });
        m_jobs->Add(job, Job::kLong);
    } else {
        // Even without a job system the result goes through the queue, so the places appear when
        // the queue next runs and not on return from this call.
        gather();
    }
}

// names and paths run in parallel with the roots first. With a rootCount of 2 and five names, rows
// 0 and 1 get the drive icon and rows 2 to 4 the special one.
void FileDialog::FillPlaces(const Array<String>& names, const Array<String>& paths, i32 rootCount) {
    m_places->Clear();
    m_placePaths.Clear();
    for (i32 i = 0; i < names.Count(); ++i) {
        String shown;
        LookUpText(&shown, names[i]);
        m_places->AddItem(shown, String(i < rootCount ? "filelist_drive" : "filelist_special"), String(), 0);
        // One path per row, in row order, because the places callback looks up the path by the
        // row's index.
        m_placePaths.PushBack(paths[i]);
    }
    m_places->InvalidateLayout();
}

// ---------------------------------------------------------------------------------------
// Widget operations

bool FileDialog::OnEvent(const InputEvent& event) {
    // The key alone: its character comes as an event of its own, after a box over the
    // dialog has closed on the key. While such a box or the filter's list is up, it is the
    // top modal and takes Escape itself.
    const bool escape = event.type == InputEvent::kKeyboard && event.keyboardKind == InputEvent::kKey && event.down &&
                        event.keyCode == u32(Input::kKeyEscape);
    if (escape && HasFlags(kModal)) {
        Cancel();
        return true;
    }
    return Dialog::OnEvent(event);
}

void FileDialog::SetSize(i32 w, i32 h) {
    // The base call comes first because the layout takes its size from the body, which has to have
    // its new size by then.
    Dialog::SetSize(w, h);
    DialogBody* body = GetBody();
    m_layout->SetSize(body->GetWidth(), body->GetHeight());
    m_layout->Arrange();
}

void FileDialog::SetVisible(bool visible) {
    // Read before the base call changes it, so that showing a dialog that is already visible does
    // not reload the list.
    bool was = IsVisible();
    Dialog::SetVisible(visible);
    if (visible && !was) {
        // With no folder set yet, Load would fail and put its "Cannot read" message in the list.
        if (!m_fileList->GetDirectory().IsEmpty())
            m_fileList->Load();
        m_fileList->SetFocus();
    }
}

void FileDialog::OnModalBegin() {
    Dialog::OnModalBegin();
    if (!m_fileList->GetDirectory().IsEmpty())
        m_fileList->Load();
    m_fileList->SetFocus();
}

void FileDialog::RefreshText() {
    Dialog::RefreshText();
    // Place names go through LookUpText when the rows are built, so they have to be built again.
    // The state is null until the constructor's own RefreshPlaces, so an earlier call gathers
    // nothing.
    if (m_placesState)
        RefreshPlaces();
}
