# Thin wrapper around CMake. `make test` and `make run` install what they need.
BUILD ?= build
SAN_BUILD ?= build-sanitize
PKG_BUILD ?= build-package
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize test-system fuzz fuzz-replay run bench package \
	clean package-arm64 package-armhf test-arm64 test-armhf

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DROOKVALE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS under clang-14 and the sanitizers;
# crashes are kept under $(FUZZ_BUILD)/fuzz-out/<target>/crashes/.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz run $(FUZZ_BUILD)

# The checked-in corpora and regressions once each, as CI runs them.
fuzz-replay: deps
	JOBS=$(JOBS) bash scripts/fuzz replay $(FUZZ_BUILD)

# The agent alone: the test programs are built by `make test`.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target rookvale
	$(BUILD)/src/rookvale -once -config examples/rookvale.yaml

bench: deps
	cmake -S . -B $(BUILD) -DROOKVALE_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do $$b; done

# A release build of the agent alone (no tests) in its own directory, packed
# into $(PKG_BUILD)/rookvale_<version>_<arch>.deb.
package: deps
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=Release -DROOKVALE_TESTS=OFF -DROOKVALE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS) --target rookvale
	cd $(PKG_BUILD) && cpack -G DEB

# The package under a real systemd in a container, as root (see README).
test-system: package
	python3 scripts/test-system $(PKG_BUILD)

# Raspberry Pi builds on a Debian 12 amd64 host: cross compiled, the tests run
# under qemu-user. scripts/install-cross-deps.sh installs the cross compilers,
# the target's libraries and qemu (root or sudo). The packages land in
# build-package-<arch>/rookvale_<version>_<arch>.deb.
TOOLCHAIN_arm64 = cmake/toolchains/aarch64-linux-gnu.cmake
TOOLCHAIN_armhf = cmake/toolchains/arm-linux-gnueabihf.cmake

package-arm64 package-armhf: package-%:
	bash scripts/install-cross-deps.sh $*
	cmake -S . -B build-package-$* --toolchain $(TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Release \
		-DROOKVALE_TESTS=OFF -DROOKVALE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-package-$* -j $(JOBS) --target rookvale
	cd build-package-$* && cpack -G DEB

test-arm64 test-armhf: test-%:
	bash scripts/install-cross-deps.sh $*
	cmake -S . -B build-$* --toolchain $(TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-$* -j $(JOBS)
	cd build-$* && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(PKG_BUILD) $(FUZZ_BUILD) build-arm64 build-armhf \
		build-package-arm64 build-package-armhf
