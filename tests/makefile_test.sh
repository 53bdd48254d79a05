#!/bin/sh
# What the Makefile's targets plan (make -n) and what .ci/packages.sh does, on stand-ins of
# dpkg, apt-get and id: nothing is installed and no build runs.
# Usage: makefile_test.sh SOURCE-FOLDER
set -eu
source_folder=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

report() { # NAME OK? DETAIL
    if [ "$2" = yes ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        printf '%s\n' "$3"
        failed=1
    fi
}

contains() { case $1 in *"$2"*) echo yes ;; *) echo no ;; esac; }
lacks() { case $1 in *"$2"*) echo no ;; *) echo yes ;; esac; }
equals() { if [ "$1" = "$2" ]; then echo yes; else echo no; fi; }

plan() { # FOLDER GOAL...: what make would run
    folder=$1
    shift
    make -n -s -C "$source_folder" "$@" BUILD="$folder" BUILD_ASAN="$folder-asan"
}

# A build folder configured by CMake: its cache names the generator, which writes FILE.
configured() { # NAME GENERATOR FILE
    mkdir -p "$work/$1"
    [ -z "$2" ] || echo "CMAKE_GENERATOR:INTERNAL=$2" >"$work/$1/CMakeCache.txt"
    [ -z "$3" ] || touch "$work/$1/$3"
    echo "$work/$1"
}

# ---- configure only where needed, keeping a folder's generator ----

p=$(plan "$(configured make-configured "Unix Makefiles" Makefile)" all)
report "a folder configured for make builds only, even where ninja is installed" \
    "$(lacks "$p" "cmake -S")" "$p"
p=$(plan "$(configured ninja-configured Ninja build.ninja)" all)
report "a folder configured for Ninja builds only" "$(lacks "$p" "cmake -S")" "$p"
p=$(plan "$(configured make-failed "Unix Makefiles" "")" all)
report "a folder whose configure failed is configured again with its own generator" \
    "$(contains "$p" '-G "Unix Makefiles"')" "$p"
p=$(plan "$(configured new "" "")" all)
report "a new folder is configured" "$(contains "$p" "cmake -S")" "$p"

# ---- make run builds the tool and kv7report; make test builds everything ----

folder=$(configured run-folder Ninja build.ninja)
p=$(plan "$folder" run JOBS=4)
report "make run builds only the tool and kv7report, then runs the tool" \
    "$(contains "$p" "cmake --build $folder -j 4 --target kv7memtest kv7report
./$folder/kv7memtest")" "$p"
p=$(plan "$folder" test-linux JOBS=4)
report "make test-linux builds every target" "$(contains "$p" "cmake --build $folder -j 4
")" "$p"

# ---- each goal installs the package groups it needs, first ----

for case in "run:install run" "all:install run" "test:install run windows test" \
    "test-sanitize:install run windows test" "windows:install run windows"; do
    goal=${case%%:*}
    p=$(plan "$folder" "$goal")
    first=$(printf '%s\n' "$p" | head -n 1 | sed 's/ *$//')
    report "make $goal first runs .ci/packages.sh ${case#*:}" \
        "$(equals "$first" ".ci/packages.sh ${case#*:}")" "$p"
done

# ---- .ci/packages.sh on stand-ins of dpkg, apt-get and id ----

bin=$work/bin
mkdir -p "$bin"
cat >"$bin/dpkg" <<'EOF'
#!/bin/sh
# Installed: every package but those in $MISSING. $FOREIGN: the foreign architectures.
case $1 in
-s) case " $MISSING " in *" $2 "*) exit 1 ;; esac ;;
--print-architecture) echo amd64 ;;
--print-foreign-architectures) [ -z "$FOREIGN" ] || echo "$FOREIGN" ;;
*) echo "dpkg $*" >>"$CALLS" ;;
esac
EOF
printf '#!/bin/sh\necho "apt-get $*" >>"$CALLS"\n' >"$bin/apt-get"
printf '#!/bin/sh\necho "$UID_SHOWN"\n' >"$bin/id"
chmod +x "$bin/dpkg" "$bin/apt-get" "$bin/id"

packages() { # UID MISSING FOREIGN GROUP...: the script's output, then its calls and status
    uid=$1 missing=$2 foreign=$3
    shift 3
    : >"$work/calls"
    out=$(PATH="$bin:$PATH" UID_SHOWN=$uid MISSING=$missing FOREIGN=$foreign CALLS=$work/calls \
        "$source_folder/.ci/packages.sh" install "$@" 2>&1) && status=0 || status=$?
    printf '%s\n--- calls:\n%s\n--- status %s\n' "$out" "$(cat "$work/calls")" "$status"
}

r=$(packages 1000 "" i386 run windows test fuzz)
report "nothing missing: nothing said, nothing run" "$(equals "$r" "
--- calls:

--- status 0")" "$r"

r=$(packages 1000 "cmake libcli11-dev" i386 run)
report "not root: the one install line printed, nothing run, status 1" \
    "$(contains "$r" "  apt-get update && apt-get install -y cmake libcli11-dev
--- calls:

--- status 1")" "$r"

r=$(packages 1000 "cmake wine32" "" run test)
report "not root, wine32 missing without i386: the line adds the architecture first" \
    "$(contains "$r" "  dpkg --add-architecture i386 && apt-get update && apt-get install -y cmake wine32
")" "$r"

r=$(packages 0 "ninja-build wine32" "" run test)
report "root: i386 added, the lists updated, the missing packages installed" \
    "$(contains "$r" "--- calls:
dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq ninja-build wine32
--- status 0")" "$r"

r=$(packages 0 "clang" "" run)
report "root: only the groups asked for are installed" "$(contains "$r" "--- calls:

--- status 0")" "$r"

exit $failed
