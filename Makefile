# Orrery: `make run` boots the simulated board, `make test` builds and runs every test
# (the program tests also on the emulated Cortex-M33, before the host suite).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_STRESS ?= build-stress
BUILD_M33  ?= build-m33
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build run test test-asan test-stress fuzz bench clean m33 m33-size test-m33

all: build

setup:
	@bash tools/setup

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/orrery

test: build test-m33
	cd $(BUILD) && ctest --output-on-failure --no-label-summary -j$(JOBS)

test-asan: setup
	cmake -S . -B $(BUILD_ASAN) -DORRERY_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j$(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure --no-label-summary -j$(JOBS) -LE system

test-stress: setup
	cmake -S . -B $(BUILD_STRESS) -DORRERY_GC_STRESS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_STRESS) -j$(JOBS)
	cd $(BUILD_STRESS) && ctest --output-on-failure --no-label-summary -j$(JOBS) -L "unit|fuzz"

# Every fuzz target under libFuzzer for FUZZ_SECONDS each (clang, 32-bit, with
# the sanitizers), one after the other; new inputs stay in $(BUILD_FUZZ). A
# target that finds a fault does not stop the others; make fails at the end.
fuzz:
	@bash tools/setup fuzz
	cmake -S . -B $(BUILD_FUZZ) -DORRERY_FUZZ=ON -DORRERY_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS)
	cmake --build $(BUILD_FUZZ) -j$(JOBS) --target fuzz_targets
	cmake --build $(BUILD_FUZZ) -j1 --target fuzz -- -k

# The cross build for the board's Cortex-M33, its size report, and the Python
# program tests run on the emulated Cortex-M33 board.
m33: setup
	cmake -S . -B $(BUILD_M33) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake $(CMAKE_ARGS)
	cmake --build $(BUILD_M33) -j$(JOBS)

m33-size: m33
	python3 tools/m33-size.py $(BUILD_M33)/orrery-m33.map

test-m33: m33
	cd $(BUILD_M33) && ctest --output-on-failure --no-label-summary -j$(JOBS)

bench: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target all benchmarks
	bench/run

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_STRESS) $(BUILD_M33) $(BUILD_FUZZ)
