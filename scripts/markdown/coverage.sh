#!/usr/bin/env bash
# Which operations of the converter a conversion runs: builds markdown_batch
# with gcov's instrumentation (gcc, no optimisation, so that every function
# keeps its own count), converts each of the CommonMark 0.29 examples as a
# document of its own, and lists every function of src/markdown that never
# ran, by file. Exit status 0; 77 when spec.txt cannot be had.
#   scripts/markdown/coverage.sh [build folder, default build-markdown-coverage]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-markdown-coverage}"
jobs="${QUORIX_JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja -DQUORIX_MARKDOWN_ONLY=ON -DQUORIX_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
ninja -C "$build" -j"$jobs" markdown_batch >/dev/null
spec="$build/commonmark-spec/commonmark-spec-0.29.0/spec.txt"
"$root/scripts/markdown/fetch_conformance_examples.sh" "$build/commonmark-spec" || exit $?

objects="$build/src/markdown/CMakeFiles/quorix_markdown.dir"
find "$objects" -name '*.gcda' -delete
python3 - "$root/scripts/markdown" "$build/tests/markdown/markdown_batch" "$spec" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from conformance_examples import read_examples
from differential import Ours
batch = Ours(sys.argv[2])
examples = list(read_examples(sys.argv[3]))
for _, _, md, _ in examples:
    batch.convert(md.encode("utf-8"))
batch.proc.stdin.close()
batch.proc.wait()
print("%d examples converted" % len(examples))
EOF

# gcov names each function with its file and how often it ran; a function
# of a header is counted in every file that uses it, and ran if it ran in
# one of them.
cd "$objects"
for data in *.gcda; do
  gcov --json-format --stdout -o . "$data" 2>/dev/null
done | python3 -c '
import json, os, sys
ran = {}
for line in sys.stdin:
    for f in json.loads(line)["files"]:
        path = os.path.normpath(f["file"])
        if "src/markdown/" not in path.replace(os.sep, "/") + "/":
            continue
        name = os.path.basename(path)
        for fn in f["functions"]:
            key = (name, fn["start_line"], fn["demangled_name"])
            ran[key] = ran.get(key, 0) + fn["execution_count"]
never = sorted(k for k, n in ran.items() if n == 0)
print("%d functions of src/markdown, %d never ran in the conversions:" % (len(ran), len(never)))
for name, line, function in never:
    print("  %s:%d  %s" % (name, line, function))
'
