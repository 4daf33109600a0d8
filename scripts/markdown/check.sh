#!/usr/bin/env bash
# CI check of the Markdown converter: builds the library and its unit tests
# with AddressSanitizer and UndefinedBehaviorSanitizer (clang) and runs them,
# compares the converter's HTML with the cmark program's on the spec's
# examples, the project's Markdown files and generated and mutated inputs
# (scripts/markdown/differential.py, which lists the accepted differences),
# then builds the libFuzzer target and fuzzes for a fixed time with the seed
# corpus. Exits non-zero on any failure.
#   scripts/markdown/check.sh [fuzz seconds, default 60]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-markdown-asan"
fuzz_seconds="${1:-60}"
jobs="${QUORIX_JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja \
  -DQUORIX_MARKDOWN_ONLY=ON -DQUORIX_SANITIZE=ON -DQUORIX_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
ninja -C "$build" -j"$jobs" markdown_tests markdown-to-html markdown_batch markdown_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== unit tests (ASan + UBSan)"
"$build/tests/markdown/markdown_tests" --gtest_brief=1

echo "== conformance examples (ASan + UBSan)"
(cd "$build" && ctest -R 'markdown_conformance' --output-on-failure)

echo "== differences from cmark (ASan + UBSan)"
python3 "$root/scripts/markdown/differential.py" --batch "$build/tests/markdown/markdown_batch" \
  --spec "$build/commonmark-spec/commonmark-spec-0.29.0/spec.txt" --root "$root" --jobs "$jobs"

echo "== fuzzing for ${fuzz_seconds}s"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root"/tests/markdown/fuzz_corpus/* "$work/"
# -timeout ends an input that hangs: far beyond what one takes on a busy machine.
"$build/src/markdown/markdown_fuzz" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=60 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>&1 | tail -n 15
echo "markdown check passed"
