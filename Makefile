# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run build test bench fuzz fuzz-smoke lint clean install uninstall package

build:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DAMBL_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# ARGS reaches the program through the environment, as one argument exactly as
# given: no shell expansion of wildcards, backslashes or quotes on the way.
# The build says nothing unless it fails, so the program's screen comes first.
RUN_LOG := build/run-build.log
run: export ARGS := $(ARGS)
run:
	@mkdir -p build
	@$(MAKE) --no-print-directory build >$(RUN_LOG) 2>&1 || { cat $(RUN_LOG); exit 1; }
	@$(RELEASE_DIR)/ambrel $${ARGS:+"$$ARGS"}

# AMBL_WERROR=ON (as CI runs it) makes compiler warnings errors.
AMBL_WERROR ?= OFF
test:
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DAMBL_SANITIZE=ON -DAMBL_WERROR=$(AMBL_WERROR) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# The programs and manual pages under $(DESTDIR)$(PREFIX); uninstall removes
# exactly what install puts there, as the build tree that installed them
# lists it, and builds nothing (sudo make uninstall leaves no root-owned build).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)" --strip

uninstall:
	tools/uninstall.sh $(RELEASE_DIR) "$(PREFIX)" "$(DESTDIR)"

# The Debian package, in $(RELEASE_DIR) (ambl_VERSION_ARCH.deb).
package: build
	cd $(RELEASE_DIR) && cpack -G DEB

# The micro benchmarks, then the programs side by side with the tools users
# would take instead (bench/RESULTS.md holds a measured table). The tools and
# the benchmark library are installed with apt-get when missing.
BENCH_WORK ?= /tmp/ambl-bench
bench:
	bench/install_tools.sh
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DAMBL_TESTS=OFF -DAMBL_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	bench/corpus.sh $(BENCH_WORK)/corpus
	for b in build/bench/*_bench; do AMBL_CORPUS=$(BENCH_WORK)/corpus $$b || exit 1; done
	bench/side_by_side.sh build/bench $(BENCH_WORK)

# Runs each fuzz target for FUZZ_SECONDS with libFuzzer (clang), JOBS at a time.
# New inputs go to build/fuzz/corpus; copy an input that found a fault into
# fuzz/corpus to keep it replayed. fuzz-smoke is the bounded run CI makes.
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 60
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS) $(JOBS)

fuzz-smoke:
	fuzz/run.sh $(FUZZ_SMOKE_SECONDS) $(JOBS)

# The include directions of tools/floors.txt, snake_case test names, the layout
# of .clang-format and clang-tidy's checks; each runs, and lint fails if any
# of them finds a fault.
LINT_SOURCES = $$(find src tools tests fuzz bench -name '*.cpp' -o -name '*.h')
lint:
	@status=0; \
	tools/check_includes.sh || status=1; \
	tools/check_test_names.sh || status=1; \
	for f in $(LINT_SOURCES); do \
	  clang-format --dry-run -Werror "$$f" 2>/dev/null || { echo "$$f: not as clang-format lays it out"; status=1; }; \
	done; \
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DAMBL_SANITIZE=ON >/dev/null || status=1; \
	clang-tidy -p $(TEST_DIR) --quiet --extra-arg=-Wno-sign-conversion \
	  $$(find src tools -name '*.cpp') || status=1; \
	exit $$status

clean:
	rm -rf build
