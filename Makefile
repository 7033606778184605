# Tessaro: the two set-up commands are `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
BUILD_ASAN := build-asan
BUILD_TSAN := build-tsan
CMAKE_GEN := -G Ninja

.PHONY: all deps build run test test-main test-asan test-tsan bench clean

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

test: test-main test-asan test-tsan

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=address -DTESSARO_BENCH=OFF

test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# ThreadSanitizer: the Core tests only (the threading code lives there), chosen by label.
$(BUILD_TSAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_SANITIZE=thread -DTESSARO_BENCH=OFF

test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target CoreTests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L '^Core$$'

# Under a virtual X server of its own, for the renderer's benchmarks.
bench: build
	tests/with-display.sh $(BUILD)/bench/TessaroBench

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
