# The release zip (make package): two builds of this commit give the same bytes, and the zip
# holds what a technician needs, as promised. Sourced by run.sh, whose pass/fail it uses.

# package_build DIR: builds the zip in its own build folder, to DIR/release.zip.
package_build() {
    cmake -S "$ROOT" -B "$1" "${GENERATOR[@]}" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" \
        -DKV7_BUILD_TESTS=OFF -DKV7_BUILD_BENCH=OFF -DKV7_PACKAGE_OUTPUT="$1/release.zip" \
        >"$WORK/package.log" 2>&1 &&
        cmake --build "$1" -j "$JOBS" --target release_zip >>"$WORK/package.log" 2>&1
}

if package_build "$WORK/package-1" && package_build "$WORK/package-2"; then
    pass "release zip built twice"
else
    fail "release zip built twice"
    tail -n 30 "$WORK/package.log"
fi
ZIP=$WORK/package-1/release.zip
if cmp -s "$ZIP" "$WORK/package-2/release.zip"; then
    pass "release zip: the same bytes from both builds"
else
    fail "release zip: the same bytes from both builds"
fi

# Names in order, the commit's time on every entry, CR LF in the read-me.
ZIP_CHECK=$(python3 - "$ZIP" "$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" <<'PY'
import sys, time, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = [info.filename for info in archive.infolist()]
times = {info.date_time for info in archive.infolist()}
readme = archive.read("ReadMe.txt") if "ReadMe.txt" in names else b""
problems = []
report = ["Kv7Report.exe"] if "Kv7Report.exe" in names else []  # once the build has it
if names != ["Kv7Memtest.exe", "Kv7Probe.exe"] + report + ["ReadMe.txt", "SHA256SUMS"]:
    problems.append("entries " + " ".join(names))
commit = time.gmtime(int(sys.argv[2])) if sys.argv[2] else None
# A zip's times count seconds in twos.
if commit and times != {tuple(commit[:5]) + (commit[5] // 2 * 2,)}:
    problems.append("times %s" % sorted(times))
if b"\r\n" not in readme or readme.count(b"\n") != readme.count(b"\r\n"):
    problems.append("read-me line ends")
print("; ".join(problems))
PY
)
if [ -z "$ZIP_CHECK" ]; then
    pass "release zip: its entries in order, the commit's time, CR LF in the read-me"
else
    fail "release zip: $ZIP_CHECK"
fi

mkdir -p "$WORK/unpacked"
if python3 -m zipfile -e "$ZIP" "$WORK/unpacked" && (cd "$WORK/unpacked" && sha256sum --quiet -c SHA256SUMS); then
    pass "release zip: SHA256SUMS holds every file's sum"
else
    fail "release zip: SHA256SUMS holds every file's sum"
fi
for program in Kv7Memtest.exe Kv7Probe.exe; do
    if TZ=UTC i686-w64-mingw32-objdump -p "$WORK/unpacked/$program" |
        grep -q -E '^Time/Date\s+Thu Jan  1 00:00:00 1970$'; then
        pass "release zip: $program carries no link time"
    else
        fail "release zip: $program carries no link time"
        i686-w64-mingw32-objdump -p "$WORK/unpacked/$program" | grep Time/Date
    fi
    check_program "release zip: $program is 32-bit and imports only system DLLs" \
        i686-w64-mingw32-objdump "$WORK/unpacked/$program" 010b
done
