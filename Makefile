# make demo: install what is missing, build, render the demo.
# make test: install what is missing, build, run every test, then again under sanitizers, then
# the fuzz target's seeds and a short seeded fuzzing pass, then the aarch64 cross build under emulation.
# make test-arm64: a cross build for aarch64 and every test under user-mode emulation.
# make fuzz: fuzz the public API for FUZZ_SECONDS. make soak: an hour of audio (SOAK_MINUTES).
JOBS ?= $(shell nproc)
CMAKE_GEN = cmake -G Ninja -Wno-dev

.PHONY: all deps build test test-asan test-tsan test-fuzz fuzz-build fuzz soak demo bench bench-lv2 bench-peers clean install \
        install-lv2 \
        test-arm64

all: build

deps:
	@scripts/deps.sh

build: deps
	$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-tsan test-fuzz test-arm64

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

# A cross build for aarch64 (build-arm64) against a sysroot of Debian's arm64 packages gathered there
# without touching the host's apt state, then every test under user-mode emulation (qemu-aarch64).
ARM64_SYSROOT = $(CURDIR)/build-arm64/sysroot
test-arm64: deps
	scripts/arm64-sysroot.sh $(ARM64_SYSROOT)
	$(CMAKE_GEN) -S . -B build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DVEMO_ARM64_SYSROOT=$(ARM64_SYSROOT)
	cmake --build build-arm64 -j $(JOBS)
	ctest --test-dir build-arm64 --output-on-failure -j $(JOBS)

# The libFuzzer target over the public API, built by clang with ASan and UBSan (build-fuzz).
fuzz-build: deps
	CC=clang CXX=clang++ $(CMAKE_GEN) -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)

# The committed seeds (fuzz/corpus), then mutations up to FUZZ_RUNS executions from a fixed seed.
FUZZ_RUNS ?= 200
test-fuzz: fuzz-build
	rm -rf build-fuzz/test-corpus
	mkdir -p build-fuzz/test-corpus build-fuzz/artifacts
	build-fuzz/fuzz_api -seed=1 -runs=$(FUZZ_RUNS) -timeout=60 -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/test-corpus fuzz/corpus

# Fuzzes for FUZZ_SECONDS; the corpus grows in build-fuzz/corpus, findings land in build-fuzz/artifacts.
FUZZ_SECONDS ?= 600
fuzz: fuzz-build
	mkdir -p build-fuzz/corpus build-fuzz/artifacts
	build-fuzz/fuzz_api -max_total_time=$(FUZZ_SECONDS) -timeout=60 -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/corpus

# An hour of audio with random parameter changes: output contract, resets, memory, cost drift.
SOAK_MINUTES ?= 60
soak: deps
	$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target vemo_soak
	build/tests/vemo_soak $(SOAK_MINUTES)

# A Release build of the command-line host in its own folder, then the demo into demo.wav.
demo: deps
	$(CMAKE_GEN) -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target vemo_cli
	build-release/cli/vemo demo demo.wav

# Cost of the chain at 48 kHz: a table on the terminal and the same as JSON. Then the Python module
# against eng_process in a C loop, a batch of 64 files on one process against two, and the LV2
# plugin beside the other LV2 plugins named in LV2_LIST (bench-lv2 runs that table alone).
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_min_time=0.2
bench: deps
	$(CMAKE_GEN) -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target vemo_bench vemo_bench_loop vemo_python vemo_cli
	build-release/bench/vemo_bench $(BENCH_ARGS) --json=build-release/bench.json
	PYTHONPATH=build-release/python /usr/bin/python3 bench/bench_python.py build-release
	$(MAKE) --no-print-directory bench-lv2

# The plugins found first in the build's bundle folder, then on LV2_PATH (or the usual folders).
LV2_LIST ?= bench/lv2_list.txt
LV2_BENCH_ARGS ?= --rounds 3 --seconds 30
bench-lv2: deps
	$(CMAKE_GEN) -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target vemo_lv2 vemo_lv2_bench
	LV2_PATH="$(CURDIR)/build-release/lv2/bundles:$${LV2_PATH:-$$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2}" \
	  build-release/bench/vemo_lv2_bench $(LV2_LIST) $(LV2_BENCH_ARGS) --json build-release/lv2-bench.json

# The same table with the peer plugins installed first (scripts/peer-plugins.sh, Debian packages):
# each of vemo's rows beside the fastest peer of its category.
bench-peers:
	@scripts/peer-plugins.sh
	$(MAKE) --no-print-directory bench-lv2

# The library, header, vemo.pc, CMake package, `vemo`, the LV2 bundle and the Python package under PREFIX (staged under
# DESTDIR when set). Builds only what it installs, not the tests. As root without DESTDIR it runs
# ldconfig: the loader finds a new libvemo.so.1 in /usr/local/lib only through its cache.
PREFIX ?= /usr/local
install: deps
	$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$(abspath $(PREFIX))"
	cmake --build build -j $(JOBS) --target vemo vemo_cli vemo_lv2 vemo_python
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(abspath $(PREFIX))"
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then ldconfig; fi

# The LV2 bundle into ~/.lv2, or LV2_DIR=/some/folder (a folder on the hosts' LV2_PATH).
LV2_DIR ?= $(HOME)/.lv2
install-lv2: deps
	$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target vemo_lv2
	mkdir -p "$(LV2_DIR)"
	rm -rf "$(LV2_DIR)/vemo.lv2"
	cp -r build/lv2/bundles/vemo.lv2 "$(LV2_DIR)/"
	@echo "installed $(LV2_DIR)/vemo.lv2"

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-arm64
