#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit tests without a
# display, end-to-end tests in their own virtual displays.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 300
