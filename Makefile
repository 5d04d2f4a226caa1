# Sonquill Pro: build, run, test, benchmark, fuzz. `make deps` installs the
# build and test packages; every target that builds or tests calls it first.
# `make install` installs what is built and nothing else: no package installer.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 180
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
COMPILE = cmake --build $(BUILD) -j $(JOBS)

.PHONY: deps configure build run test test-asan bench fuzz clean install deb

deps:
	@./scripts/install-deps.sh

configure: deps
	@$(CONFIGURE)

build: configure
	@$(COMPILE)

run: build
	@if [ -x $(BUILD)/src/app/sonquill ]; then exec $(BUILD)/src/app/sonquill; \
	else echo "The editor's window is not built yet: the core library and its tests are."; fi

# The editor, the batch tool, their manual pages and completions, the menu
# entry, the icons and the metainfo; PREFIX=/some/where to choose the place,
# DESTDIR for a staging root. Builds what is not built yet, with what is there.
install:
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE)
	@$(COMPILE)
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

# A Debian package in the folder above: ../sonquill_VERSION_ARCH.deb.
deb: deps
	@dpkg-buildpackage -us -uc -b

test: build
	@./scripts/run-tests.sh $(BUILD)

# The core, the batch tool and their tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (no editor window: Qt is not built that way here;
# no sound-server tests: the sanitizers would only find PulseAudio's own ways).
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSQ_SANITIZE=ON -DSQ_BUILD_GUI=OFF \
		-DSQ_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt:print_suppressions=0 \
		./scripts/run-tests.sh $(ASAN_BUILD) -LE sound

bench: build
	@./bench/run-all.sh $(BUILD)

# The readers under libFuzzer (clang, AddressSanitizer and UBSan), each for
# FUZZ_SECONDS on the corpus in tests/data/fuzz; a crash fails the target.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSQ_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD)
