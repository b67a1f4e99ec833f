# volken: make build | make test | make demo | make docs | make install | make deb | make bench | make fuzz
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What the demo runs: the program and the tools that build its installation.
DEMO_TARGETS = volken volken-db volken-mkinst volken-mklogo

PREFIX ?= /usr/local
DESTDIR ?=
# Seconds each fuzz target runs for (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 60

.PHONY: all build test demo docs bench install deb fuzz deps configure clean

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
	@bash tools/setup-deps.sh --test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1500

# Builds only what the demo needs; writes below $(BUILD) only.
demo: configure
	@bash tools/setup-deps.sh --demo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@bash examples/demo/run.sh $(BUILD)

# Every picture of the README and docs/, made from the demo: the LOGO status
# screen, the screen at the end of the run and the reports (ansilove, into
# build/demo/pictures/ by the demo), and the pages of the demo's web site
# (headless Chromium). make demo changes no file of the tree; this is the
# target that refreshes docs/*.png.
DOCS_PICTURES = status-screen.png status-screen-end.png report-volume.png report-toparea.png \
  report-topdl.png
docs: configure
	@bash tools/setup-deps.sh --docs
	@command -v ansilove >/dev/null 2>&1 || \
	  { echo "make docs: ansilove is needed (tools/setup-deps.sh --docs as root)" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS) volken-show
	@bash tools/show/site_screenshots.sh $(BUILD) docs
	@for p in $(DOCS_PICTURES); do cp $(BUILD)/demo/pictures/$$p docs/$$p || exit 1; done
	@echo "make docs: $(DOCS_PICTURES) copied from $(BUILD)/demo/pictures into docs/"

# Every benchmark, one table of ratios and peak memory at the end.
bench:
	@bash tools/setup-deps.sh --bench
	@bash bench/run.sh

# The programs, their manual pages, the copyright and changelog, and the
# sysop's examples, by the install rules of packaging/CMakeLists.txt: the
# files of the Debian package, below PREFIX instead of /usr.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target volken_installed
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package $(BUILD)/volken_<version>_<arch>.deb, made by CPack
# from the same install rules with the prefix /usr.
deb: configure
	cmake --build $(BUILD) -j $(JOBS) --target volken_installed
	cpack --config $(BUILD)/CPackConfig.cmake -G DEB -B $(BUILD)

# Builds the fuzz targets with libFuzzer and the sanitizers (clang, in
# build-fuzz/) and runs each for FUZZ_SECONDS; FUZZ_TARGETS picks some.
fuzz:
	@bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
