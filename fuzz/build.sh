#!/bin/sh
# Builds the template engine's libFuzzer target with clang 14 and ASan/UBSan.
#   fuzz/build.sh && build/fuzz/template_fuzz -max_total_time=600 build/fuzz/corpus fuzz/corpus/template
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$root/build/fuzz}
mkdir -p "$out" "$out/corpus"
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -I"$root/fuzz/compat" -I"$root/src" \
  "$root/fuzz/template_fuzz.cpp" "$root"/src/platform/tmpl/*.cpp "$root/src/platform/json/writer.cpp" "$root/src/platform/base/error.cpp" \
  -o "$out/template_fuzz"
echo "$out/template_fuzz"
# The ZIP reader and the DOCX main-part rewriting:
#   build/fuzz/docx_fuzz -max_total_time=600 build/fuzz/corpus-docx
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -I"$root/fuzz/compat" -I"$root/src" \
  "$root/fuzz/docx_fuzz.cpp" "$root/src/platform/archive/zip.cpp" "$root/src/services/docx/markup.cpp" \
  "$root/src/platform/base/error.cpp" -lzip -lminizip -lz -lre2 -o "$out/docx_fuzz"
echo "$out/docx_fuzz"
