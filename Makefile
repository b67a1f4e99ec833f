# volken: make build | make test | make demo
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo deps clean

all: build

deps:
	@bash tools/setup-deps.sh

build: deps
	@# Configure unless a finished configuration is there (a configuration
	@# that failed half way leaves a cache without build files).
	@if [ ! -f $(BUILD)/build.ninja ] && [ ! -f $(BUILD)/Makefile ]; then \
	  rm -f $(BUILD)/CMakeCache.txt; \
	  cmake -S . -B $(BUILD) $$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja") >/dev/null; fi
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@bash tools/setup-deps.sh --demo
	@bash examples/demo/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
