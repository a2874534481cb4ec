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

.PHONY: all bootstrap native win32 win64 test-win64 fuzz-build fuzz test test-data test-native test-fuzz test-asan test-win32 demo play play-file bench bench-peers bench-dlls bench-tags damage-report microbench dist clean

all: native win32

bootstrap:
	@bash scripts/bootstrap.sh

# Every tree is configured and built by scripts/tree.sh (CMake with Ninja), which ends with a
# line on the time it took.
native: bootstrap
	@JOBS=$(JOBS) bash scripts/tree.sh build native

win32: bootstrap
	@JOBS=$(JOBS) bash scripts/tree.sh build win32

# The same sources for x86-64 Windows: the Windows tests under wine64, on every machine.
win64: bootstrap
	@JOBS=$(JOBS) bash scripts/tree.sh build win64

# The libFuzzer targets (fuzz/): a tree of their own, built by clang with the address and
# undefined-behaviour sanitizers; the native and win32 trees are not affected.
fuzz-build: bootstrap
	@JOBS=$(JOBS) bash scripts/tree.sh build fuzz

# Each target for FUZZ_SECONDS over its seeds and its working corpus in build/fuzz.
fuzz: fuzz-build
	@nice -n 10 bash fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

# Everything below, each tree built in the idle scheduling class beside the tests of the trees
# built before it (scripts/test-all.sh); ends with where the time went and what ran where.
test:
	@bash scripts/test-all.sh

# One line when the conformance streams beside the tree are absent; with CI=true a failure.
test-data:
	@bash scripts/check-test-data.sh

# Every seed and kept reproducer replayed, then a short run of each target: 20 s at most.
test-fuzz: fuzz-build
	@bash scripts/tree.sh test fuzz

test-native: native
	@JOBS=$(JOBS) bash scripts/tree.sh test native

# The core's tests (every conformance stream decoded on every path among them), the allocation
# and the accuracy tests again under AddressSanitizer and UBSan, in a tree of their own where
# only these programs are built (at -O1 -g1: a third of the compile time of -O2 -g; their own
# test code at -O0, which halves its compile time under the sanitizers). The bit cursor there has
# the 32-bit window of the i686 build, so that machines which cannot run the Windows tests still
# decode every stream through it. core_tests runs as two GoogleTest shards at once.
test-asan: bootstrap
	@JOBS=$(JOBS) bash scripts/tree.sh build asan
	@JOBS=$(JOBS) bash scripts/tree.sh test asan

# The Windows tests run under wine with the project's own prefixes, each server started before and
# stopped after, inside a virtual X display for the windows some tests open. The x86-64 build
# runs all of them under wine64 on every machine. The i686 build runs all of them too where the
# kernel can execute 32-bit programs; where it cannot, only the checks that read the DLL run, and
# a last line names the tests left out, why, and that the x86-64 build ran them
# (scripts/test-win32.sh).
test-win64: win64
	@JOBS=$(JOBS) bash scripts/tree.sh test win64

# Where 32-bit programs cannot run, the i686 tree builds only the DLLs its checks read.
test-win32: bootstrap win64
	@JOBS=$(JOBS) bash scripts/tree.sh build win32-checks
	@JOBS=$(JOBS) bash scripts/tree.sh test win32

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

# Sonivane against mpg123, ffmpeg (one thread) and a minimp3 driver built here with -O3
# -march=native (bench/peers.py): whole-process CPU time, median ratio of PAIRS (7) alternating
# pairs, on the benchmark signal TIMES (10) over, joined to itself until every decoder's start-up
# is below 2% of a run.
bench-peers: native
	@bash scripts/bootstrap.sh --bench
	@python3 bench/peers.py $(NATIVE)/bin $(or $(PAIRS),7) $(or $(TIMES),10)

# The i686 DLL under 32-bit wine against the x86-64 DLL under wine64 and the native tool, on the
# benchmark corpus, alternating (bench/dlls.sh; ROUNDS=7), and the code path each build took.
bench-dlls: native win32 win64
	@bash scripts/wine-prefix.sh setup && SONIVANE_WINE_ARCH=win64 bash scripts/wine-prefix.sh setup
	@bash bench/dlls.sh $(NATIVE)/bin $(or $(ROUNDS),7)

# How long a 20 MB ID3v2 or APEv2 tag holds back the first PCM, with ReplayGain on
# (bench/tag-start.sh): sonivane-decode's wall time, and hostsim's first_block_ms through the
# x86-64 DLL under wine64, each against the same audio without the tag. ROUNDS sets the rounds
# per file (default 5). Figures only; not part of make test.
bench-tags: native win64
	@SONIVANE_WINE_ARCH=win64 bash scripts/wine-prefix.sh setup
	@ROUNDS=$(or $(ROUNDS),5) bash bench/tag-start.sh $(NATIVE)/bin $(WIN64)/bin

# How sonivane-decode and mpg123 come through damaged streams (scripts/damage-report.sh): the set
# of SEED (default 1) in build/damage; CHECK=1 fails when ours adds more full-scale samples or
# bad blocks than mpg123 for some kind of damage; ARGS go to sonivane-decode; PEERS="mpg123
# ffmpeg" adds ffmpeg. WIDE=1: the wide set in build/damage-wide, four families of signal and
# three densities of each kind, against mpg123 and ffmpeg, of SEEDS (default "1 2 3 4"; 1 and 2
# are the tuning seeds, the others held out), JOBS decodes at once; CHECK=1 fails where a clean
# stream is touched or the goal is missed. A measurement: not part of make test.
damage-report: native
	@if [ "$(WIDE)" = 1 ]; then bash scripts/bootstrap.sh --bench; fi
	@JOBS=$(JOBS) bash scripts/damage-report.sh $(NATIVE)/bin \
	  $(if $(filter 1,$(WIDE)),--wide --seeds "$(or $(SEEDS),1 2 3 4)",$(or $(SEED),1)) \
	  $(if $(filter 1,$(CHECK)),--check) -- $(ARGS)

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
