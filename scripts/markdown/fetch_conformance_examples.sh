#!/usr/bin/env bash
# Fetches spec.txt of CommonMark 0.29 from the npm registry into a cache
# folder (the build folder). Exit 0 when spec.txt is there, 77 when it could
# not be fetched (no npm or no network): the conformance test is then skipped.
set -u
dest="${1:?usage: fetch_conformance_examples.sh <cache dir>}"
spec="$dest/commonmark-spec-0.29.0/spec.txt"
if [ -s "$spec" ]; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "npm not found: conformance test skipped"; exit 77; }
mkdir -p "$dest/commonmark-spec-0.29.0"
tmp="$(mktemp -d "$dest/fetch.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && timeout 120 npm pack commonmark-spec@0.29.0 --silent >/dev/null 2>&1); then
  echo "commonmark-spec@0.29.0 could not be fetched: conformance test skipped"
  exit 77
fi
tar -xzf "$tmp"/commonmark-spec-0.29.0.tgz -C "$tmp" package/spec.txt || exit 77
mv "$tmp/package/spec.txt" "$spec"
echo "spec.txt cached in $spec"
