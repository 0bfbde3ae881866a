# make test   build the library and run every test
# make demo   build and run the demonstration
# make bench  build and run the benchmarks (never part of make test)
# make sanitize  the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all build test demo bench sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./$(BUILD)/tavkit_demo

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVKIT_TESTS=OFF -DTAVKIT_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./build-bench/bench/tavkit_bench

sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVKIT_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -D_GLIBCXX_ASSERTIONS"
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-bench build-asan
