#!/usr/bin/env bash
# Sets up, builds and starts Vello with the local cloud service (vello-cloud): the service is
# started once (a running one is reused), keeps its data in $XDG_DATA_HOME/vello-cloud, and
# Vello's registry.ini [deploy] is pointed at it unless the user has set addresses of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./build/vello-cloud --detach
./build/vello-cloud --configure-client
exec ./build/vello "$@"
