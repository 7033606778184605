// The file list and the file dialog over real temporary folders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "Application/MainThreadQueue.h"
#include "Core/JobSystem.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/FileListView.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"
#include "tests/Gui/WidgetInput.h"
#include "tests/Render/LogCapture.h"

namespace {

// A folder under /tmp, removed with everything in it at the end.
class TempFolder {
public:
    // mkdtemp writes the final name into its argument, so the pattern has to be a writable array.
    // On failure it returns null and path stays empty, which the destructor checks before removing
    // anything.
    TempFolder() {
        char pattern[] = "/tmp/filelist-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempFolder() {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty()) {
            (void)system(command.c_str());
        }
    }
    std::string At(const std::string& name) const { return path + "/" + name; }
    // Makes an empty file, then sets its length with truncate, which needs no data written even
    // for large sizes. The time is set last because changing the length updates it. A size or time
    // of 0 leaves that step out.
    void File(const std::string& name, i64 size = 0, i64 modified = 0) const {
        FILE* f = fopen(At(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        fclose(f);
        if (size > 0) {
            ASSERT_EQ(truncate(At(name).c_str(), off_t(size)), 0);
        }
        if (modified > 0) {
            utimbuf times{time_t(modified), time_t(modified)};
            utime(At(name).c_str(), &times);
        }
    }
    void Folder(const std::string& name) const { ASSERT_EQ(mkdir(At(name).c_str(), 0775), 0); }
    std::string path;
};

// Local noon, so that the local date is the one written whatever the time zone.
i64 LocalNoon(i32 year, i32 month, i32 day) {
    tm t = {};
    // tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2, 5.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // A negative value has mktime work out whether daylight saving applies on that date.
    t.tm_isdst = -1;
    return i64(mktime(&t));
}

// Gives each test a temporary folder and a focused list to show it in. A new fixture object is
// made per test, so dir starts empty every time and is deleted with the fixture.
class FileListTest : public WidgetInputTest {
protected:
    FileListView* MakeList() {
        FileListView* list = Place(new FileListView(nullptr), 0, 0, 300, 200);
        list->SetFocus();
        return list;
    }
    // The row texts from top to bottom, with the parent and folder rows included, so one
    // comparison checks both content and order.
    static std::vector<std::string> Texts(ListBox* list) {
        std::vector<std::string> out;
        for (i32 i = 0; i < list->GetCount(); ++i)
            out.push_back(list->GetItemText(i).CStr());
        return out;
    }
    TempFolder dir;
};

TEST_F(FileListTest, ListsParentFoldersThenFilesByFoldedName) {
    dir.Folder("sub");
    dir.Folder("Alpha");
    dir.File("b.txt");
    dir.File("A.md");
    dir.File("my notes.txt");
    dir.File("r\xc3\xa9sum\xc3\xa9.txt");
    // The link's target does not exist, so following it fails; the entry is still expected, listed
    // among the files.
    ASSERT_EQ(symlink("/nonexistent/target", dir.At("dangling").c_str()), 0);
    FileListView* list = MakeList();
    std::string changed;
    list->onDirectoryChanged = [&changed](Widget*, const String& d) { changed = d.CStr(); };
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    EXPECT_EQ(changed, dir.path);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"..", "Alpha", "sub", "A.md", "b.txt", "dangling", "my notes.txt",
                                                      "r\xc3\xa9sum\xc3\xa9.txt"}));
    // An item's value tells its kind. Rows 1 and 2 are the folders, so the first file is row 3.
    EXPECT_EQ(list->GetItemValue(0), u32(FileListView::kParent));
    EXPECT_EQ(list->GetItemValue(1), u32(FileListView::kFolder));
    EXPECT_EQ(list->GetItemValue(3), u32(FileListView::kFile));
    EXPECT_STREQ(list->GetItem(0)->icon.CStr(), "filelist_parent");
    EXPECT_STREQ(list->GetItem(1)->icon.CStr(), "filelist_folder");
    EXPECT_STREQ(list->GetItem(4)->icon.CStr(), "filelist_file");
    EXPECT_TRUE(list->GetItem(1)->rightText.IsEmpty());
    EXPECT_TRUE(list->GetWatcher().GetDirectories().Find(String(dir.path.c_str())) >= 0);

    ASSERT_TRUE(list->SetDirectory(String("/")));
    // The root has no parent, so the ".." row is missing there.
    EXPECT_NE(Texts(list).front(), "..");
}

