# make run   — set everything up, build the program and start it
# make test  — set everything up, build with AddressSanitizer/UBSan and run every test
# make bench — build optimised and print the benchmark figures
DEPS ?= /opt/kardelo-deps
JOBS ?= $(shell nproc)
ENV = . $(DEPS)/env.sh &&

.PHONY: setup build run test check-format bench clean

setup:
	KARDELO_DEPS=$(DEPS) bash scripts/setup.sh

build: setup
	$(ENV) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARDELO_BUILD_TESTS=OFF
	$(ENV) ninja -C build/release -j $(JOBS) kardelo

run: build
	$(ENV) ./build/release/shell/kardelo

# The layout of every tracked C++ file matches .clang-format (`clang-format -i FILE` mends one).
check-format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

test: setup check-format
	$(ENV) cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARDELO_SANITIZE=ON
	$(ENV) ninja -C build/test -j $(JOBS)
	$(ENV) ORT_DISABLE_TELEMETRY=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 2400

bench: setup
	$(ENV) cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARDELO_BUILD_TESTS=OFF
	$(ENV) ninja -C build/bench -j $(JOBS)
	@# llama.cpp's own llama-mtmd-cli, built for the local-model benchmark's comparison only
	@cli=$$(KARDELO_DEPS=$(DEPS) bash bench/build-mtmd-cli.sh --jobs $(JOBS)) || cli=; \
	status=0; for b in build/bench/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; \
	  $(ENV) KARDELO_MTMD_CLI="$$cli" "$$b" || { echo "FAILED: $$b"; status=1; }; \
	done; exit $$status

clean:
	rm -rf build
