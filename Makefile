# make test   build the library and run every test (C++, then Python with the host calls)
# make demo   build the library and run the Python demonstration
# make bench  build and run the benchmarks (never part of make test)
# make sanitize  the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# make r-test  install the R package into build/R-lib and run its tests
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# Debian's interpreter: it sees Debian's python3-numpy, python3-scipy and python3-pytest,
# which an interpreter first on PATH (pyenv, a virtual environment) may not.
PYTHON ?= /usr/bin/python3
PYTEST_ARGS ?= -q
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
LIBRARY = $(abspath $(BUILD))/libtavkit1.so

.PHONY: all build test demo bench bench-build bench-deps bench-report sanitize clean \
	python-deps dask-deps bench-distributed pytest openblas

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Installs the Debian packages only when the interpreter cannot import them. matplotlib
# draws the pictures of the plot() methods and the demo; the package imports it only then.
python-deps:
	@$(PYTHON) -c 'import numpy, scipy, pytest, matplotlib' 2>/dev/null || { \
	  echo "installing python3-numpy python3-scipy python3-pytest python3-matplotlib"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y \
	    python3-numpy python3-scipy python3-pytest python3-matplotlib; }

# dask and distributed, for the fits on a Dask cluster (tavkit.distributed) and their
# tests; the package imports them only there.
dask-deps:
	@$(PYTHON) -c 'import dask.dataframe, distributed' 2>/dev/null || { \
	  echo "installing python3-dask python3-distributed"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y \
	    python3-dask python3-distributed; }

# statsmodels, the peer that the kernel regression benchmark times beside tavkit.
bench-deps: python-deps
	@$(PYTHON) -c 'import statsmodels' 2>/dev/null || { \
	  echo "installing python3-statsmodels"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y python3-statsmodels; }