TEST(FileListFormat, SizesAreGroupedAndDatesAreLocal) {
    struct Case {
        i64 size;
        const char* text;
    };
    const Case cases[] = {{0, "0"},           {999, "999"},           {1000, "1 000"},
                          {1234567, "1 234 567"}, {i64(1) << 40, "1 099 511 627 776"}};
    for (const Case& c : cases)
        EXPECT_STREQ(FileListView::FormatSize(c.size).CStr(), c.text);
    EXPECT_STREQ(FileListView::FormatFileInfo(1234567, LocalNoon(2024, 3, 5)).CStr(), "1 234 567    2024-03-05 ");
    EXPECT_STREQ(FileListView::FormatFileInfo(999, LocalNoon(1999, 12, 31)).CStr(), "999    1999-12-31 ");
}

TEST_F(FileListTest, PatternsFilterFilesOnly) {
    // The folder's name matches none of the patterns in the first two cases, yet it is expected in
    // the list each time.
    dir.Folder("docs.bin");
    for (const char* f : {"a.txt", "b.md", "c.bin", "D.TXT", "e.mdx"})
        dir.File(f);
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    struct Case {
        const char* patterns;
        bool exactCase;
        std::vector<std::string> files;
    };
    // Patterns are split at semicolons, and blanks around them or empty pieces do no harm. A
    // pattern has to cover the whole name, so *.md leaves out e.mdx. With exactCase, *.txt no
    // longer takes D.TXT; an empty filter takes every file.
    const Case cases[] = {
        {"*.txt; *.md", false, {"a.txt", "b.md", "D.TXT"}},
        {"*.txt;;*.md", true, {"a.txt", "b.md"}},
        {"*.*", true, {"a.txt", "b.md", "c.bin", "D.TXT", "e.mdx"}},
        {"?.bin;*", false, {"a.txt", "b.md", "c.bin", "D.TXT", "e.mdx"}},
        {"", false, {"a.txt", "b.md", "c.bin", "D.TXT", "e.mdx"}},
    };
    for (const Case& c : cases) {
        list->SetFilter(String(c.patterns), c.exactCase);
        std::vector<std::string> expected{"..", "docs.bin"};
        expected.insert(expected.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(Texts(list), expected) << c.patterns;
    }
}

TEST_F(FileListTest, SortsFilesByDateOrSizeLargestFirst) {
    dir.Folder("zeta");
    dir.Folder("beta");
    // The smallest file is the newest and the largest the oldest, so sorting by size and by date
    // gives opposite orders. mid and Mid2 are equal in both, which leaves the folded name to
    // decide between them.
    dir.File("small", 10, 3000000);
    dir.File("big", 5000, 1000000);
    dir.File("mid", 300, 2000000);
    dir.File("Mid2", 300, 2000000);
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    struct Case {
        u32 column;
        std::vector<std::string> order;
    };
    // Folders stay in name order above the files whatever the column. By size the files go 5000,
    // 300, 300, 10; by date the newest comes first.
    const Case cases[] = {
        {FileListView::kBySize, {"..", "beta", "zeta", "big", "mid", "Mid2", "small"}},
        {FileListView::kByDate, {"..", "beta", "zeta", "small", "mid", "Mid2", "big"}},
        {FileListView::kByName, {"..", "beta", "zeta", "big", "mid", "Mid2", "small"}},
    };
    for (const Case& c : cases) {
        list->SetSortColumn(c.column);
        list->Resort();
        EXPECT_EQ(Texts(list), c.order) << c.column;
    }
}

TEST_F(FileListTest, TypeAheadSelectsByPrefixAndBackspaceGoesUp) {
    dir.Folder("inner");
    for (const char* f : {"alpha", "Readme.md", "report.txt"})
        dir.File("inner/" + std::string(f));
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.At("inner").c_str())));
    // Stays 0 below: type-ahead moves the selection without calling onSelect.
    i32 selects = 0;
    list->onSelect = [&selects](Widget*, i32) { ++selects; };
    // Case is ignored: "Re" finds Readme.md, the first match in sorted order, and "Rep" moves on
    // to report.txt.
    Char('R');
    Char('e');
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "Readme.md");
    Char('p');
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "report.txt");
    Char('x');  // matches nothing: dropped
    EXPECT_STREQ(list->GetTypeAhead().CStr(), "Rep");
    EXPECT_EQ(selects, 0);
    // While there is a prefix, Backspace only shortens it: three presses empty "Rep" and the
    // folder is unchanged. The fourth press finds no prefix and goes to the parent.
    for (i32 i = 0; i < 3; ++i)
        Char(8);
    EXPECT_TRUE(list->GetTypeAhead().IsEmpty());
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.At("inner").c_str());
    Char(8);
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.path.c_str());
}

