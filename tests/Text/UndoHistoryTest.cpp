#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Text/UndoHistory.h"

namespace {

// A document of characters; each command appends one and takes it back. Live commands are
// counted so that ownership mistakes (leaks, double deletes) show.
struct Doc {
    std::string text;
    static inline int s_liveCommands = 0;
};

class Append : public UndoCommand {
public:
    Append(Doc* doc, char c) : m_doc(doc), m_c(c) { ++Doc::s_liveCommands; }
    ~Append() override { --Doc::s_liveCommands; }
    void Do(UndoHistory*) override { m_doc->text.push_back(m_c); }
    void Undo(UndoHistory*) override {
        ASSERT_FALSE(m_doc->text.empty());
        ASSERT_EQ(m_doc->text.back(), m_c) << "commands undone out of order";
        m_doc->text.pop_back();
    }

private:
    Doc* m_doc;
    char m_c;
};

class UndoHistoryTest : public testing::Test {
protected:
    void SetUp() override {
        Doc::s_liveCommands = 0;
        m_changes = 0;
        m_history = new UndoHistory;
        m_history->GetStack()->onChange = [this] { ++m_changes; };
    }
    void TearDown() override {
        delete m_history;
        EXPECT_EQ(Doc::s_liveCommands, 0) << "commands leaked or deleted twice";
    }

    // One committed group appending the characters.
    void Group(const char* chars, const char* name = "") {
        m_history->BeginGroup(name);
        for (const char* c = chars; *c; ++c)
            m_history->Execute(new Append(&m_doc, *c));
        m_history->EndGroup();
    }
    UndoStack* Stack() { return m_history->GetStack(); }

