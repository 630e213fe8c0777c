# Two commands do everything on a fresh Debian 12 machine:
#   make run   - install what is missing, build, start the app (under Xvfb when there is no display)
#   make test  - install what is missing, build with ASan+UBSan, run every test
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all setup build build-app build-asan run test bench clean ui

all: build

setup:
	@bash scripts/setup.sh

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The whole optimised tree: the application, its test suites, tools and benchmarks.
build: setup ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The application alone: all that `make run` starts.
build-app: setup ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velmora

$(ASAN_BUILD)/build.ninja: | setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_TEST_BUILD=ON

build-asan: setup ui $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build-app
	@bash scripts/run.sh $(BUILD)/velmora

test: build-asan
	@bash scripts/test.sh $(ASAN_BUILD)

# Benchmarks run from the optimised tree (the test tree only compiles them); only the benchmark
# programs are built for it.
bench: setup ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