TEST_F(FileListTest, ChoosingAFolderEntersIt) {
    dir.Folder("with space");
    dir.File("with space/x");
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    // Row 0 is the parent and row 1 the folder. Passing false lets the selection act as a choice,
    // so the list enters the folder at once.
    list->SetSelected(1, false);
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.At("with space").c_str());
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"..", "x"}));
    EXPECT_EQ(list->GetClickTimer(), 0.5f);
    list->SetSelected(0, false);
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.path.c_str());
}

// A path that cannot be listed, or a folder removed while shown, leaves an empty list
// with a message; the directory stays the last one that could be read.
TEST_F(FileListTest, UnreadableOrVanishedFolderShowsAnEmptyListWithAMessage) {
    dir.Folder("gone");
    dir.File("gone/f");
    dir.File("plain");
    FileListView* list = MakeList();
    // One path does not exist and the other is a file. The good folder is loaded again each round,
    // so the failure has rows to clear and a directory to keep.
    for (const char* bad : {"missing", "plain"}) {
        ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
        EXPECT_FALSE(list->SetDirectory(String(dir.At(bad).c_str()))) << bad;
        EXPECT_EQ(list->GetCount(), 0) << bad;
        EXPECT_FALSE(list->GetMessage().IsEmpty()) << bad;
        EXPECT_STREQ(list->GetDirectory().CStr(), dir.path.c_str()) << bad;
    }
    ASSERT_TRUE(list->SetDirectory(String(dir.At("gone").c_str())));
    // Selects the file so that the -1 below shows a failed load dropping the selection.
    list->SetSelected(1, true);
    ASSERT_EQ(system(("rm -rf '" + dir.At("gone") + "'").c_str()), 0);
    EXPECT_FALSE(list->Load());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetSelected(), -1);
    EXPECT_FALSE(list->GetMessage().IsEmpty());
    Char(8);  // still leads out
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.path.c_str());
    EXPECT_TRUE(list->GetMessage().IsEmpty());
}

// Where the system watches, the watcher calls from its own thread; the reload waits for
// queue A. (This build's watcher never calls: the dialog re-reads when shown.)
TEST_F(FileListTest, WatcherNoticeReloadsOnTheMainThread) {
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    EXPECT_EQ(list->GetCount(), 1);
    dir.File("new.txt");
    // Calls the handler by hand, as the watcher would. The handler only queues the reload, so the
    // count stays 1 until DrainQueue runs it.
    list->GetWatcher().onChange(String(dir.path.c_str()));
    EXPECT_EQ(list->GetCount(), 1);
    DrainQueue();
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"..", "new.txt"}));
}

