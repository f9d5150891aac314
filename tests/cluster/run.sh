#!/usr/bin/env bash
# Starts the SLURM cluster of tests/cluster/slurm.sh in a directory of its own, runs the tests
# labelled "cluster" of the build directory on it, and brings it down again, also when a test
# fails. Needs root and Debian's slurm-wlm, slurmdbd, munge and mariadb-server.
# Usage: tests/cluster/run.sh <build directory>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
BRELTAPHASE_CLUSTER_DIR=$(mktemp -d /tmp/breltaphase-slurm.XXXXXX)
export BRELTAPHASE_CLUSTER_DIR
trap 'bash "$here/slurm.sh" stop; rm -rf "$BRELTAPHASE_CLUSTER_DIR"' EXIT
bash "$here/slurm.sh" start
cd "$build" && ctest -L cluster --output-on-failure
