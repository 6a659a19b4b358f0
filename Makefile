# The project's commands. Every target first makes sure the packages it needs are installed.
.PHONY: all setup build test test-native test-tsan test-asan test-win64 bench fuzz run clean

JOBS ?= $(shell nproc)
# The libraries whose tests also run under ThreadSanitizer and under wine64 (the tests of targets
# left unbuilt there are skipped by name).
TSAN_TARGETS := base_test logx_test net_test api_test devserver_test realtime_test bridge_test proto_test gameping_test launcher_test session_test app_test shell_test
WIN64_TARGETS := base_test logx_test proto_test winapi_test launcher_default_check

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64 -j $(JOBS) --target $(WIN64_TARGETS)

test-tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch -R ctest --preset tsan -E '_NOT_BUILT|session_secret_service|page_unit|page_check|page_e2e|desktop_smoke' 

test-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan

test-win64: setup
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64 -j $(JOBS) --target $(WIN64_TARGETS)
	@ctest --preset win64 -E _NOT_BUILT

test-native: build
	@ctest --preset debug

# Sanitizer and Windows runs first; the native run's summary closes the output.
test: setup test-tsan test-win64 test-native

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/bench

fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz

# The platform with its demo lobby on 127.0.0.1:8080 and the client against it: its desktop window,
# or without a display the address to open in a browser.
run: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS) --target kyt-devserver kyt-gui
	@scripts/run

clean:
	rm -rf build