TEST_F(FileListTest, TenThousandFilesListAndSort) {
    for (i32 i = 0; i < 10000; ++i) {
        char name[32];
        // 7919 shares no factor with 10000, so each number from 0 to 9999 turns up exactly once,
        // in scattered order. The alternating f and F check that the sort ignores case.
        snprintf(name, sizeof(name), "%c%05d.dat", (i % 2) ? 'F' : 'f', (i * 7919) % 10000);
        dir.File(name);
    }
    FileListView* list = MakeList();
    ASSERT_TRUE(list->SetDirectory(String(dir.path.c_str())));
    ASSERT_EQ(list->GetCount(), 10001);
    // Starts at 2 to compare from the first file on, leaving out the parent row. No two names are
    // equal when case is ignored, so the order must be strict.
    for (i32 i = 2; i < list->GetCount(); ++i)
        ASSERT_LT(list->GetItemText(i - 1).CompareNoCase(list->GetItemText(i)), 0) << i;
    list->SetFilter(String("f00*"), false);
    // The names f00000 to f00999 in either case, plus the parent row, which the filter leaves in
    // place.
    EXPECT_EQ(list->GetCount(), 1 + 1000);
}

// ---------------------------------------------------------------------------------------

class FileDialogTest : public FileListTest {
protected:
    // Opens a modal dialog on the test's folder with handlers that write to outcome. The GUI holds
    // it and closing hands its disposal to the queue, so the returned pointer may still be read
    // after a close, but after DrainQueue only if the test holds a reference.
    FileDialog* Open(u32 flags) {
        FileDialog* d = new FileDialog(nullptr);
        gui->GetRoot()->AddChild(d);
        d->SetSize(360, 260);
        d->SetPosition(20, 20);
        d->SetFlags(flags);
        d->onOk = [this](Widget*) { outcome += "ok "; };
        d->onCancel = [this](Widget*) { outcome += "cancel "; };
        EXPECT_TRUE(d->SetDirectory(String(dir.path.c_str())));
        d->ShowModal();
        return d;
    }
    // Sets the text and calls the commit handler directly, without a key press, so the dialog
    // takes over the name but does not confirm.
    void TypeName(FileDialog* d, const char* name) {
        d->GetNameEdit()->SetText(String(name));
        d->GetNameEdit()->onCommit(d->GetNameEdit());
    }
    // The message box on top, or null.
    MessageBox* TopBox() { return dynamic_cast<MessageBox*>(gui->GetTopModal()); }
    // Title and message joined by a space, or an empty string if no message box is on top.
    std::string BoxText() {
        MessageBox* box = TopBox();
        if (!box)
            return "";
        return std::string(box->GetTitleBar()->GetTitle().CStr()) + " " + box->GetMessage()->GetText().CStr();
    }
    std::string outcome;
};

TEST_F(FileDialogTest, FiltersAreDescribedAndCheckedForPairs) {
    FileDialog* d = Open(0);
    EXPECT_EQ(d->GetFilterBox()->GetCount(), 1);
    // The string holds pairs of description and pattern; the second argument is the index to
    // select.
    EXPECT_TRUE(d->SetFilters(String("Text|*.txt|All|*"), 1));
    ComboBox* box = d->GetFilterBox();
    ASSERT_EQ(box->GetCount(), 2);
    EXPECT_STREQ(box->GetList()->GetItemText(0).CStr(), "Text (*.txt)");
    EXPECT_STREQ(box->GetList()->GetItemText(1).CStr(), "All (*)");
    EXPECT_EQ(d->GetFilterIndex(), 1);
    // Three parts leave a description without a pattern. A refused string leaves the two earlier
    // filters in place.
    for (const char* bad : {"Text|*.txt|All", ""})
        EXPECT_FALSE(d->SetFilters(String(bad), 0)) << bad;
    EXPECT_EQ(box->GetCount(), 2);
}

TEST_F(FileDialogTest, TypedNameTakesTheFilterExtension) {
    FileDialog* d = Open(0);
    ASSERT_TRUE(d->SetFilters(String("Documents|*.tess|Dotted|.log|Many|*.a;*.b|All|*"), 0));
    struct Case {
        i32 filter;
        const char* typed;
        const char* chosen;
    };
    // A name without an extension takes the one of the selected filter, whether written *.tess or
    // .log. A name that has its own keeps it, and nothing is added when the filter lists two
    // patterns or just *.
    const Case cases[] = {{0, "notes", "notes.tess"}, {0, "notes.txt", "notes.txt"}, {1, "x", "x.log"},
                          {2, "y", "y"},              {3, "notes", "notes"}};
    for (const Case& c : cases) {
        d->GetFilterBox()->SetSelected(c.filter, true);
        TypeName(d, c.typed);
        EXPECT_EQ(std::string(d->GetFileName().CStr()), dir.At(c.chosen)) << c.typed;
    }
}