# Debian's OpenBLAS (optional, never needed): numpy, scipy and R run their matrix
# products on the BLAS that libblas.so.3 points to, Debian's reference BLAS unless changed.
# This installs libopenblas0-pthread when it is missing. Debian's alternatives then point
# libblas.so.3 and liblapack.so.3 at OpenBLAS for every program on the machine (they
# stay as they are where they were set by hand); with KEEP_BLAS=1 the links are pinned
# to what they point to now first, so OpenBLAS is only used where asked for, e.g.
# LD_LIBRARY_PATH=$(OPENBLAS_DIR) /usr/bin/python3 ... (docs/performance.md).
MULTIARCH := $(shell gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
OPENBLAS_DIR = /usr/lib/$(MULTIARCH)/openblas-pthread
openblas:
	@if dpkg-query -W -f='$${Status}' libopenblas0-pthread 2>/dev/null | \
	    grep -q "ok installed"; then \
	  echo "libopenblas0-pthread is installed: $(OPENBLAS_DIR)"; \
	else \
	  if [ "$(KEEP_BLAS)" = 1 ]; then \
	    for lib in libblas.so.3 liblapack.so.3; do \
	      group=$$lib-$(MULTIARCH); \
	      if now=$$(readlink /etc/alternatives/$$group); then \
	        $(SUDO) update-alternatives --set $$group $$now || exit 1; \
	      fi; \
	    done; \
	  fi; \
	  echo "installing libopenblas0-pthread"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y libopenblas0-pthread; \
	fi
	@echo "libblas.so.3 -> $$(readlink -f /usr/lib/$(MULTIARCH)/libblas.so.3)"

test: build python-deps dask-deps
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory pytest
	$(MAKE) --no-print-directory r-test

# pytest exits 5 when it collects no test; that is not a failure of the build.
pytest:
	TAVKIT_LIBRARY=$(LIBRARY) PYTHONPATH=python $(PYTHON) -m pytest $(PYTEST_ARGS) \
	  -p no:cacheprovider tests/python; rc=$$?; [ $$rc -eq 0 ] || [ $$rc -eq 5 ]

# The R package (r/tavkit): installed into a library inside the build tree, never into
# the system library. Its configure script ships a copy of $(LIBRARY) in the package.
R_LIB = $(abspath $(BUILD))/R-lib
R_PACKAGES = testthat survival plm quantreg
RSCRIPT ?= Rscript

.PHONY: r-deps r-install r-test r-check r-generate

# Installs Debian's R and the packages the tests use only when they are missing.
r-deps:
	@$(RSCRIPT) -e 'for (p in commandArgs(TRUE)) if (!requireNamespace(p, quietly = TRUE)) quit(status = 1)' \
	  $(R_PACKAGES) 2>/dev/null || { \
	  echo "installing r-base-core r-cran-testthat r-cran-survival r-cran-plm r-cran-quantreg"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y \
	    r-base-core r-cran-testthat r-cran-survival r-cran-plm r-cran-quantreg; }

r-install: build r-deps
	mkdir -p $(R_LIB)
	TAVKIT_LIBRARY=$(LIBRARY) R CMD INSTALL --clean --no-multiarch -l $(R_LIB) r/tavkit

# The tests compare with the Python package when /usr/bin/python3 can import it.
r-test: r-install python-deps
	cd r/tavkit/tests && R_LIBS=$(R_LIB) TAVKIT_REPO=$(CURDIR) TAVKIT_PYTHON=$(PYTHON) \
	  TAVKIT_LIBRARY=$(LIBRARY) $(RSCRIPT) testthat.R

r-check: build r-deps
	rm -rf $(BUILD)/r-check && mkdir -p $(BUILD)/r-check
	cd $(BUILD)/r-check && R CMD build --no-build-vignettes $(CURDIR)/r/tavkit && \
	  R_LIBS=$(R_LIB) TAVKIT_LIBRARY=$(LIBRARY) TAVKIT_REPO=$(CURDIR) TAVKIT_PYTHON=$(PYTHON) \
	  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual tavkit_*.tar.gz

# Rewrites the wrappers, their help page and the NAMESPACE block from the argument table.
r-generate:
	cp include/tavkit1_args.txt r/tavkit/inst/tavkit1_args.txt
	cd r/tavkit && $(RSCRIPT) tools/generate.R

demo: build python-deps
	TAVKIT_LIBRARY=$(LIBRARY) PYTHONPATH=python $(PYTHON) -m tavkit demo

bench-build:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVKIT_TESTS=OFF -DTAVKIT_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# The C++ benchmarks, then the bandwidth search of the kernel regression beside
# statsmodels' (bench/kernel_cv.py; n = 500 and 5,000, two regressors).
bench: bench-build bench-deps
	./build-bench/bench/tavkit_bench
	TAVKIT_LIBRARY=$(abspath build-bench)/libtavkit1.so $(PYTHON) bench/kernel_cv.py

# The fits on Dask clusters of 1, 2, 4 and 8 workers against one process (the tables of
# docs/distributed.md; a few minutes and about 6 GB).
bench-distributed: build dask-deps
	TAVKIT_LIBRARY=$(LIBRARY) PYTHONPATH=python $(PYTHON) bench/distributed_scaling.py

# The benchmarks beside their numpy references, written to docs/performance.md.
bench-report: bench-build
	/usr/bin/python3 bench/report.py build-bench/bench/tavkit_bench --out docs/performance.md

# The Python tests too, against the instrumented library: the interpreter is not
# instrumented, so the sanitizer runtimes are preloaded.
sanitize: python-deps dask-deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVKIT_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -D_GLIBCXX_ASSERTIONS"
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so):$$($(CXX) -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
	  $(MAKE) --no-print-directory pytest BUILD=build-asan

clean:
	rm -rf $(BUILD) build-bench build-asan

# Fuzzing (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer), the
# targets side by side (FUZZ_JOBS at a time, default one per core).
# make fuzz: every target for FUZZ_SECONDS; make fuzz-ci: each target for its CI budget
# (fuzz/run.sh); make fuzz-corpus: fuzz for FUZZ_SECONDS and add to fuzz/corpus/ the new
# inputs that reach new coverage (-merge=1), to be committed.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

.PHONY: fuzz-build fuzz fuzz-ci fuzz-corpus tsan memcheck

fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVKIT_FUZZ=ON -DTAVKIT_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz ci

fuzz-corpus: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS) merge

# The concurrency test under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVKIT_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target tavkit_tests
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/tavkit_tests --gtest_filter='Concurrency.*'

# The C++ tests under valgrind's memcheck. Under valgrind the AVX2 code of the binary pair
# sums gives other bits than the hardware on data with NaN and infinities, so that one
# bit-for-bit comparison of the AVX2 path is left to the native, sanitizer and fuzz runs.
MEMCHECK_SKIP ?= BinaryPairPaths.FastPathsMatchThePlainLoopBitForBit
memcheck: build
	valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
	  ./$(BUILD)/tests/tavkit_tests --gtest_brief=1 --gtest_filter=-$(MEMCHECK_SKIP)
