# How test programs build, on Linux and in the Windows cross build alike (tests/CMakeLists.txt
# and tests/Windows/CMakeLists.txt include it).

# Test code builds for a quick turn-around: -O1 and line tables only. The engine it tests
# keeps its own flags; stack traces still give file and line.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)

# In the address-sanitizer build the test code itself is checked for memory errors only: the
# undefined-behaviour checks, which took a third of that build's time in the tests' large
# units, stay on the engine's libraries, the code under test.
if(TESSARO_SANITIZE STREQUAL "address")
  add_compile_options(-fno-sanitize=undefined)
endif()

# Test sources are compiled eight to a unit, which halves their build time (each test file
# spends most of its time on the same headers). Every file joins a unit, so a file-local
# helper must not share its name with another test file's of the same program (an anonymous
# namespace does not separate files joined in one unit): a clash shows as a compile error,
# and the helper takes a name of its own or moves to a header the files share.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
