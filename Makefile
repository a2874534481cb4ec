# One entry point: every target installs what is missing, configures, builds and runs.
SHELL := /bin/bash
NATIVE := build/native
WIN32 := build/win32
WIN64 := build/win64
FUZZ := build/fuzz
ASAN := build/asan
JOBS ?= 2
# make fuzz: seconds per target.
FUZZ_SECONDS ?= 300

.PHONY: all bootstrap native win32 win64 test-win64 fuzz-build fuzz test test-data test-native test-fuzz test-asan test-win32 demo play play-file bench damage-report microbench dist clean

all: native win32

bootstrap:
	@bash scripts/bootstrap.sh

native: bootstrap
	@cmake --preset native >/dev/null
	@cmake --build $(NATIVE) -j$(JOBS)

win32: bootstrap
	@cmake --preset win32 >/dev/null
	@cmake --build $(WIN32) -j$(JOBS)

# The same sources for x86-64 Windows: the Windows tests under wine64, on every machine.
win64: bootstrap
	@cmake --preset win64 >/dev/null
	@cmake --build $(WIN64) -j$(JOBS)

# The libFuzzer targets (fuzz/): a tree of their own, built by clang with the address and
# undefined-behaviour sanitizers; the native and win32 trees are not affected.
fuzz-build: bootstrap
	@cmake -S fuzz -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ) -j$(JOBS)

# Each target for FUZZ_SECONDS over its seeds and its working corpus in build/fuzz.
fuzz: fuzz-build
	@nice -n 10 bash fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

test: test-data test-native test-fuzz test-asan test-win64 test-win32

# One line when the conformance streams beside the tree are absent; with CI=true a failure.
test-data:
	@bash scripts/check-test-data.sh

# Every seed and kept reproducer replayed, then a short run of each target: 20 s at most.
test-fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ) 20 200000

test-native: native
	@cd $(NATIVE) && ctest --output-on-failure

# The core's tests (every conformance stream decoded on every path among them), the allocation
# and the accuracy tests again under AddressSanitizer and UBSan, in a tree of their own where
# only these programs are built (at -O1 -g1: a third of the compile time of -O2 -g). The bit
# cursor there has the 32-bit window of the i686 build, so that machines which cannot run the
# Windows tests still decode every stream through it.
test-asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build $(ASAN) -j$(JOBS) --target core_tests allocation_tests accuracy_tests mp1-encode
	@cd $(ASAN) && UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -R '^(core_tests|allocation_tests|accuracy_tests)$$'

# The Windows tests run under wine with the project's own prefixes, each server started before and
# stopped after, inside a virtual X display for the windows some tests open. The x86-64 build
# runs all of them under wine64 on every machine. The i686 build runs all of them too where the
# kernel can execute 32-bit programs; where it cannot, only the checks that read the DLL run, and
# a last line names the tests left out, why, and that the x86-64 build ran them
# (scripts/test-win32.sh).
test-win64: win64
	@bash scripts/test-win64.sh $(WIN64)

test-win32: win32 win64
	@bash scripts/test-win32.sh $(WIN32) $(WIN64)

# Plays the bundled MP3 through the DLL in hostsim under wine to build/demo.wav. Where the kernel
# cannot execute 32-bit programs, the x86-64 build of the DLL plays it under wine64, and says why.
demo: bootstrap
	@$(MAKE) --no-print-directory play-file PLAY_IN=data/demo.mp3 PLAY_OUT=build/demo.wav

# The same for any file: make play FILE=path/to/file.mp3 (to build/play.wav).
play: bootstrap
	@test -n "$(FILE)" || { echo "usage: make play FILE=path/to/file.mp3"; exit 2; }
	@$(MAKE) --no-print-directory play-file PLAY_IN="$(FILE)" PLAY_OUT=build/play.wav

play-file:
	@probe=0; bash scripts/exec32-probe.sh --quiet || probe=$$?; \
	if [ "$$probe" -eq 3 ]; then \
	  echo "== $$(bash scripts/exec32-probe.sh --reason): playing through the x86-64 build of the" \
	       "same DLL under wine64"; \
	  $(MAKE) --no-print-directory win64 && SONIVANE_WINE_ARCH=win64 bash scripts/wine-prefix.sh setup && \
	  xvfb-run -a bash scripts/demo.sh $(WIN64) "$(PLAY_IN)" "$(PLAY_OUT)"; \
	else \
	  $(MAKE) --no-print-directory win32 && bash scripts/wine-prefix.sh setup && \
	  xvfb-run -a bash scripts/demo.sh $(WIN32) "$(PLAY_IN)" "$(PLAY_OUT)"; \
	fi

# Times sonivane-decode against mpg123 (default and generic cores) and ffmpeg on a made corpus
# and shows each one's peak memory; CALLGRIND=1 adds instruction counts, WINE=1 (WINE=64) the
# i686 (x86-64) DLL's decoding time in hostsim under wine, BASELINE=DIR the sonivane-decode of
# another build (a column baseline/ours). ROUNDS sets the rounds per decoder (default 5).
bench: native
	@bash scripts/bootstrap.sh --bench
	@if [ "$(WINE)" = 1 ]; then $(MAKE) --no-print-directory win32 && bash scripts/wine-prefix.sh setup; fi
	@if [ "$(WINE)" = 64 ]; then $(MAKE) --no-print-directory win64 && \
	  SONIVANE_WINE_ARCH=win64 bash scripts/wine-prefix.sh setup; fi
	@CALLGRIND=$(CALLGRIND) WINE=$(WINE) BASELINE=$(BASELINE) bash scripts/bench.sh $(NATIVE)/bin $(or $(ROUNDS),5)

# How sonivane-decode and mpg123 come through damaged streams (scripts/damage-report.sh): the set
# of SEED (default 1) in build/damage; CHECK=1 fails when ours adds more full-scale samples or
# bad blocks than mpg123 for some kind of damage; ARGS go to sonivane-decode.
damage-report: native
	@bash scripts/damage-report.sh $(NATIVE)/bin $(or $(SEED),1) $(if $(filter 1,$(CHECK)),--check) -- $(ARGS)

# Micro-benchmarks of the decoder's stages and whole frames, for every code path the processor
# runs (Google Benchmark, native only); ARGS goes to the program, e.g.
# ARGS=--benchmark_filter=Synthesis.
microbench:
	@bash scripts/bootstrap.sh --bench
	@cmake --preset native >/dev/null
	@cmake --build $(NATIVE) -j$(JOBS) --target microbench
	@$(NATIVE)/bin/microbench $(ARGS)

# The release: dist/sonivane-VERSION-win32.zip (stripped DLL, its debugging symbols, install text).
dist: win32
	@bash scripts/dist.sh $(WIN32) dist

clean:
	rm -rf build dist
