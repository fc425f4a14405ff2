#!/usr/bin/env bash
# Tests of scripts/fetch-deps that need neither root nor the network: the
# deb-src entries it derives from a machine's apt sources (deb822 and the
# classic one-line format) and the version matching. Runs on a fake
# /etc/apt in a temporary folder.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../scripts/fetch-deps
source "$ROOT/scripts/fetch-deps"
set +e

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'ok: %s\n' "$*"; }

as_root() { "$@"; }
log() { :; }

fake_apt() {
    rm -rf "$WORK/apt"
    mkdir -p "$WORK/apt/sources.list.d"
    APT_ETC="$WORK/apt"
    SOURCES_LIST="$APT_ETC/sources.list"
    SOURCES_DIR="$APT_ETC/sources.list.d"
    OWN_DEB822="$SOURCES_DIR/orvex-deb-src.sources"
    OWN_LIST="$SOURCES_DIR/orvex-deb-src.list"
}

# --- deb822: Debian stanzas mirrored, others left alone --------------------
fake_apt
cat >"$SOURCES_DIR/debian.sources" <<'SRC'
Types: deb
# a comment inside the stanza
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Enabled: no
SRC
cat >"$SOURCES_DIR/vendor.sources" <<'SRC'
Types: deb
URIs: https://packages.vendor.example/apt
Suites: stable
Components: main
SRC
if have_deb_src; then fail "deb822: deb-src seen where there is none"; fi
add_deb_src
expected='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
actual="$(grep -v '^#' "$OWN_DEB822" 2>/dev/null | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')"
if [ "$actual" = "$expected" ]; then pass "deb822: Debian stanzas mirrored"; else
    fail "deb822: generated entries differ"; printf -- '--- expected\n%s\n--- actual\n%s\n' "$expected" "$actual"; fi
if have_deb_src; then pass "deb822: deb-src seen after adding"; else fail "deb822: added entry not seen"; fi

# --- deb822: a stanza offering both types counts as deb-src ----------------
fake_apt
printf 'Types: deb deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n' \
    >"$SOURCES_DIR/debian.sources"
if have_deb_src; then pass "deb822: 'Types: deb deb-src' seen"; else fail "deb822: 'Types: deb deb-src' missed"; fi

# --- classic sources.list --------------------------------------------------
fake_apt
cat >"$SOURCES_LIST" <<'SRC'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
# deb-src http://deb.debian.org/debian bookworm main
deb http://security.debian.org/debian-security bookworm-security main
SRC
printf 'deb https://packages.vendor.example/apt stable main\n' >"$SOURCES_DIR/vendor.list"
if have_deb_src; then fail "classic: commented deb-src counted"; fi
add_deb_src
expected='deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src http://security.debian.org/debian-security bookworm-security main'
actual="$(grep -v '^#' "$OWN_LIST" 2>/dev/null)"
if [ "$actual" = "$expected" ]; then pass "classic: Debian lines mirrored"; else
    fail "classic: generated entries differ"; printf -- '--- expected\n%s\n--- actual\n%s\n' "$expected" "$actual"; fi
if have_deb_src; then pass "classic: deb-src seen after adding"; else fail "classic: added entry not seen"; fi

# --- upstream version of a Debian version ----------------------------------
while read -r version upstream; do
    got="$(upstream_of "$version")"
    if [ "$got" = "$upstream" ]; then pass "upstream_of $version"; else
        fail "upstream_of $version: got '$got', expected '$upstream'"; fi
done <<'TABLE'
2.1.3+dfsg1-2 2.1.3
2.28.3-1 2.28.3
1:2.28.3-1+deb12u1 2.28.3
2.28.3+dfsg-0.1 2.28.3
2.1.3 2.1.3
2.1.30-1 2.1.30
2.28.3~rc1-1 2.28.3~rc1
TABLE

echo "fetch-deps tests: $failures failed"
[ "$failures" -eq 0 ]
