#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Log.h"
#include "Geom/Geom.h"

using namespace Geom;

namespace {

struct LogLines {
    std::vector<std::string> lines;
    void OnMessage(u32, const String& m) { lines.emplace_back(m.CStr()); }
    i32 Count(const char* text) const {
        i32 n = 0;
        for (const std::string& l : lines)
            n += l == text;
        return n;
    }
};

}  // namespace

TEST(GeomTest, MortonTableSpreadsBitsThreeApart) {
    BuildMortonTable();
    EXPECT_EQ(MortonSpreadTable[0], 0u);
    EXPECT_EQ(MortonSpreadTable[1], 1u);
    EXPECT_EQ(MortonSpreadTable[2], 8u);
    EXPECT_EQ(MortonSpreadTable[3], 9u);
    EXPECT_EQ(MortonSpreadTable[1024], 1ull << 30);
    EXPECT_EQ(MortonSpreadTable[2047], 0x49249249u);
    struct Case {
        Vec3 p;
        u64 code;
    } cases[] = {
        {{0, 0, 0}, 0x7000000000000000ull},    {{1, 0, 0}, 0x7000000000000001ull},
        {{0, 1, 0}, 0x7000000000000002ull},    {{0, 0, 1}, 0x7000000000000004ull},
        {{-0.4f, 0, 0}, 0x7000000000000000ull}, {{-1, 0, 0}, 0x6249249249249249ull},
        {{0.5f, 0, 0}, 0x7000000000000001ull},  {{-0.5f, 0, 0}, 0x6249249249249249ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MortonCode(c.p, 1), c.code) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(MortonCode(Vec3(0.25f, 0, 0), 4), 0x7000000000000001ull);
    // Codes order points along each axis.
    EXPECT_LT(MortonCode(Vec3(-1000, 5, 5), 1), MortonCode(Vec3(1000, 5, 5), 1));
}

TEST(GeomTest, StartUpAndShutDownAreCounted) {
    LogLines log;
    LogCallback cb(&log, &LogLines::OnMessage);
    ASSERT_TRUE(Log::Get()->AddCallback(cb));
    bool wasUp = IsUp();
    Init();
    Init();
    Shutdown();
    EXPECT_TRUE(IsUp());
    EXPECT_EQ(log.Count("Geom initialized"), wasUp ? 0 : 1);
    EXPECT_EQ(log.Count("shutting down Geom"), 0);
    Shutdown();
    EXPECT_EQ(IsUp(), wasUp);
    EXPECT_EQ(log.Count("shutting down Geom"), wasUp ? 0 : 1);
    EXPECT_TRUE(Log::Get()->RemoveCallback(cb));
}
