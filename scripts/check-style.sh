#!/usr/bin/env bash
# Checks the JavaScript with eslint and prettier (eslint.config.mjs, .prettierrc.json),
# the Python with flake8 (.flake8) and the shell scripts with shellcheck; then that
# every C and C++ source keeps the include rules of docs/design.md
# (scripts/check-includes.py), is clang-formatted and passes clang-tidy's checks
# (.clang-tidy). Uses the compile commands of BUILD_DIR (default build/),
# configuring it when it has none. scripts/install-deps.sh installs the tools.
# Usage: scripts/check-style.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"

[ -x node_modules/.bin/eslint ] || { echo "check-style: no eslint in node_modules; run scripts/install-deps.sh" >&2; exit 1; }
mapfile -t javascript < <(git ls-files '*.js' '*.mjs' '*.cjs')
node_modules/.bin/eslint --max-warnings 0 "${javascript[@]}"
if ! node_modules/.bin/prettier --check --log-level warn "${javascript[@]}"; then
  echo "check-style: JavaScript not formatted; run: git ls-files '*.js' '*.mjs' '*.cjs' | xargs npx prettier --write" >&2
  exit 1
fi
mapfile -t python < <(git ls-files '*.py')
flake8 "${python[@]}"
mapfile -t shell < <(git ls-files '*.sh' .ci/run)
shellcheck "${shell[@]}"

python3 "$top/scripts/check-includes.py"

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/check-style-format.$$; then
  grep -m 20 'warning:' /tmp/check-style-format.$$ >&2 || true
  rm -f /tmp/check-style-format.$$
  echo "check-style: files not formatted; run: git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i" >&2
  exit 1
fi
rm -f /tmp/check-style-format.$$

[ -f "$build/compile_commands.json" ] || cmake -S "$top" -B "$build" -G Ninja >/dev/null
# Generated sources must exist before clang-tidy reads the commands.
cmake --build "$build" >/dev/null
# clang-tidy reads every source of the libraries and programs; of the tests and
# benchmarks (half as long again to read, none shipped) only those that differ
# from main, so that the check stays short. The fuzz targets have no commands
# here: scripts/fuzz.sh builds them with clang.
tidy="$top/(platform|server_core|websocket_server|tcp_server|database|client|host|shell)/"
if base=$(git merge-base HEAD main 2>/dev/null); then
  while read -r file; do tidy+="|$top/${file//./\\.}\$"; done < <(
    { git diff --name-only "$base" -- 'tests/*.cpp' 'bench/*.cpp'
      git ls-files --others --exclude-standard -- 'tests/*.cpp' 'bench/*.cpp'; } | sort -u)
fi
report=$(run-clang-tidy -p "$build" -j "$(nproc)" -quiet "$tidy" 2>/dev/null | grep -E '(warning|error):' || true)
if [ -n "$report" ]; then
  echo "$report" | sort -u >&2
  echo "check-style: clang-tidy found the problems above" >&2
  exit 1
fi
echo "check-style: JavaScript, Python and shell lint, includes, format and clang-tidy clean"
