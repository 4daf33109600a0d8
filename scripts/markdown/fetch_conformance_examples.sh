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
# Offline, npm would try for about two minutes before it gives up: a short
# connect to its registry tells first (where npm goes through no proxy of
# its own, which the probe would not know).
npm_config="$(npm config get registry https-proxy proxy 2>/dev/null)"
registry="$(sed -n 's/^registry=//p' <<<"$npm_config")"
if command -v curl >/dev/null 2>&1 && [ -n "$registry" ] &&
   grep -qx 'https-proxy=null' <<<"$npm_config" && grep -qx 'proxy=null' <<<"$npm_config" &&
   ! curl -s -o /dev/null --connect-timeout 5 --max-time 20 "$registry"; then
  echo "the npm registry cannot be reached: conformance test skipped"
  exit 77
fi
mkdir -p "$dest/commonmark-spec-0.29.0"
tmp="$(mktemp -d "$dest/fetch.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && timeout 120 npm pack commonmark-spec@0.29.0 --silent --fetch-retries=1 --fetch-timeout=30000 >/dev/null 2>&1); then
  echo "commonmark-spec@0.29.0 could not be fetched: conformance test skipped"
  exit 77
fi
tar -xzf "$tmp"/commonmark-spec-0.29.0.tgz -C "$tmp" package/spec.txt || exit 77
mv "$tmp/package/spec.txt" "$spec"
echo "spec.txt cached in $spec"
