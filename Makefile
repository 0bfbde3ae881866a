# make test   build the library and run every test
# make demo   build and run the demonstration
# make bench  build and run the benchmarks (never part of make test)
# make sanitize  the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all build test demo bench bench-build bench-report sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./$(BUILD)/tavkit_demo

bench-build:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVKIT_TESTS=OFF -DTAVKIT_BENCH=ON
	cmake --build build-bench -j $(JOBS)

bench: bench-build
	./build-bench/bench/tavkit_bench

# The benchmarks beside their numpy references, written to docs/performance.md.
bench-report: bench-build
	/usr/bin/python3 bench/report.py build-bench/bench/tavkit_bench --out docs/performance.md

sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVKIT_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -D_GLIBCXX_ASSERTIONS"
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-bench build-asan

# Fuzzing (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer).
# make fuzz: every target for FUZZ_SECONDS each; make fuzz-ci: a short run from the seeds.
FUZZ_SECONDS ?= 60
FUZZ_CI_SECONDS ?= 4
FUZZ_BUILD ?= build-fuzz

.PHONY: fuzz-build fuzz fuzz-ci tsan memcheck

fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVKIT_FUZZ=ON -DTAVKIT_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_CI_SECONDS)

# The concurrency test under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVKIT_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target tavkit_tests
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/tavkit_tests --gtest_filter='Concurrency.*'

# The C++ tests under valgrind's memcheck.
memcheck: build
	valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
	  ./$(BUILD)/tests/tavkit_tests --gtest_brief=1
