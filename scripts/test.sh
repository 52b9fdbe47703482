#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check_layers.py
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
