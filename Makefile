# Entry points for developers and CI. `make run` and `make test` install any
# missing Debian packages first, then configure and build into build/.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
GAME ?= mygame
CMAKE_FLAGS ?=

export SDL_VIDEODRIVER ?= $(if $(DISPLAY),,dummy)

.PHONY: all deps configure build run test unit e2e asan bench package clean

all: build

deps:
	./scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	./$(BUILD_DIR)/marrowlark $(GAME)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L e2e

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DMARROWLARK_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target marrowlark_unit_tests
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -L unit

bench: build
	@for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/tick_timing.sh"; ./bench/tick_timing.sh
	@echo "== bench/idle_cpu.sh"; ./bench/idle_cpu.sh $(BUILD_DIR)

# Ships GAME as one executable, dist/<gameid>: the engine with a zip of the
# game appended, which runs as a production build from any folder. Builds
# only what it ships: the engine (configuring puts the fallback font and the
# console logo beside it), not the tests and benchmarks.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target marrowlark
	./scripts/package-game.sh $(GAME) $(BUILD_DIR) dist

# Sprite, text and first-frame benchmark against the peer engine, both on
# one virtual X display (installs its own packages).
bunnymark:
	./bench/bunnymark/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
