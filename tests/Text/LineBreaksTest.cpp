#include "Text/LineBreaks.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The rule byte by byte: an LF, a CR LF, a lone CR.
LineBreakCount Expected(const std::string& text) {
    LineBreakCount c;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++c.lf;
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++c.crlf;
            ++i;
        } else if (text[i] == '\r') {
            ++c.cr;
        } else {
            continue;
        }
        ++c.lines;
    }
    return c;
}

std::string Describe(const LineBreakCount& c) {
    return std::to_string(c.lines) + " lines: " + std::to_string(c.lf) + " LF, " + std::to_string(c.crlf) +
           " CR LF, " + std::to_string(c.cr) + " CR";
}

// Text of n bytes drawn from the line-end bytes and a letter, so that every pairing of
// neighbours occurs, across the sixteen-byte steps and the runs of steps the count sums.
std::string Mixed(size_t n, unsigned seed) {
    static const char kBytes[] = {'\r', '\n', 'a', '\r', '\n'};
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text[i] = kBytes[(seed >> 16) % 5];
    }
    return text;
}

// A text counted whole and in pieces of every size, and cut at every place into two, gives
// the count of the rule: a CR LF cut between two pieces is one line end, a CR ending the
// last piece a lone CR.
TEST(LineBreaks, PiecesCountAsTheWholeText) {
    const std::string texts[] = {
        "", "a", "\r", "\n", "\r\n", "\n\r", "a\rb", "a\r\nb\r\n", "\r\r\n\n", "x\r\ny\rz\r\n\r",
        std::string(40, '\r') + std::string(40, '\n'),
        std::string(5000, '\n'),
        Mixed(100, 1),
        Mixed(70000, 2),  // more than one run of sixteen-byte steps
    };
    for (const std::string& text : texts) {
        const LineBreakCount want = Expected(text);
        const char* p = text.data();
        const i64 n = i64(text.size());
        SCOPED_TRACE(testing::Message() << text.size() << " bytes, " << Describe(want));
        EXPECT_EQ(Describe(CountLineBreaks(p, p + n)), Describe(want));
        std::vector<i64> sizes{1, 2, 3, 15, 16, 17, 4095};
        for (i64 piece : sizes) {
            LineBreakCounter counter;
            for (i64 at = 0; at < n; at += piece)
                counter.Add(p + at, n - at < piece ? n - at : piece);
            ASSERT_EQ(Describe(counter.Count()), Describe(want)) << "pieces of " << piece;
            EXPECT_EQ(counter.Lines(), want.lines);
        }
        for (i64 cut = 0; cut <= n && cut < 300; ++cut) {
            LineBreakCounter counter;
            counter.Add(p, cut);
            EXPECT_EQ(counter.EndsWithCr(), cut > 0 && p[cut - 1] == '\r');
            // The count so far never passes the count of the whole.
            EXPECT_LE(counter.Lines(), want.lines);
            counter.Add(p + cut, n - cut);
            ASSERT_EQ(Describe(counter.Count()), Describe(want)) << "cut at " << cut;
        }
    }
}

}  // namespace
