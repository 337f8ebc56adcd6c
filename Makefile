# make demo: install what is missing, build, render the demo.
# make test: install what is missing, build, run every test, then again under sanitizers.
JOBS ?= $(shell nproc)
CMAKE_GEN = cmake -G Ninja -Wno-dev

.PHONY: all deps build test test-asan test-tsan demo bench clean install-lv2

all: build

deps:
	@scripts/deps.sh

build: deps
	$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan

# AddressSanitizer and UndefinedBehaviorSanitizer over every test.
test-asan: deps
	$(CMAKE_GEN) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEMO_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE nosan

# ThreadSanitizer over the tests that run real threads.
test-tsan: deps
	$(CMAKE_GEN) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target thread_tests
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threads

# A Release build of the command-line host in its own folder, then the demo into demo.wav.
demo: deps
	$(CMAKE_GEN) -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target vemo_cli
	build-release/cli/vemo demo demo.wav

# Cost of the chain at 48 kHz: a table on the terminal and the same as JSON.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_min_time=0.2
bench: deps
	$(CMAKE_GEN) -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target vemo_bench
	build-release/bench/vemo_bench $(BENCH_ARGS) --json=build-release/bench.json

# The LV2 bundle into ~/.lv2, or LV2_DIR=/some/folder (a folder on the hosts' LV2_PATH).
LV2_DIR ?= $(HOME)/.lv2
install-lv2: build
	mkdir -p "$(LV2_DIR)"
	rm -rf "$(LV2_DIR)/vemo.lv2"
	cp -r build/lv2/bundles/vemo.lv2 "$(LV2_DIR)/"
	@echo "installed $(LV2_DIR)/vemo.lv2"

clean:
	rm -rf build build-asan build-tsan build-release