    Doc m_doc;
    UndoHistory* m_history = nullptr;
    int m_changes = 0;
};

TEST_F(UndoHistoryTest, GroupsUndoAndRedoAsWholeActionsInOrder) {
    Group("ab", "first");
    Group("cde", "second");
    EXPECT_EQ(m_doc.text, "abcde");
    EXPECT_EQ(Stack()->GetUndoName(), "second");
    EXPECT_TRUE(Stack()->GetRedoName().IsEmpty());

    EXPECT_TRUE(Stack()->Undo());
    EXPECT_EQ(m_doc.text, "ab");
    EXPECT_EQ(Stack()->GetUndoName(), "first");
    EXPECT_EQ(Stack()->GetRedoName(), "second");
    EXPECT_TRUE(Stack()->Undo());
    EXPECT_FALSE(Stack()->Undo());
    EXPECT_EQ(m_doc.text, "");
    EXPECT_TRUE(Stack()->GetUndoName().IsEmpty());

    EXPECT_TRUE(Stack()->Redo());
    EXPECT_TRUE(Stack()->Redo());
    EXPECT_FALSE(Stack()->Redo());
    EXPECT_EQ(m_doc.text, "abcde");
    EXPECT_EQ(m_changes, 6);  // two commits, two undos, two redos
}

TEST_F(UndoHistoryTest, GroupOpeningAndClosingRules) {
    // Closing with nothing open changes nothing.
    EXPECT_FALSE(m_history->EndGroup());

    // A group without commands is not committed and does not notify.
    m_history->BeginUnnamedGroup();
    EXPECT_TRUE(m_history->EndGroup());
    EXPECT_EQ(Stack()->GetCount(), 0);
    EXPECT_EQ(m_changes, 0);

    // Without a group an edit happens but cannot be undone.
    EXPECT_FALSE(m_history->Execute(new Append(&m_doc, 'x')));
    EXPECT_FALSE(m_history->Record(new Append(&m_doc, 'y')));
    EXPECT_EQ(m_doc.text, "x");
    EXPECT_FALSE(Stack()->CanUndo());
    m_doc.text.clear();

    // Opening a group while one is open commits the first.
    m_history->BeginGroup("one");
    m_history->Execute(new Append(&m_doc, 'a'));
    m_history->BeginGroup("two");
    m_history->Execute(new Append(&m_doc, 'b'));
    m_history->EndGroup();
    EXPECT_EQ(Stack()->GetCount(), 2);

    // Record keeps an already applied edit undoable.
    m_history->BeginUnnamedGroup();
    m_doc.text.push_back('c');
    EXPECT_TRUE(m_history->Record(new Append(&m_doc, 'c')));
    m_history->EndGroup();
    Stack()->Undo();
    EXPECT_EQ(m_doc.text, "ab");

    // A discarded group's edits stay; its commands are deleted without being undone.
    m_history->BeginUnnamedGroup();
    m_history->Execute(new Append(&m_doc, 'z'));
    m_history->DiscardGroup();
    EXPECT_FALSE(m_history->HasOpenGroup());
    EXPECT_EQ(m_doc.text, "abz");
    EXPECT_EQ(Stack()->GetCount(), 3);
}

TEST_F(UndoHistoryTest, NestedOpeningsJoinTheOpenGroup) {
    m_history->BeginGroup("outer");
    m_history->Execute(new Append(&m_doc, 'a'));
    m_history->BeginNestedGroup("inner");
    m_history->Execute(new Append(&m_doc, 'b'));
    m_history->BeginGroup("plain inside nested");
    m_history->Execute(new Append(&m_doc, 'c'));
    m_history->EndGroup();
    m_history->EndNestedGroup();
    EXPECT_TRUE(m_history->HasOpenGroup());
    EXPECT_EQ(Stack()->GetCount(), 0);
    m_history->EndGroup();
    EXPECT_EQ(Stack()->GetCount(), 1);
    EXPECT_EQ(Stack()->GetUndoName(), "outer");
    Stack()->Undo();
    EXPECT_EQ(m_doc.text, "");
}

TEST_F(UndoHistoryTest, UnbalancedJoinsDoNotLoseTheOpenGroup) {
    m_history->BeginNestedGroup("a");
    m_history->Execute(new Append(&m_doc, 'a'));
    m_history->BeginGroup("joined");  // joins: depth 1
    m_history->EndNestedGroup();      // nesting over, one joined opening still counted
    // A plain opening now closes the open group for good before starting the next.
    m_history->BeginGroup("b");
    m_history->Execute(new Append(&m_doc, 'b'));
    m_history->EndGroup();
    EXPECT_EQ(Stack()->GetCount(), 2);
    Stack()->Undo();
    Stack()->Undo();
    EXPECT_EQ(m_doc.text, "");
}

TEST_F(UndoHistoryTest, CommitDiscardsRedoGroups) {
    Group("a");
    Group("b");
    Group("c");
    Stack()->Undo();
    Stack()->Undo();
    Group("d");
    EXPECT_FALSE(Stack()->CanRedo());
    EXPECT_EQ(Stack()->GetCount(), 2);
    EXPECT_EQ(m_doc.text, "ad");
}

TEST_F(UndoHistoryTest, SavedState) {
    struct Step {
        const char* ops;  // g = commit a group, u = undo, r = redo, s = save, C/c = Clear(true/false)
        bool clean;
    };
    const Step cases[] = {
        {"", true},
        {"g", false},
        {"gs", true},
        {"sgu", true},
        {"gsgur", false},
        {"gsuur", true},
        {"ggsuug", false},
        // The saved state went with the discarded redo groups: no later state is it.
        {"ggsuugg", false},
        {"ggsuuggu", false},
        {"gC", true},
        {"gc", false},
        {"c", true},
        {"gsc", false},
        {"gscs", true},
        {"guc", true},
    };
    for (const Step& step : cases) {
        UndoHistory history;
        Doc doc;
        for (const char* op = step.ops; *op; ++op) {
            UndoStack* stack = history.GetStack();
            switch (*op) {
                case 'g':
                    history.BeginUnnamedGroup();
                    history.Execute(new Append(&doc, 'x'));
                    history.EndGroup();
                    break;
                case 'u': stack->Undo(); break;
                case 'r': stack->Redo(); break;
                case 's': stack->MarkSaved(); break;
                case 'C': stack->Clear(true); break;
                case 'c': stack->Clear(false); break;
            }
        }
        EXPECT_EQ(history.GetStack()->IsClean(), step.clean) << step.ops;
    }
}

TEST_F(UndoHistoryTest, TrimmingAtTheLimit) {
    Stack()->SetMaxGroups(3);
    Group("a");
    Group("b");
    Group("c");
    Stack()->MarkSaved();
    Stack()->Undo();
    Stack()->Undo();
    EXPECT_FALSE(Stack()->IsClean());
    Stack()->Redo();
    Stack()->Redo();
    EXPECT_TRUE(Stack()->IsClean());
    // The fourth group pushes out the oldest; the saved state is still reachable.
    Group("d");
    EXPECT_EQ(Stack()->GetCount(), 3);
    Stack()->Undo();
    EXPECT_TRUE(Stack()->IsClean());
    Stack()->Undo();
    Stack()->Undo();
    EXPECT_FALSE(Stack()->Undo());
    EXPECT_EQ(m_doc.text, "a");

    // A state trimmed away stays unsaved until the next save.
    Stack()->MarkSaved();  // at "a", cursor 0
    Group("e");
    Group("f");
    Group("g");
    Group("h");
    EXPECT_EQ(m_doc.text, "aefgh");
    while (Stack()->Undo()) {
    }
    EXPECT_EQ(m_doc.text, "ae");
    EXPECT_FALSE(Stack()->IsClean());
    Stack()->MarkSaved();
    EXPECT_TRUE(Stack()->IsClean());

    // Lowering the limit with every group undone drops the newest redo groups, so redo
    // still replays the history in order.
    int before = m_changes;
    Stack()->SetMaxGroups(1);
    EXPECT_EQ(m_changes, before);
    EXPECT_EQ(Stack()->GetCount(), 1);
    EXPECT_TRUE(Stack()->Redo());
    EXPECT_EQ(m_doc.text, "aef");
}

TEST_F(UndoHistoryTest, DestructionDeletesCommandsWithoutUndoingThem) {
    Group("ab");
    Group("c");
    Stack()->Undo();
    m_history->BeginUnnamedGroup();
    m_history->Execute(new Append(&m_doc, 'd'));
    EXPECT_EQ(Doc::s_liveCommands, 4);
    int before = m_changes;
    delete m_history;
    m_history = nullptr;
    EXPECT_EQ(Doc::s_liveCommands, 0);
    EXPECT_EQ(m_doc.text, "abd");
    EXPECT_EQ(m_changes, before);  // no notification reaches the owner on the way out
}

// Random actions against a model that keeps the list of states the history can reach,
// each with an identity, and the identity of the saved state.
TEST_F(UndoHistoryTest, RandomActionsMatchAListOfStates) {
    for (u32 seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        UndoHistory history;
        Doc doc;
        struct State {
            std::string text;
            int id;
        };
        std::vector<State> states = {{"", 0}};
        size_t cursor = 0;
        int nextId = 1;
        int savedId = 0;
        int limit = UndoStack::kDefaultMaxGroups;
        char nextChar = 'a';
        auto trim = [&] {
            while (int(states.size()) - 1 > limit) {
                if (cursor > 0) {
                    states.erase(states.begin());
                    --cursor;
                } else {
                    states.pop_back();
                }
            }
        };
        auto commit = [&](const std::string& text) {
            states.resize(cursor + 1);
            states.push_back({text, nextId++});
            ++cursor;
            trim();
        };
        auto fresh = [&] { return char(nextChar == 'z' ? (nextChar = 'a') : nextChar++); };

        for (int step = 0; step < 400; ++step) {
            UndoStack* stack = history.GetStack();
            u32 op = rng() % 100;
            if (op < 30) {  // one group of 0-3 edits
                int n = int(rng() % 4);
                history.BeginUnnamedGroup();
                for (int i = 0; i < n; ++i)
                    history.Execute(new Append(&doc, fresh()));
                history.EndGroup();
                if (n > 0)
                    commit(doc.text);
            } else if (op < 38) {  // nested openings joining one group, with a recorded edit
                history.BeginNestedGroup("n");
                history.Execute(new Append(&doc, fresh()));
                history.BeginNestedGroup("joined");
                char c = fresh();
                doc.text.push_back(c);
                history.Record(new Append(&doc, c));
                history.EndNestedGroup();
                history.EndNestedGroup();
                commit(doc.text);
            } else if (op < 44) {  // opening a group while one is open commits the first
                history.BeginUnnamedGroup();
                history.Execute(new Append(&doc, fresh()));
                commit(doc.text);
                history.BeginUnnamedGroup();
                history.Execute(new Append(&doc, fresh()));
                history.EndGroup();
                commit(doc.text);
            } else if (op < 64) {
                ASSERT_EQ(stack->Undo(), cursor > 0);
                if (cursor > 0)
                    --cursor;
            } else if (op < 80) {
                ASSERT_EQ(stack->Redo(), cursor + 1 < states.size());
                if (cursor + 1 < states.size())
                    ++cursor;
            } else if (op < 88) {
                stack->MarkSaved();
                savedId = states[cursor].id;
            } else if (op < 96) {
                limit = 1 + int(rng() % 6);
                stack->SetMaxGroups(limit);
                trim();
            } else {
                bool markSaved = rng() % 2 == 0;
                bool wasCleanAtBase = cursor == 0 && states[0].id == savedId;
                stack->Clear(markSaved);
                states = {{doc.text, markSaved || wasCleanAtBase ? savedId : nextId++}};
                if (markSaved)
                    states[0].id = savedId = nextId++;
                cursor = 0;
            }
            ASSERT_EQ(doc.text, states[cursor].text) << "seed " << seed << " step " << step;
            ASSERT_EQ(stack->GetCount(), i32(states.size() - 1));
            ASSERT_EQ(stack->GetCurrent(), i32(cursor));
            ASSERT_EQ(stack->IsClean(), states[cursor].id == savedId) << "seed " << seed << " step " << step;
            ASSERT_EQ(stack->CanUndo(), cursor > 0);
            ASSERT_EQ(stack->CanRedo(), cursor + 1 < states.size());
        }
    }
}

}  // namespace
