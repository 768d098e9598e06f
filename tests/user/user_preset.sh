#!/bin/sh
# user_preset.sh SOURCE_DIR WORK_DIR
#
# Builds the preset `user` as a user would on a fresh Debian root that has
# its essential and required packages and, on top, only g++, cmake and
# ninja-build with what they depend on. The machine may hold far more
# (GoogleTest, Google Benchmark, clang, ...): this makes such a root, the
# files of those packages and nothing else copied into a file system of its
# own in a private mount namespace, and builds there, chrooted, with the
# source tree mounted read-only. First a configure with the tests on must
# fail there for want of GoogleTest, which shows that none is to be found;
# then the preset configures and builds, and its tool runs. Last, file and
# dpkg-dev are put into the root as a user would install them, and the
# preset package makes the Debian packages, whose tool runs unpacked.
#
# Exits 77 (skipped), saying why, where no such root can be made (not root,
# or no mount namespace).
set -eu
src=$(cd "$1" && pwd)
work=$2

if [ -z "${CARDFILE_USER_ROOT-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: making a fresh root (a mount namespace, a chroot) needs root"
    exit 77
  fi
  if ! unshare --mount true 2>/dev/null; then
    echo "skipped: no private mount namespace can be made here (unshare --mount failed)"
    exit 77
  fi
  rm -rf "$work"
  mkdir -p "$work/root"

  dpkg-query -W -f='${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
    >"$work/installed"
  # The packages of a root that has the essential and required ones and
  # those named, each with its Pre-Depends and Depends, of alternatives the
  # first one installed or provided by an installed one.
  closure() {
    awk -F'\t' -v wanted="$1" '
      function bare(s) { gsub(/\([^)]*\)/, "", s); gsub(/:[a-z0-9]+/, "", s); gsub(/[ \t]/, "", s); return s }
      {
        installed[$1] = 1; depends[$1] = $5
        n = split(bare($4), provided, ",")
        for (i = 1; i <= n; i++) if (provided[i] != "" && !(provided[i] in provider)) provider[provided[i]] = $1
        if ($2 == "yes" || $3 == "required") wanted_[$1] = 1
      }
      END {
        n = split(wanted, names, " "); for (i = 1; i <= n; i++) wanted_[names[i]] = 1
        count = 0
        for (name in wanted_) if (name in installed) { queue[++count] = name; kept[name] = 1 }
        for (at = 1; at <= count; at++) {
          n = split(depends[queue[at]], clauses, ",")
          for (i = 1; i <= n; i++) {
            m = split(clauses[i], choices, "|")
            for (j = 1; j <= m; j++) {
              choice = bare(choices[j])
              if (choice != "" && !(choice in installed) && (choice in provider)) choice = provider[choice]
              if (!(choice in installed)) continue
              if (!(choice in kept)) { kept[choice] = 1; queue[++count] = choice }
              break
            }
          }
        }
        for (name in kept) print name
      }' "$work/installed" | sort
  }
  # Their files, merged /usr as on the machine (/bin is /usr/bin).
  files_of() {
    xargs dpkg-query -L | sed -E 's,^/(bin|sbin|lib|lib32|lib64|libx32)(/|$),/usr/\1\2,' |
      grep -E '^/(usr|etc)/' | sort -u
  }
  closure "g++ cmake ninja-build" >"$work/kept"
  # What the packages take besides: CPack's DEB generator asks file what is
  # a library, dpkg-shlibdeps (dpkg-dev) gives the exact dependencies.
  closure "g++ cmake ninja-build file dpkg-dev" | comm -13 "$work/kept" - >"$work/packaging"
  for package in g++ cmake ninja-build file dpkg-dev; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' ||
      { echo "$package is not installed"; exit 1; }
  done
  echo "a fresh root of $(wc -l <"$work/kept") of the $(wc -l <"$work/installed") packages installed here," \
    "and $(wc -l <"$work/packaging") more for the Debian packages"
  # The files of the root, and what dpkg makes outside its lists: the
  # alternatives' links (c++, cc, ...) and the accounts.
  files_of <"$work/kept" >"$work/paths"
  files_of <"$work/packaging" | comm -13 "$work/paths" - >"$work/packaging-paths"
  find /usr/bin /usr/sbin -maxdepth 1 -lname '/etc/alternatives/*' >>"$work/paths"
  find /etc/alternatives -mindepth 1 >>"$work/paths"
  printf '%s\n' /etc/passwd /etc/group /etc/ld.so.cache >>"$work/paths"
  CARDFILE_USER_ROOT=1 exec unshare --mount --propagation private "$0" "$src" "$work"
fi

# In the private mount namespace: every mount below goes with it.
root=$work/root
mount -t tmpfs -o size=4g cardfile-user-root "$root"
for top in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$top" ]; then ln -s "$(readlink "/$top")" "$root/$top"; fi
done
(cd / && tar --create --no-recursion --files-from="$work/paths" 2>/dev/null || true) |
  tar --extract --directory="$root"
mkdir -p "$root/dev" "$root/proc" "$root/tmp" "$root/src" "$root/build"
chmod 1777 "$root/tmp"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind "$src" "$root/src"
mount -o remount,bind,ro "$root/src"

inside() {
  env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 /usr/sbin/chroot "$root" sh -c "$1"
}
# Nothing of the test packages is there.
for gone in /usr/src/googletest /usr/include/gtest /usr/include/gmock /usr/include/benchmark; do
  if inside "test -e $gone"; then echo "$gone is in the fresh root"; exit 1; fi
done
# With the tests on, the configure fails for want of GoogleTest.
if inside 'cmake -S /src -B /build/tests -G Ninja -DCARDFILE_BUILD_TESTS=ON' >"$work/tests.log" 2>&1; then
  echo "a configure with the tests on found GoogleTest in the fresh root"
  exit 1
fi
grep -q "GoogleTest was not found" "$work/tests.log" || {
  echo "a configure with the tests on failed, but not with the word that GoogleTest is missing:"
  cat "$work/tests.log"
  exit 1
}
sed -n "/GoogleTest was not found/,/^\$/p" "$work/tests.log"
# The user's preset configures, builds, and the tool it built runs.
inside "cd /src && cmake --preset user -B /build/user && cmake --build /build/user -j ${CARDFILE_USER_JOBS:-2}"
inside '/build/user/bin/cardfile create /tmp/a.msg && /build/user/bin/cardfile append /tmp/a.msg hello &&
  /build/user/bin/cardfile check /tmp/a.msg && /build/user/bin/cardfile --version | head -1'
echo "the preset user configured and built in a fresh root without GoogleTest or Google Benchmark"

# Then the Debian packages, the user's other way in: with file and dpkg-dev
# (and what they depend on) put into the root, the preset package makes the
# three, and the tool runs from them unpacked.
(cd / && tar --create --no-recursion --files-from="$work/packaging-paths" 2>/dev/null || true) |
  tar --extract --directory="$root"
inside "cd /src && cmake --preset package -B /build/package &&
  cmake --build /build/package -j ${CARDFILE_USER_JOBS:-2} && cd /build/package && cpack -G DEB"
inside 'for deb in /build/package/*.deb; do dpkg-deb -x $deb /tmp/unpacked; done &&
  LD_LIBRARY_PATH=/tmp/unpacked/usr/lib/x86_64-linux-gnu /tmp/unpacked/usr/bin/cardfile check /tmp/a.msg'
echo "the preset package made $(inside 'ls /build/package/*.deb' | wc -l) Debian packages in the same root"
