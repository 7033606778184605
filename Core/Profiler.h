#pragma once

// Stand-in until the profiler exists: scopes cost nothing.
struct ProfilerScope {
    explicit ProfilerScope(const char*) {}
};

#define TS_PROFILE_CONCAT2(a, b) a##b
#define TS_PROFILE_CONCAT(a, b) TS_PROFILE_CONCAT2(a, b)
#define PROFILE_SCOPE(level, name) ProfilerScope TS_PROFILE_CONCAT(profileScope_, __LINE__)(name)
