# volken: make build | make test | make demo | make install | make bench | make fuzz
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What the demo runs: the program and the tools that build its installation.
DEMO_TARGETS = volken volken-db volken-mkinst volken-mklogo

PREFIX ?= /usr/local
DESTDIR ?=
# Seconds each fuzz target runs for (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 60

.PHONY: all build test demo bench install fuzz deps configure clean

all: build

deps:
	@bash tools/setup-deps.sh

# Configures unless a finished configuration is there (a configuration that
# failed half way leaves a cache without build files).
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] && [ ! -f $(BUILD)/Makefile ]; then \
	  rm -f $(BUILD)/CMakeCache.txt; \
	  cmake -S . -B $(BUILD) $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") >/dev/null; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A hang is a failure: every test has a time limit of its own, and one that
# has none gets this one.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1500

# Builds only what the demo needs.
demo: configure
	@bash tools/setup-deps.sh --demo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@bash examples/demo/run.sh $(BUILD)

# Every benchmark, one table of ratios and peak memory at the end.
bench:
	@bash tools/setup-deps.sh --bench
	@bash bench/run.sh

# The program, volken-db and volken-show, with the manual pages.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target volken volken-db volken-show
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/volken $(BUILD)/volken-db $(BUILD)/volken-show $(DESTDIR)$(PREFIX)/bin/
	install -m 644 man/volken.1 man/volken-db.1 $(DESTDIR)$(PREFIX)/share/man/man1/

# Builds the fuzz targets with libFuzzer and the sanitizers (clang, in
# build-fuzz/) and runs each for FUZZ_SECONDS; FUZZ_TARGETS picks some.
fuzz:
	@bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
