# Entry points for people and CI; the build itself is CMake's.

JOBS ?= $(shell nproc)
# For the demo, such as --depot-rate 0 (a depot at full speed).
DEMO_FLAGS ?=
FUZZ_SECONDS ?= 10
BENCH ?= $(patsubst bench/%_bench.cpp,%,$(wildcard bench/*_bench.cpp))

FLAGS_release :=
FLAGS_sanitize := -DPELLUM_SANITIZE=ON
FLAGS_tsan := -DPELLUM_SANITIZE=thread
FLAGS_fuzz := -DPELLUM_SANITIZE=ON -DPELLUM_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19

# The web UI, built with the pinned Node.js that scripts/install-deps puts in scripts/node.
UI_ENV := PATH=$(CURDIR)/scripts/node/node_modules/.bin:$$PATH NUXT_TELEMETRY_DISABLED=1
UI_MODULES := frontend/node_modules/.package-lock.json
UI_OUTPUT := frontend/.output/public/index.html
UI_SOURCES := $(shell find frontend/app frontend/public -type f 2>/dev/null) \
  $(wildcard frontend/*.ts frontend/sms/*) frontend/package.json frontend/package-lock.json

.PHONY: run display test test-release test-sanitize test-tsan test-ui ui ui-types fuzz bench lint deps clean
.NOTPARALLEL:
.PRECIOUS: build/%/build.ninja

# The client against local fake servers with sample games, in a data root of its own and with no session bus:
# the demo touches neither real games nor the keyring.
run: display build/release/build.ninja ui
	cmake --build build/release -j $(JOBS) --target pellum pellum_demo
	build/release/pellum_demo $(DEMO_FLAGS) build/release/pellum tools/demo/games build/run

# Checked before anything is built: the client's window needs a display to open on.
display:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run opens the client's window, and there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2; \
	  echo "Run it in a desktop session, or try it without a screen: make deps (which installs xvfb-run), then xvfb-run make run" >&2; \
	  exit 1; \
	fi

test: lint test-ui test-release test-sanitize test-tsan fuzz

# The formatting of every C++ file, the directions in which libraries include each other, the UI's types
# (vue-tsc over the .ts and .vue files) and ESLint, both also over the bridge's page script (framework/gtk/bridge.js,
# linted by the repository's eslint.config.mjs), and clang-tidy's dropped results (scripts/check-tidy, which
# configures build/lint for itself). The type check writes .nuxt/ first, as nuxt prepare does: the
# tsconfig.json references its configs and eslint.config.mjs builds on the one there.
lint: deps $(UI_MODULES)
	scripts/check-format
	scripts/check-includes
	cd frontend && $(UI_ENV) npx nuxt typecheck
	cd frontend && $(UI_ENV) npx eslint --max-warnings 0 . ../framework/gtk/bridge.js
	scripts/check-tidy -j $(JOBS)

test-release test-sanitize: test-%: build/%/build.ninja ui
	cmake --build build/$* -j $(JOBS)
	ctest --test-dir build/$* -j $(JOBS) --output-on-failure --no-tests=error

# ThreadSanitizer on the tests that run threads, built alone (the target thread_tests). The tests that start the
# program in a real window stay out: GTK, fontconfig and WebKit are not built with ThreadSanitizer, which reports
# their own threads' hand-overs and so stops the window; the lint's tests have run already.
TSAN_LEFT_OUT := ^(lint|make)\.|^app\.(Start|Executable|UiWindow|ContactsWindow|EditionWindow|EditionSignIn|UiLinks)\.
test-tsan: build/tsan/build.ninja ui
	cmake --build build/tsan -j $(JOBS) --target thread_tests
	ctest --test-dir build/tsan -j $(JOBS) --output-on-failure --no-tests=error -E '$(TSAN_LEFT_OUT)'

fuzz: build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build/fuzz -j $(JOBS) --output-on-failure --no-tests=error

bench: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target $(BENCH:%=%_bench)
	set -e; for name in $(BENCH); do build/release/bench/$${name}_bench; done

# The executable embeds the built UI, so the build is configured after it.
build/%/build.ninja: | deps ui
	cmake -S . -B build/$* -G Ninja $(FLAGS_$*)

deps:
	@scripts/install-deps

ui: $(UI_OUTPUT)

# The UI's typed commands (frontend/app/lib/commands.ts), written again from the command table after a change
# to its rows or to a record that a command reads or replies with.
ui-types: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target ui_types

test-ui: $(UI_MODULES)
	cd frontend && $(UI_ENV) npx vitest run

$(UI_MODULES): frontend/package-lock.json | deps
	cd frontend && $(UI_ENV) npm ci --no-audit --no-fund

# Generated again only when a source changed.
$(UI_OUTPUT): $(UI_SOURCES) $(UI_MODULES)
	cd frontend && $(UI_ENV) npx nuxt generate
	touch $@

clean:
	rm -rf build frontend/.output frontend/.nuxt
