#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
if [ -x build/app/pallo ]; then
    exec build/app/pallo "$@"
fi
echo "Built. There is nothing to start yet: the application is not part of the tree so far."
