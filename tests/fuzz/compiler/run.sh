#!/bin/sh
# Builds the front-end fuzz target with clang (32-bit, libFuzzer + ASan + UBSan)
# into BUILD (default build-fuzz-compiler) and runs it for SECONDS (default 600).
#   tests/fuzz/compiler/run.sh [BUILD] [SECONDS] [compile]
# With "compile" the compiler runs after the parser as well.
set -e
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=${1:-$ROOT/build-fuzz-compiler}
SECONDS_TO_RUN=${2:-600}
MODE=${3:-parse}
mkdir -p "$BUILD/genhdr" "$BUILD/obj" "$BUILD/corpus"
python3 "$ROOT/tools/makeqstrdata.py" --header "$BUILD/genhdr/qstrdefs.generated.h" \
  --source "$BUILD/genhdr/qstrpools.generated.cpp" --stamp "$BUILD/genhdr/qstrdefs.stamp" \
  "$ROOT/py" "$ROOT/supervisor" "$ROOT/tests/fuzz/compiler"
FLAGS="-std=c++20 -m32 -msse2 -mfpmath=sse -ffp-contract=off -O1 -g -fno-exceptions -fno-rtti
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$ROOT -I$BUILD"
DEFS=""
[ "$MODE" = compile ] && DEFS="-DFRONT_END_FUZZ_COMPILE"
# Every core file is built with clang and instrumented where clang accepts it;
# clang 14 rejects initialised flexible array members (the read-only type
# records), so those files are built with g++ without instrumentation.
GFLAGS="-std=c++20 -m32 -msse2 -mfpmath=sse -ffp-contract=off -O1 -g -fno-exceptions -fno-rtti -I$ROOT -I$BUILD"
OBJS=""
PLAIN=""
for f in "$ROOT"/py/*.cpp "$ROOT"/supervisor/shared/*.cpp "$BUILD/genhdr/qstrpools.generated.cpp"; do
  o="$BUILD/obj/$(basename "$f" .cpp).o"
  if ! clang++ $FLAGS -fsanitize=fuzzer-no-link -c "$f" -o "$o" 2>/dev/null; then
    g++ $GFLAGS -c "$f" -o "$o"
    PLAIN="$PLAIN $(basename "$f")"
  fi
  OBJS="$OBJS $o"
done
echo "built without instrumentation:$PLAIN"
clang++ $FLAGS $DEFS "$ROOT/tests/fuzz/compiler/compiler_fuzz.cpp" $OBJS -lm -o "$BUILD/compiler_fuzz"
# Seed corpus: the first byte is the input kind.
i=0
for s in 'x = 1\n' 'def f(a, *b, c=1, **d):\n    return [x for x in a if x]\n' \
         'class A(B):\n    """doc"""\n    def m(self): yield from self\n' \
         "print(f'{x!r:>{w}} {y=}', b'\\\\x00', '\\\\u1234', r'\\\\n')\n" \
         'try:\n  pass\nexcept E as e:\n  raise\nfinally:\n  del x\n' \
         '_A = const(1 << 4)\nB = const(2)\nwith a as b, c: x = _A + B, (1, 2), ()\n' \
         'while not x or y and z: a[1:2:3] += ~-1.5e3j @ 0x1f // 0o7 % 0b1\n' \
         'async def g():\n  async with a: await b\n  async for i in c: pass\n' \
         'if a:\n\tb\nelif c:\n  d\nelse:\n  lambda *a, **k: (yield)\n'; do
  printf "\000$s" > "$BUILD/corpus/seed$i"
  i=$((i + 1))
done
cd "$BUILD"
./compiler_fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 corpus
