# Entry points for people and CI; the build itself is CMake's.

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10
BENCH ?= $(patsubst bench/%_bench.cpp,%,$(wildcard bench/*_bench.cpp))

FLAGS_release :=
FLAGS_sanitize := -DPELLUM_SANITIZE=ON
FLAGS_fuzz := -DPELLUM_SANITIZE=ON -DPELLUM_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19

.PHONY: run test test-release test-sanitize fuzz bench deps clean
.NOTPARALLEL:
.PRECIOUS: build/%/build.ninja

# A data root of its own and no session bus: a development build touches neither real games nor the keyring.
run: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pellum
	XDG_DATA_HOME=$(CURDIR)/build/run DBUS_SESSION_BUS_ADDRESS=disabled: build/release/pellum

test: test-release test-sanitize fuzz

test-release test-sanitize: test-%: build/%/build.ninja
	cmake --build build/$* -j $(JOBS)
	ctest --test-dir build/$* -j $(JOBS) --output-on-failure --no-tests=error

fuzz: build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build/fuzz -j $(JOBS) --output-on-failure --no-tests=error

bench: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target $(BENCH:%=%_bench)
	set -e; for name in $(BENCH); do build/release/bench/$${name}_bench; done

build/%/build.ninja: | deps
	cmake -S . -B build/$* -G Ninja $(FLAGS_$*)

deps:
	@scripts/install-deps

clean:
	rm -rf build