TEST_F(FileDialogTest, ValidationMessages) {
    dir.File("there.txt");
    struct Case {
        u32 flags;
        const char* name;
        const char* box;
    };
    // When refusing and asking are both set, refusing wins: the box is an error, not a question.
    const Case cases[] = {
        {0, "", "Error: Filename is empty!"},
        {FileDialog::kMustExist, "missing.txt", "Error: File must exist!"},
        {FileDialog::kRefuseExisting, "there.txt", "Error: File already exists"},
        {FileDialog::kAskOverwrite | FileDialog::kRefuseExisting, "there.txt", "Error: File already exists"},
        {FileDialog::kAskOverwrite, "there.txt", "Confirm: File already exists. Overwrite?"},
    };
    for (const Case& c : cases) {
        FileDialog* d = Open(c.flags);
        TypeName(d, c.name);
        LogCapture log;
        d->Confirm();
        EXPECT_EQ(BoxText(), c.box) << c.name;
        // A question is logged as the editor's other questions are.
        EXPECT_EQ(log.Count("Question: File already exists. Overwrite?"), c.flags == FileDialog::kAskOverwrite ? 1 : 0);
        EXPECT_EQ(outcome, "");
        ASSERT_NE(TopBox(), nullptr);
        // No closes the error boxes too, and turns down the overwrite question; either way outcome
        // stays empty until Cancel.
        TopBox()->Close(i32(MessageBox::kNo));
        EXPECT_EQ(gui->GetTopModal(), d) << "the dialog stays open";
        d->Cancel();
        EXPECT_EQ(outcome, "cancel ");
        outcome.clear();
        DrainQueue();
    }
}

TEST_F(FileDialogTest, OkCommitsAndTheDialogIsDisposedThroughTheQueue) {
    dir.File("there.txt");
    struct Case {
        u32 flags;
        const char* name;
        bool confirm;
    };
    // Only the second case raises the overwrite question: the first wants an existing file, and in
    // the third the name is still free, so neither flag matters.
    const Case cases[] = {{FileDialog::kMustExist, "there.txt", false},
                          {FileDialog::kAskOverwrite, "there.txt", true},
                          {FileDialog::kRefuseExisting | FileDialog::kAskOverwrite, "new.txt", false}};
    for (const Case& c : cases) {
        FileDialog* d = Open(c.flags);
        // Keeps the dialog alive past its disposal, so its parent and reference count can be read.
        // A count of 1 at the end means that the GUI and the queue have dropped their references.
        RefPtr<Widget> watch(d);
        TypeName(d, c.name);
        d->Confirm();
        if (c.confirm) {
            ASSERT_NE(TopBox(), nullptr);
            TopBox()->Close(i32(MessageBox::kYes));
        }
        EXPECT_EQ(outcome, "ok ") << c.name;
        EXPECT_EQ(std::string(d->GetFileName().CStr()), dir.At(c.name));
        EXPECT_FALSE(gui->HasModal());
        EXPECT_EQ(d->GetParent(), nullptr);
        DrainQueue();
        EXPECT_EQ(watch->StrongCount(), 1u);
        outcome.clear();
    }
}

TEST_F(FileDialogTest, EnterInTheNameFieldConfirmsButLeavingTheFieldDoesNot) {
    FileDialog* d = Open(0);
    ASSERT_TRUE(d->SetFilters(String("Documents|*.tess|All|*"), 0));
    Edit* name = d->GetNameEdit();
    name->SetFocus();
    for (const char* p = "notes"; *p; ++p)
        name->OnChar(u32(*p));
    d->GetFileList()->SetFocus();  // the field commits on losing the focus: no confirmation
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(std::string(d->GetFileName().CStr()), dir.At("notes.tess"));
    EXPECT_TRUE(gui->HasModal());

    name->SetFocus();  // the commit selected the whole name: typing replaces it
    for (const char* p = "draft"; *p; ++p)
        name->OnChar(u32(*p));
    name->OnChar(13);  // Enter
    EXPECT_EQ(outcome, "ok ");
    EXPECT_EQ(std::string(d->GetFileName().CStr()), dir.At("draft.tess"));
    EXPECT_FALSE(gui->HasModal());
    DrainQueue();
}

