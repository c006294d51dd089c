# The two commands: `make run` builds and starts the browser, `make test`
# builds and runs every test. Both install what is missing first.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test unit fuzz sanitize clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/orvane-desktop

# Every test: unit, GUI (Xvfb), end to end, then the sanitizer build and the fuzzers.
test: build
	bash scripts/run-tests.sh $(BUILD)
	@if [ -x scripts/sanitize.sh ]; then bash scripts/sanitize.sh; fi
	@if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi

unit: build
	bash scripts/run-tests.sh $(BUILD) -L unit

clean:
	rm -rf $(BUILD) build-asan build-fuzz
