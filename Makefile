# Halvex Lab: the two entry points for a newcomer are `make run` and `make test`.
BUILD_DIR ?= build/main
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
DEMO_DB ?= $(BUILD_DIR)/demo/halvex_demo_lab.db

.PHONY: all deps configure build web run dev test test-unit test-e2e bench format clean

all: build

deps:
	bash scripts/install-deps

configure:
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

web:
	@if [ -f web/package.json ]; then bash scripts/build-web; fi

build: configure web
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs, builds and starts Halvex Lab on the embedded demo lab database.
run: deps build
	bash scripts/run-demo $(BUILD_DIR)

# Installs, builds and runs every test: unit and integration tests on real SQLite, PostgreSQL and
# MariaDB servers and a real Secret Service, then the browser journeys in headless chromium.
test: deps build
	bash scripts/with-test-servers bash scripts/run-tests $(BUILD_DIR)

test-unit: build
	bash scripts/with-test-servers ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps build
	bash bench/run $(BUILD_DIR)

format:
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
