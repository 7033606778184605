# Tessaro: the two set-up commands are `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
BUILD_ASAN := build-asan
BUILD_TSAN := build-tsan
BUILD_WIN32 := build-win32
BUILD_WIN64 := build-win64
BUILD_WIN64_PRODUCT := build-win64-product
CMAKE_GEN := -G Ninja

.PHONY: all deps build run test test-main test-asan test-tsan test-windows bench clean

all: build

deps:
	@.ci/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# On a desktop it opens the editor's window; without a display it runs it on a virtual X
# server and saves a screenshot (tools/run-editor.sh).
run: build
	@tools/run-editor.sh $(BUILD)/Tessaro/Tessaro $(CURDIR)/$(BUILD)/Tessaro/screenshot.png

test: test-main test-asan test-tsan test-windows

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=address -DTESSARO_BENCH=OFF

test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# ThreadSanitizer: the Core tests (the threading code lives there) and the Audio tests (the
# mixing and streaming threads and their stress cases), chosen by label.
$(BUILD_TSAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=thread -DTESSARO_BENCH=OFF

test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target CoreTests AudioTests AudioTool
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L '^(Core|Audio)$$'

# Windows: the x86 deliverable's libraries and product check with the product's runtime
# (warnings are errors, as everywhere), checked to be PE32 with system imports only; then
# the x86-64 twin from the same sources, whose program and product check are built the same
# way (the win32 thread model) and run under wine64 (a 32-bit program cannot run on these
# machines) beside its test suites, which need the posix model and have a build of their
# own. The wine prefixes are made once per machine. The program (Tessaro.exe) takes the skin
# archive the native build generates.
$(BUILD_WIN32)/build.ninja: | deps
	cmake -S . -B $(BUILD_WIN32) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DTESSARO_TESTS=OFF -DTESSARO_BENCH=OFF \
		-DTESSARO_NATIVE_BUILD=$(CURDIR)/$(BUILD)

$(BUILD_WIN64_PRODUCT)/build.ninja: | deps
	cmake -S . -B $(BUILD_WIN64_PRODUCT) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DTESSARO_TESTS=OFF -DTESSARO_BENCH=OFF \
		-DTESSARO_NATIVE_BUILD=$(CURDIR)/$(BUILD)

$(BUILD_WIN64)/build.ninja: | deps
	cmake -S . -B $(BUILD_WIN64) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DTESSARO_MINGW_THREADS=posix -DTESSARO_BENCH=OFF \
		-DTESSARO_NATIVE_BUILD=$(CURDIR)/$(BUILD) -DTESSARO_PRODUCT_BUILD=$(CURDIR)/$(BUILD_WIN64_PRODUCT)

test-windows: build $(BUILD_WIN32)/build.ninja $(BUILD_WIN64_PRODUCT)/build.ninja $(BUILD_WIN64)/build.ninja
	cmake --build $(BUILD_WIN32) -j $(JOBS)
	tests/Windows/check-pe.sh i686-w64-mingw32-objdump $(BUILD_WIN32)/tests/Windows/ProductCheck.exe PE32
	tests/Windows/check-pe.sh i686-w64-mingw32-objdump $(BUILD_WIN32)/Tessaro/Tessaro.exe PE32 stripped
	cmake --build $(BUILD_WIN64_PRODUCT) -j $(JOBS)
	tests/Windows/check-pe.sh x86_64-w64-mingw32-objdump $(BUILD_WIN64_PRODUCT)/tests/Windows/ProductCheck.exe PE32+
	tests/Windows/check-pe.sh x86_64-w64-mingw32-objdump $(BUILD_WIN64_PRODUCT)/Tessaro/Tessaro.exe PE32+ stripped
	cmake --build $(BUILD_WIN64) -j $(JOBS)
	ctest --test-dir $(BUILD_WIN64) --output-on-failure -j $(JOBS)

# Under a virtual X server of its own, for the renderer's benchmarks.
bench: build
	tests/with-display.sh $(BUILD)/bench/TessaroBench

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_WIN32) $(BUILD_WIN64) $(BUILD_WIN64_PRODUCT)
