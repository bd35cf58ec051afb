# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: run build test bench lint clean

build:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DAMBL_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/ambrel $(ARGS)

test:
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DAMBL_SANITIZE=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DAMBL_TESTS=OFF -DAMBL_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/*_bench; do $$b; done

lint:
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DAMBL_SANITIZE=ON >/dev/null
	clang-tidy -p $(TEST_DIR) --quiet $$(find src tools -name '*.cpp')

clean:
	rm -rf build
