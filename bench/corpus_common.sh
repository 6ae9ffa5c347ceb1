# Shell functions of the corpus makers (make_corpus.sh, make_footage.sh),
# sourced by them: the MANIFEST check that lets a run return at once, the
# Python modules they convert with, and the Debian packages they read.

# True when the folder's MANIFEST is of `version` and every file it lists is
# there with its byte count: the corpus in it is complete.
manifest_complete() {
  local dir=$1 version=$2
  [[ -f $dir/MANIFEST ]] && [[ $(head -n 1 "$dir/MANIFEST") == "# $version"* ]] || return 1
  while read -r file _kind _w _h _frames bytes _sum; do
    [[ $file == \#* ]] && continue
    [[ -f $dir/$file ]] && [[ $(stat -c %s "$dir/$file") == "$bytes" ]] || return 1
  done < "$dir/MANIFEST"
}

# Installs python3-pil and python3-numpy when $python lacks them; `name`
# begins the message.
need_pil_numpy() {
  local name=$1
  if ! "$python" -c 'import PIL, numpy' 2>/dev/null; then
    echo "$name: installing python3-pil and python3-numpy"
    apt-get install -y --no-install-recommends python3-pil python3-numpy >/dev/null
  fi
}

# Downloads the Debian package `package` into `tmp` and unpacks it into
# tmp/root; sets unpacked_source to "<package> <version>".
unpack_package() {
  local tmp=$1 package=$2 deb
  (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
  deb=$(ls "$tmp"/"$package"_*.deb)
  dpkg-deb -x "$deb" "$tmp/root"
  unpacked_source="$package $(dpkg-deb -f "$deb" Version)"
}
