# The two commands: `make run` builds and starts the browser, `make test`
# builds and runs every test. Both install what is missing first.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test unit fuzz sanitize package clean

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

# The Debian package, built by CPack in a folder of its own whose updater knows
# it was installed from a .deb: $(PACKAGE_BUILD)/orvane-desktop_<version>_<arch>.deb
PACKAGE_BUILD ?= build-package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja $(CMAKE_FLAGS) -DORVANE_PACKAGE_FORMAT=deb
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(PACKAGE_BUILD)
