#!/bin/sh
# Builds the targets whose code clang 14 compiles (with the <expected> stand-in of
# fuzz/compat) as libFuzzer programs with ASan/UBSan: the template engine, the ZIP reader and
# the DOCX row markup. The other targets run under AFL++ (fuzz/afl.sh).
#   fuzz/build.sh && build/fuzz/template_fuzz -max_total_time=600 build/fuzz/corpus fuzz/corpus/template
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$root/build/fuzz}
mkdir -p "$out" "$out/corpus"
flags="-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  -DTOLM_FUZZ_ENGINE -I$root/fuzz/compat -I$root/fuzz -I$root/src"
# shellcheck disable=SC2086
clang++-14 $flags "$root/fuzz/template_fuzz.cpp" "$root/fuzz/support/target.cpp" "$root"/src/platform/tmpl/*.cpp \
  "$root/src/platform/json/writer.cpp" "$root/src/platform/base/error.cpp" -o "$out/template_fuzz"
echo "$out/template_fuzz"
#   build/fuzz/docx_fuzz -max_total_time=600 build/fuzz/corpus-docx fuzz/corpus/docx
# shellcheck disable=SC2086
clang++-14 $flags "$root/fuzz/docx_fuzz.cpp" "$root/fuzz/support/target.cpp" "$root/src/platform/archive/zip.cpp" \
  "$root/src/services/docx/markup.cpp" "$root/src/platform/base/error.cpp" -lzip -lminizip -lz -lre2 -o "$out/docx_fuzz"
echo "$out/docx_fuzz"
