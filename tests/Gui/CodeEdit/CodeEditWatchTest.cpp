#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CodeEditTestUtil.h"
#include "Core/JobSystem.h"
#include "IO/File.h"

namespace {

// A started job system of its own, a temporary directory and a watched widget whose
// reports are written down with the thread they arrived on.
class CodeEditWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        jobs.Start(2);
        dir = std::filesystem::temp_directory_path() / ("tessaro-watch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "doc.txt").string();
        edit = new CodeEdit(nullptr, &jobs);
        edit->OnFileChanged = [this](Widget*, bool missing) {
            reports += missing ? "missing;" : "modified;";
            onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        };
    }
    void TearDown() override {
        edit.Reset();
        jobs.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void Write(const char* text, i64 secondsAgo) {
        std::ofstream(path, std::ios::binary) << text;
        File::SetModifiedTime(String(path.c_str()), i64(::time(nullptr)) - secondsAgo);
    }
    // One frame of dt, then the jobs it started are waited for and a report is taken.
    void Frame(f32 dt) {
        edit->Update(dt);
        edit->WaitForFileJobs();
        edit->Update(0.0f);
    }

    JobSystem jobs;
    std::filesystem::path dir;
    std::string path;
    RefPtr<CodeEdit> edit;
    std::string reports;
    std::thread::id mainThread = std::this_thread::get_id();
    bool onMainThread = true;
};

TEST_F(CodeEditWatchTest, NothingIsCheckedWithoutAPathOrAFile) {
    EXPECT_FALSE(edit->StartWatching(1.0f));
    EXPECT_EQ(edit->GetCheckInterval(), 0.0f);
    edit->SetWatchedPath(String((dir / "absent.txt").string().c_str()));
    EXPECT_TRUE(edit->StartWatching(1.0f));
    edit->WaitForFileJobs();
    EXPECT_EQ(edit->GetCheckInterval(), 0.0f);
    for (i32 i = 0; i < 4; ++i)
        Frame(1.0f);
    EXPECT_EQ(reports, "");
}

TEST_F(CodeEditWatchTest, AChangedFileIsReportedEachIntervalUntilWatchedAnew) {
    Write("one", 100);
    edit->SetWatchedPath(String(path.c_str()));
    ASSERT_TRUE(edit->StartWatching(0.5f));
    edit->WaitForFileJobs();
    Frame(0.5f);
    EXPECT_EQ(reports, "");

    Write("two", 0);
    Frame(0.25f);
    EXPECT_EQ(reports, "");  // the interval has not passed
    Frame(0.25f);
    EXPECT_EQ(reports, "modified;");
    Frame(0.5f);
    EXPECT_EQ(reports, "modified;modified;");
    EXPECT_EQ(Lines(*edit), "");  // the jobs never touch the text

    ASSERT_TRUE(edit->StartWatching(0.5f));
    edit->WaitForFileJobs();
    Frame(0.5f);
    EXPECT_EQ(reports, "modified;modified;");

    // A hidden widget checks at half speed.
    std::filesystem::remove(path);
    edit->SetVisible(false);
    Frame(0.5f);
    EXPECT_EQ(reports, "modified;modified;");
    Frame(0.5f);
    EXPECT_EQ(reports, "modified;modified;missing;");
    EXPECT_TRUE(onMainThread);

    // A new path forgets a pending report.
    edit->CheckFile();
    edit->WaitForFileJobs();
    edit->SetWatchedPath(String());
    edit->Update(0.0f);
    EXPECT_EQ(reports, "modified;modified;missing;");
}

TEST_F(CodeEditWatchTest, AReportArrivesWithoutWaitingOnTheJobs) {
    // The way the application runs: frames only, the report shows up within some frames.
    Write("one", 100);
    edit->SetWatchedPath(String(path.c_str()));
    ASSERT_TRUE(edit->StartWatching(0.01f));
    edit->WaitForFileJobs();  // the start job has read the time
    std::filesystem::remove(path);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports.empty() && std::chrono::steady_clock::now() < until) {
        edit->Update(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(reports.substr(0, 8), "missing;");
    EXPECT_TRUE(onMainThread);
}

// An application that sleeps while idle wakes for the next check, and at once for a report.
TEST_F(CodeEditWatchTest, UpdateDelayIsTheNextCheckAndNoneWhileAReportWaits) {
    EXPECT_EQ(edit->GetUpdateDelay(), Widget::kNoUpdateDue);
    Write("one", 100);
    edit->SetWatchedPath(String(path.c_str()));
    ASSERT_TRUE(edit->StartWatching(2.0f));
    edit->WaitForFileJobs();
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 2.0f);
    edit->Update(0.5f);
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 1.5f);
    edit->SetVisible(false);
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 3.0f) << "checks run at half speed while hidden";
    edit->SetVisible(true);
    Write("two", 0);
    edit->Update(1.5f);
    edit->WaitForFileJobs();
    EXPECT_EQ(edit->GetUpdateDelay(), 0.0f) << "a report waits";
    edit->Update(0.0f);
    EXPECT_EQ(reports, "modified;");
    EXPECT_FLOAT_EQ(edit->GetUpdateDelay(), 2.0f);
}

}  // namespace