// Escape as the platform layer sends it (the key, its character, the release) cancels the
// open and the save dialog wherever the focus is; over a message box or the filter's list
// it closes only that.
TEST_F(FileDialogTest, EscapeCancelsWhereverTheFocusIs) {
    auto tapEscape = [this] {
        Key(Input::kKeyEscape, true);
        Char(27);
        Key(Input::kKeyEscape, false);
    };
    const char* const focuses[] = {"nothing", "file list", "name field", "folder pane", "path field"};
    for (u32 flags : {FileDialog::kMustExist, FileDialog::kAskOverwrite}) {
        for (const char* focus : focuses) {
            SCOPED_TRACE(std::string(focus) + (flags == FileDialog::kMustExist ? " (open)" : " (save)"));
            FileDialog* d = Open(flags);
            RefPtr<Widget> watch(d);
            const std::string f = focus;
            // For "nothing" the holder stays null and the focus is cleared instead.
            Widget* holder = f == "file list"     ? static_cast<Widget*>(d->GetFileList())
                             : f == "name field"  ? static_cast<Widget*>(d->GetNameEdit())
                             : f == "folder pane" ? static_cast<Widget*>(d->GetPlaces())
                             : f == "path field"  ? static_cast<Widget*>(d->GetPathEdit())
                                                  : nullptr;
            if (holder)
                holder->SetFocus();
            else
                gui->ClearFocus(gui->GetFocus());
            ASSERT_EQ(gui->GetFocus(), holder ? holder->GetId() : 0u);
            tapEscape();
            EXPECT_EQ(outcome, "cancel ");
            EXPECT_FALSE(gui->HasModal());
            DrainQueue();
            EXPECT_EQ(watch->GetParent(), nullptr) << "the dialog left the GUI";
            outcome.clear();
        }
    }
    for (const char* over : {"message box", "filter list"}) {
        SCOPED_TRACE(over);
        FileDialog* d = Open(0);
        if (std::string(over) == "message box") {
            d->GetNameEdit()->SetFocus();
            d->Confirm();  // the name is empty
            ASSERT_NE(TopBox(), nullptr);
        } else {
            d->GetFilterBox()->ToggleDropDown();
            ASSERT_TRUE(d->GetFilterBox()->IsDropped());
        }
        ASSERT_NE(gui->GetTopModal(), d);
        tapEscape();
        EXPECT_EQ(gui->GetTopModal(), d) << "only what was over the dialog closed";
        EXPECT_EQ(outcome, "");
        tapEscape();
        EXPECT_EQ(outcome, "cancel ");
        EXPECT_FALSE(gui->HasModal());
        DrainQueue();
        outcome.clear();
    }
}

TEST_F(FileDialogTest, ChoosingAFileFillsTheNameAndEnterOnAFolderEntersIt) {
    dir.Folder("sub");
    dir.File("sub/inside.txt");
    dir.File("a.txt");
    FileDialog* d = Open(FileDialog::kMustExist);
    FileListView* list = d->GetFileList();
    list->SetSelected(2, false);
    EXPECT_STREQ(d->GetNameEdit()->GetText().CStr(), "a.txt");
    list->SetSelected(1, true);
    Char(13);
    EXPECT_STREQ(list->GetDirectory().CStr(), dir.At("sub").c_str());
    EXPECT_STREQ(d->GetPathEdit()->GetText().CStr(), dir.At("sub").c_str());
    EXPECT_FALSE(gui->GetTopModal() != d) << BoxText();
    // Inside sub, row 1 is inside.txt, and Enter on a file confirms the dialog.
    list->SetSelected(1, true);
    Char(13);
    EXPECT_EQ(outcome, "ok ");
    EXPECT_EQ(std::string(d->GetFileName().CStr()), dir.At("sub/inside.txt"));
}

