# Sourced by the scripts that start Wine for the tests:
#   velmora_wine_env ROOT PREFIX
# exports WINEPREFIX=PREFIX. With VELMORA_PROCESSORS=N in the environment, Wine and its
# server are to see N logical processors instead of the machine's: WINEPREFIX is then a
# prefix of its own, PREFIX-Ncpu (a server keeps the count it started with, so the two
# never share one), and LD_PRELOAD holds tests/preload/processors.c, built for the host
# into ROOT/build/preload on first use. A PREFIX that is already the -Ncpu one stays.
velmora_wine_env() {
  if [ -z "${VELMORA_PROCESSORS:-}" ]; then
    export WINEPREFIX="$2"
    return 0
  fi
  _velmora_src="$1/tests/preload/processors.c"
  _velmora_lib="$1/build/preload/libvelmora_processors.so"
  if [ ! -f "$_velmora_lib" ] || [ "$_velmora_src" -nt "$_velmora_lib" ]; then
    mkdir -p "$1/build/preload"
    # Built aside and renamed into place: several scripts may start at once.
    if ! clang -shared -fPIC -O2 -Wall -o "$_velmora_lib.$$" "$_velmora_src" -ldl; then
      rm -f "$_velmora_lib.$$"
      echo "could not build $_velmora_lib from $_velmora_src (see the compiler's message above)" >&2
      return 1
    fi
    mv -f "$_velmora_lib.$$" "$_velmora_lib"
  fi
  case "$2" in
  *-"${VELMORA_PROCESSORS}cpu") export WINEPREFIX="$2" ;;
  *) export WINEPREFIX="$2-${VELMORA_PROCESSORS}cpu" ;;
  esac
  case ":${LD_PRELOAD:-}:" in
  *":$_velmora_lib:"*) ;;
  *) export LD_PRELOAD="$_velmora_lib${LD_PRELOAD:+:$LD_PRELOAD}" ;;
  esac
}

#   velmora_set_dpi DPI
# gives the screen of the prefix in WINEPREFIX that many dots per inch. Every Wine process
# reads it when it starts, so the prefix's server is ended: begin afresh after it.
velmora_set_dpi() {
  _velmora_hex=$(printf '%08x' "$1")
  _velmora_reg=$(mktemp --suffix=.reg)
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Control Panel\Desktop]' \
    "\"LogPixels\"=dword:$_velmora_hex" '' \
    '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts]' \
    "\"LogPixels\"=dword:$_velmora_hex" >"$_velmora_reg"
  wine regedit /S "$(winepath -w "$_velmora_reg")" >/dev/null 2>&1 </dev/null || true
  rm -f "$_velmora_reg"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
