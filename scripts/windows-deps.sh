#!/usr/bin/env bash
# Builds the libraries Debian does not ship for MinGW from Debian's own source packages and
# installs them, static only, into one prefix: scripts/windows-deps.sh PREFIX
#
# The sources come through `apt-get source` with a private sources list, list folder and
# cache inside the prefix, so the machine's apt set-up is left as it is. A stamp file records
# the source versions and this recipe; a later run with the same stamp does nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
jobs="${LUMERRA_JOBS:-2}"
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
# The POSIX thread model throughout, as the program itself uses.
export CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-gcc-ar-posix" RANLIB="$host-gcc-ranlib-posix"
packages=(xz-utils libsodium libarchive googletest nlohmann-json3 cpp-httplib zimg freetype)

apt_dir="$prefix/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root -qq)

apt-get "${apt_opts[@]}" update

# "name version" of what `apt-get source` would fetch now, one line per package.
source_version() {
  apt-get "${apt_opts[@]}" source --print-uris "$1" |
    sed -n "s/^'[^']*' ${1}_\(.*\)\.dsc .*/\1/p"
}
stamp="$( for p in "${packages[@]}"; do echo "$p $(source_version "$p")"; done
  sha256sum "$0" "$toolchain" | cut -d' ' -f1 )"
if [ -f "$prefix/stamp" ] && [ "$(cat "$prefix/stamp")" = "$stamp" ]; then
  echo "Windows dependencies are up to date in $prefix"
  exit 0
fi

rm -rf "$prefix/src" "$prefix/include" "$prefix/lib" "$prefix/share" "$prefix/bin" "$prefix/stamp"
mkdir -p "$prefix/src"
cd "$prefix/src"
while read -r name version; do
  echo "Fetching the source of $name $version"
  apt-get "${apt_opts[@]}" source "$name=$version" >/dev/null
done <<<"$(printf '%s\n' "$stamp" | head -n "${#packages[@]}")"
src_of() { find "$prefix/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cmake_install() {  # source folder, then CMake options
  local src="$1"; shift
  cmake -S "$src" -B "$src/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMERRA_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$src/_build" -j"$jobs" >/dev/null
  cmake --install "$src/_build" >/dev/null
}

# liblzma: the 7z archives of the ffmpeg component are LZMA2.
echo "Building liblzma"
(cd "$(src_of xz-utils)" &&
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls >/dev/null &&
  make -j"$jobs" -C src/liblzma >/dev/null && make -C src/liblzma install >/dev/null)

# Debian's libsodium source is the repository tree: its configure script is made here.
echo "Building libsodium"
(cd "$(src_of libsodium)" && ./autogen.sh -s >/dev/null 2>&1 &&
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static >/dev/null &&
  make -j"$jobs" >/dev/null && make install >/dev/null)

# libarchive with only what reading 7z and zip archives needs; zlib is Debian's MinGW package.
# The ZLIB_WINAPI answer is given because that check runs a program, which a cross build
# cannot; Debian builds zlib without it. Only the static library is built and installed.
echo "Building libarchive"
zlib=/usr/$host/lib/libz.a
archive="$(src_of libarchive)"
cmake -S "$archive" -B "$archive/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMERRA_WIN_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DZLIB_LIBRARY="$zlib" -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$zlib" \
  -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_LZMA=ON \
  -DENABLE_ZLIB=ON -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_ZSTD=OFF -DENABLE_LIBB2=OFF \
  -DENABLE_LZO=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
  -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_CNG=ON >/dev/null
cmake --build "$archive/_build" --target archive_static -j"$jobs" >/dev/null
install -m 644 "$(find "$archive/_build" -name libarchive_static.a | head -n 1)" "$prefix/lib/libarchive.a"
install -m 644 "$archive/libarchive/archive.h" "$archive/libarchive/archive_entry.h" "$prefix/include/"

# zimg: the resampler that paints the frames.
echo "Building zimg"
(cd "$(src_of zimg)" && ./autogen.sh >/dev/null 2>&1 &&
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static >/dev/null &&
  make -j"$jobs" >/dev/null && make install >/dev/null)

# FreeType draws the titles; only its own code, no PNG, zlib, bzip2, Brotli or HarfBuzz. Its
# gzip module would carry a copy of zlib whose symbols clash with Debian's MinGW zlib (which
# libarchive links), and no font here is gzip-compressed: the module is switched off.
echo "Building FreeType"
freetype="$(src_of freetype)"
ftoption="$freetype/include/freetype/config/ftoption.h"
sed -i 's|^#define FT_CONFIG_OPTION_USE_ZLIB$|/* gzip-compressed fonts left out */|' "$ftoption"
if grep -q '^#define FT_CONFIG_OPTION_USE_ZLIB' "$ftoption"; then
  echo "FreeType's zlib option was not switched off in $ftoption" >&2
  exit 1
fi
cmake_install "$freetype" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON

echo "Building GoogleTest"
cmake_install "$(src_of googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

echo "Installing nlohmann-json and cpp-httplib headers"
cmake_install "$(src_of nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON
httplib="$(src_of cpp-httplib)"
install -m 644 "$httplib/httplib.h" "$prefix/include/httplib.h"

# The headers of static libraries must not declare their functions as DLL imports, and the
# static link needs each library's own dependencies: the .pc files say both.
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
Name: cpp-httplib
Description: HTTP server and client (header only)
Version: $(sed -n 's/^#define[[:space:]]*CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$prefix/include/httplib.h")
Cflags: -I\${prefix}/include
Libs: -lws2_32
EOF
sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
cat >"$prefix/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$prefix
Name: libarchive
Description: Archive reading (static, 7z and zip)
Version: $(sed -n 's/^#define[[:space:]]*ARCHIVE_VERSION_ONLY_STRING "\(.*\)"/\1/p' "$prefix/include/archive.h")
Cflags: -I\${prefix}/include -DLIBARCHIVE_STATIC
Libs: -L\${prefix}/lib -larchive -llzma -lz -lbcrypt
EOF

rm -rf "$prefix/src"
printf '%s\n' "$stamp" >"$prefix/stamp"
echo "Windows dependencies built into $prefix"
