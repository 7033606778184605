# How test programs build, on Linux and in the Windows cross build alike (tests/CMakeLists.txt
# and tests/Windows/CMakeLists.txt include it). Source file properties belong to the folder
# that sets them, so each including folder sets them for itself.

# Test code builds for a quick turn-around: -O1 and line tables only. The engine it tests
# keeps its own flags; stack traces still give file and line.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)

# Test sources are compiled eight to a unit, which halves their build time (each test file
# spends most of its time on the same headers). Files whose file-local helpers share names
# with another file's are compiled alone; a new clash shows as a compile error, and the file
# joins this list or renames its helper.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
set(unity_alone
  Application/X11ClipboardTest.cpp
  Application/X11DropTest.cpp
  Application/X11WindowTest.cpp
  Audio/AudioTest.cpp
  Audio/HighLevelAudioTest.cpp
  Audio/HrtfSetTest.cpp
  Audio/MoodFileTest.cpp
  Audio/MusicStreamingTest.cpp
  Audio/SampleTest.cpp
  Core/DelegateTest.cpp
  Core/SortTest.cpp
  Core/TempStorageTest.cpp
  Crypto/EntropyTest.cpp
  Crypto/Sha512Test.cpp
  Crypto/ShaTest.cpp
  Gui/GL/GuiRendererGLTest.cpp
  Gui/GL/ListsGLTest.cpp
  Gui/GL/WidgetsGLTest.cpp
  Gui/GuiContextTest.cpp
  IO/SuffixArrayTest.cpp
  IO/VfsTest.cpp
  IO/ZipArchiveTest.cpp
  Image/TexImageTest.cpp
  Image/TgaReadTest.cpp
  Image/XimReadTest.cpp
  Tessaro/DocumentFormatTest.cpp
  Text/TextDocumentTest.cpp
  Windows/IO/FileWindowsTest.cpp
)
list(TRANSFORM unity_alone PREPEND ${CMAKE_SOURCE_DIR}/tests/)
set_source_files_properties(${unity_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
