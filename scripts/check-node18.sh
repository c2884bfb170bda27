#!/usr/bin/env bash
# Builds the interface and runs its unit tests with Debian 12's own Node.js 18,
# unpacked into a temporary folder and put first on PATH: a fresh Debian 12
# gets that Node from the setup, so the web tool chain must run on it.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # apt-get download writes as _apt

debian_node() { apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }'; }
version=$(debian_node)
if [[ -z $version ]]; then
  apt-get update -qq
  version=$(debian_node)
fi
[[ -n $version ]] || { echo "check-node18: no Debian nodejs 18 package found" >&2; exit 1; }

(cd "$work" && apt-get download -qq "nodejs=$version" "libnode108=$version")
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/root"; done
# Debian's node loads its externalised builtins (cjs-module-lexer, acorn,
# undici) from /usr/share/nodejs; the setup installs those packages.
export PATH="$work/root/usr/bin:$PATH"
export LD_LIBRARY_PATH="$work/root/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
echo "check-node18: $(node --version) from $version"
[[ $(node --version) == v18.* ]]

cd web
node node_modules/typescript/bin/tsc -b
node node_modules/vite/bin/vite.js build --outDir "$work/dist" --emptyOutDir --logLevel warn
node node_modules/vitest/vitest.mjs run
