# Thin wrapper over CMake presets; see README.md.
.PHONY: all bootstrap configure build demo check asan-check fuzz pot clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default

demo: build
	@scripts/demo build

check: build
	@ctest --preset default

asan-check: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

fuzz: bootstrap
	@fuzz/run 60

pot: configure
	@cmake --build --preset default --target pot

clean:
	rm -rf build build-asan fuzz-build