TEST_F(FileDialogTest, NewFolderIsCreatedAndEntered) {
    // A plain file holds this name, so creating a folder of the same name fails in the last case.
    dir.File("taken");
    FileDialog* d = Open(0);
    struct Case {
        const char* name;
        u32 button;
        bool entered;
    };
    const Case cases[] = {{"fresh dir", MessageBox::kOk, true}, {"other", MessageBox::kCancel, false},
                          {"taken", MessageBox::kOk, false}};
    for (const Case& c : cases) {
        // The first case leaves the dialog inside the new folder, so each round goes back first.
        d->SetDirectory(String(dir.path.c_str()));
        d->AskNewFolder();
        MessageBox* box = TopBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(), "Create folder Create new folder:");
        ASSERT_NE(box->GetInput(), nullptr);
        EXPECT_TRUE(box->GetInput()->HasFocus());
        box->GetInput()->SetText(String(c.name));
        box->Close(i32(c.button));
        EXPECT_EQ(std::string(d->GetFileList()->GetDirectory().CStr()), c.entered ? dir.At(c.name) : dir.path) << c.name;
        struct stat st;
        // stat also succeeds for the file "taken"; the directory check is what tells the two
        // apart.
        EXPECT_EQ(stat(dir.At(c.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode), c.entered) << c.name;
        DrainQueue();
    }
}

TEST_F(FileDialogTest, PlacesArriveThroughTheQueueAndAreDroppedAfterTheDialogIsGone) {
    FileDialog* d = Open(0);
    DrainQueue();
    ASSERT_GE(d->GetPlaces()->GetCount(), 1);
    EXPECT_STREQ(d->GetPlaces()->GetItemText(0).CStr(), "/");
    EXPECT_STREQ(d->GetPlaces()->GetItem(0)->icon.CStr(), "filelist_drive");
    // Paths and rows are parallel, one path for each place shown.
    ASSERT_EQ(d->GetPlacePaths().Count(), d->GetPlaces()->GetCount());
    d->GetPlaces()->SetSelected(0, false);
    EXPECT_STREQ(d->GetFileList()->GetDirectory().CStr(), "/");

    // A refresh whose result is still queued when the dialog is destroyed.
    d->RefreshPlaces();
    // Without a job system the search has finished by the time RefreshPlaces returns; only its
    // result waits in the queue.
    EXPECT_EQ(d->GetRunningPlaceJobs(), 0);
    gui->RemoveModal(d);
    gui->GetRoot()->RemoveChild(d);
    DrainQueue();  // the disposal and then the stale result, in posting order
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0);
}

TEST_F(FileDialogTest, PlacesJobOnTheJobSystem) {
    JobSystem jobs;
    jobs.Start(3);
    FileDialog* d = new FileDialog(&jobs);
    // The dialog is never put into the GUI, so this reference alone decides when it is destroyed.
    RefPtr<Widget> hold(d);
    while (d->GetRunningPlaceJobs() > 0)
        usleep(1000);
    DrainQueue();
    EXPECT_GE(d->GetPlaces()->GetCount(), 1);
    d->RefreshPlaces();
    hold.Reset();  // destroyed while its job may still run
    // The workers stop before the drain, so a result posted late by the job is handled here too,
    // when the dialog is already gone.
    jobs.Stop();
    DrainQueue();
}

TEST_F(FileDialogTest, ShowingTheDialogAgainReReadsTheFolder) {
    FileDialog* d = Open(0);
    EXPECT_EQ(d->GetFileList()->GetCount(), 0 + 1);
    dir.File("later.txt");
    // With this flag closing would dispose of the dialog, and it could not be shown a second time.
    d->RemoveFlags(Widget::kDisposeOnClose);
    gui->RemoveModal(d);
    d->ShowModal();
    EXPECT_EQ(Texts(d->GetFileList()), (std::vector<std::string>{"..", "later.txt"}));
}

}  // namespace
