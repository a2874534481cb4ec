#!/usr/bin/env bash
# Fails when code in the DLL calls __cxa_guard_acquire, that is, when it has a function-local
# static with a dynamic initialiser. Stop ends a playback thread by force after 4 s; landing while
# the thread initialises such a static, it leaves the guard "in progress" and every later decoder
# waits on it forever. The shared tables are built when the DLL loads instead. Reads the
# unstripped DLL with the cross objdump, no wine.
#   guarded-statics.sh OBJDUMP DLL
set -euo pipefail
objdump="$1"
dll="$2"
listing="$("$objdump" -d -C "$dll")"
# A DLL without symbols names no function, and the check would pass on anything.
if ! grep -Eq '^[0-9a-f]+ <_?Initialise>:$' <<<"$listing"; then
  echo "FAIL $dll names no functions (stripped?): nothing to check"
  exit 1
fi
# The i686 symbol has one more leading underscore.
callers="$(awk '/^[0-9a-f]+ <.*>:$/ { sub(/^[0-9a-f]+ </, ""); sub(/>:$/, ""); name = $0 }
                /(call|jmp) .*<_*__cxa_guard_acquire>/ { print name }' <<<"$listing" | sort -u)"
if [ -n "$callers" ]; then
  echo "FAIL function-local statics initialised at run time, in:"
  sed 's/^/  /' <<<"$callers"
  exit 1
fi
echo "no guarded statics in $dll"
