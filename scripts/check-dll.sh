#!/usr/bin/env bash
# Checks of the built plug-in that only read the file (the cross binutils, no wine), one kind per
# call:
#   check-dll.sh exports DLL          exactly the five undecorated exports; only system DLLs
#                                     imported, no compiler runtime DLL
#   check-dll.sh runtime DLL          neither the POSIX thread library nor the exception runtime
#                                     linked in (each load would leave a TLS slot and heap behind)
#   check-dll.sh version DLL VERSION  the VERSIONINFO resource and the image version say VERSION
#   check-dll.sh windows DLL LIST     every import is in LIST (the functions Windows Vista has),
#                                     and the header asks for Windows 6.0 (Vista)
#   check-dll.sh abi DLL              (i686, unstripped) how each function the host or Windows
#                                     calls returns, stack realignment for aligned SSE slots,
#                                     no throwing operator new outside the runtime support
set -euo pipefail
kind="$1"
dll="$2"
# The binutils of the DLL's own machine: the x86-64 build is checked with the same kinds (all but
# abi, which is about the i686 product).
case "$(bash "$(dirname "${BASH_SOURCE[0]}")/pe-arch.sh" "$dll")" in
  win64) tools=x86_64-w64-mingw32 ;;
  *) tools=i686-w64-mingw32 ;;
esac
dump="$($tools-objdump -p "$dll")"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
header() { sed -n "s/^$1\s\+//p" <<<"$dump"; }
# "dll function" per imported function, DLL names in lower case.
imports() {
  awk '/DLL Name:/ { dll = tolower($3) }
       /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' <<<"$dump" | sort -u
}

case "$kind" in
  exports)
    exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
      sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)"
    expected="$(printf '%s\n' Configure ExtendedInfo Initialise Query Shutdown)"
    [ "$exports" = "$expected" ] ||
      fail "exports differ: expected $(echo $expected), found $(echo $exports)"
    for name in $(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u); do
      case "$name" in
        kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll) ;;
        *) fail "unexpected import: $name" ;;
      esac
    done
    echo "exports: $(echo $exports)"
    ;;
  runtime)
    # The symbol table of the unstripped DLL names every function and variable linked in.
    symbols="$($tools-nm --defined-only "$dll" | awk '$2 ~ /^[TtDdBbRr]$/')"
    for pattern in pthread_ __emutls __cxa_throw __cxa_allocate_exception __gxx_personality \
                   __register_frame_info; do
      found="$( (grep -F -- "$pattern" <<<"$symbols" || true) | head -n 3 | awk '{print $NF}' |
        paste -sd ' ')"
      [ -z "$found" ] || fail "linked in: $found"
    done
    if imports | grep -qx 'kernel32.dll TlsAlloc'; then fail "imports TlsAlloc"; fi
    echo "runtime: $(grep -c . <<<"$symbols") symbols looked at"
    ;;
  version)
    version="$3"
    major="${version%%.*}"
    minor="${version#*.}"
    rc="$($tools-windres -i "$dll" -O rc)"
    for line in "FILEVERSION $major, $minor, 0, 0" "PRODUCTVERSION $major, $minor, 0, 0" \
                'VALUE "ProductName", "Sonivane"' "VALUE \"FileVersion\", \"$version\"" \
                "VALUE \"ProductVersion\", \"$version\"" \
                'VALUE "LegalCopyright", "The Sonivane developers"' \
                'VALUE "FileDescription", "Sonivane MPEG audio input plug-in'; do
      grep -qF -- "$line" <<<"$rc" || fail "version resource lacks: $line"
    done
    [ "$(header MajorImageVersion).$(header MinorImageVersion)" = "$version" ] ||
      fail "image version $(header MajorImageVersion).$(header MinorImageVersion), expected $version"
    echo "version: $version"
    ;;
  windows)
    list="$3"
    allowed="$(grep -v '^#' "$list" | sort -u)"
    count=0
    while read -r entry; do
      count=$((count + 1))
      grep -qxF -- "$entry" <<<"$allowed" ||
        fail "import not known to be in Windows Vista: $entry (check it, then add it to $list)"
    done < <(imports)
    for field in MajorOSystemVersion MajorSubsystemVersion; do
      [ "$(header $field)" = 6 ] || fail "$field is $(header $field), expected 6 (Vista)"
    done
    for field in MinorOSystemVersion MinorSubsystemVersion; do
      [ "$(header $field)" = 0 ] || fail "$field is $(header $field), expected 0 (Vista)"
    done
    echo "windows: $count imports checked"
    ;;
  abi)
    # Read from the disassembly and the symbol table of the unstripped i686 DLL. `nm -p` and
    # `nm -p -C` list the same symbols in the same order: pasted, "address<TAB>mangled<TAB>
    # demangled". objdump -d starts a block at each address it has a label for.
    symbols="$(paste <($tools-nm -p --defined-only "$dll" |
                         awk '$2 ~ /^[Tt]$/ { print $1 "\t" $3 }') \
                     <($tools-nm -p -C --defined-only "$dll" |
                         awk '$2 ~ /^[Tt]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }'))"
    if [ -z "$symbols" ]; then
      echo "FAIL no symbol table: the abi check reads the unstripped DLL"
      exit 1
    fi
    # The functions of src/plugin/RuntimeSupport.cpp: the symbols after its .file entry.
    runtime_support="$($tools-objdump -t "$dll" |
      awk '/\(scl +103\)/ { inside = ($NF ~ /^RuntimeSupport/); next }
           inside && /\(ty +20\)/ { print $NF }')"
    # The functions the host or Windows calls, and the one form of return each may make. The
    # host calls the exports, the table operations and the page callback __cdecl: the caller
    # pops the arguments, the callee returns with a plain ret. Windows calls DllMain, the thread
    # procedure, the dialog procedure and the hook __stdcall: the callee pops its arguments.
    returns='Query	ret
Initialise	ret
Shutdown	ret
Configure	ret
ExtendedInfo	ret
CountCall	ret
Stop	ret
Play	ret
PlayFrom	ret
GetStreamInfo	ret
SetEqualiser	ret
(anonymous namespace)::PageCallback	ret
DllMain	ret $0xc
PlaybackThread	ret $0x4
FileInfoDialogProc	ret $0x10
KeyboardFilter	ret $0xc'
    # Returns. A function is each symbol of that name, whatever its parameters (GCC's clones,
    # `[clone .constprop.0]` and the like, are private copies, not what the host calls). Its
    # returns are its ret instructions and those of every function it jumps to the start of (a
    # tail call, or its .cold part), followed as far as such jumps lead. There must be one, and
    # every one must have the expected form.
    #
    # Stack realignment. A 32-bit Windows caller leaves the stack 4-byte aligned, so a function
    # that keeps an aligned SSE operand in its frame must realign %esp itself: `and
    # $0xfffffff0,%esp`, or a wider mask for a 32-byte operand. An aligned operand is the memory
    # operand of a legacy (non-VEX) SSE instruction on an %xmm register, except those that
    # accept any address: the unaligned moves, the forms that read or write 8 bytes or fewer
    # (movss, movsd, movd, movq, mov[lh]p[sd], movddup, the scalar *ss and *sd arithmetic and
    # conversions, cvtps2pd, cvtdq2pd, the cvt*pi* forms, insertps, extractps, pinsr*, pextr*,
    # pmovsx*, pmovzx*) and the string compares pcmp[ei]str*. Of the VEX instructions only the
    # aligned moves (vmovaps, vmovapd, vmovdqa, vmovnt*) need alignment, 32 bytes on %ymm.
    # The operand is a slot of the frame when its base register is %esp, or a register that the
    # function anywhere sets from %esp or from another such register with `mov` or `lea` (the
    # frame pointer, `mov %esp,%ebp`, and pointers into local arrays). That is decided for the
    # whole function, not per instruction, so a register that held a slot's address once counts
    # throughout: a finding may then name an operand that is not a slot, never the reverse. A
    # .cold part runs in its parent's frame: the parent's realignment and registers count. An
    # aligned operand with another base, or none, addresses static data, which the linker
    # aligns as the section asks, or a heap object, which the allocator aligns (with
    # -faligned-new=8 a type aligned above 8 goes to _aligned_malloc); neither depends on how
    # the caller left the stack. Not seen by this rule: a slot's address handed to a callee
    # that uses it with an aligned operand, and aligned loads of incoming arguments (they sit
    # below the realigned frame); GCC emits neither for locals it knows to be 4-byte aligned.
    #
    # Throwing new. Without the exception runtime a throwing operator new can only end the
    # process when memory runs out; the plug-in allocates with the nothrow forms and checks.
    # Every instruction that names a throwing form's address (a call, a tail jump, its address
    # taken) outside the runtime support's own functions is reported with its function.
    report="$(awk -v returns="$returns" -v runtime="$runtime_support" \
                  -v symbols="$symbols" '
      function base_register(operands,    inner) {
        if (!match(operands, /\([^)]*\)/)) return ""
        inner = substr(operands, RSTART + 1, RLENGTH - 2)
        sub(/,.*/, "", inner)
        return inner
      }
      # The alignment in bytes the memory operand of this instruction needs; 0 when none.
      function aligned_bytes(mnemonic, operands) {
        if (mnemonic ~ /^vmov(ap[sd]|dqa(32|64)?|nt(ps|pd|dq|dqa))$/)
          return operands ~ /%zmm/ ? 64 : operands ~ /%ymm/ ? 32 : 16
        if (mnemonic ~ /^v/ || operands !~ /%xmm/) return 0
        if (mnemonic ~ /^(movup[sd]|movdqu|lddqu|movs[sd]|mov[dq]|mov[lh]p[sd]|movddup)$/ ||
            mnemonic ~ /^[^p].*s[sd]$/ || mnemonic ~ /^cvtt?s[sd]2si$|^cvtsi2s[sd]l?$/ ||
            mnemonic ~ /^(cvtps2pd|cvtdq2pd|cvtt?p[sd]2pi|cvtpi2p[sd]|insertps|extractps)$/ ||
            mnemonic ~ /^(pinsr|pextr|pmov[sz]x|pcmp[ei]str)/)
          return 0
        return 16
      }
      function name_of(address) { return address in demangled ? demangled[address] : address }
      # The function whose frame a .cold part runs in; the function itself otherwise.
      function parent_of(address,    name) {
        name = mangled[address]
        if (!sub(/\.cold(\.[0-9]+)?$/, "", name) || !(name in label_address)) return address
        return label_address[name]
      }
      function check_returns(start, expected,    queue, seen, head, tail, f, i, found) {
        queue[tail = 1] = start; seen[start] = 1
        for (head = 1; head <= tail; head++) {
          f = queue[head]
          for (i = 1; i <= return_count[f]; i++) {
            found++
            if (return_text[f, i] != expected)
              print "FAIL " name_of(start) ": `" return_text[f, i] "` at " return_at[f, i] \
                    (f == start ? "" : " in " name_of(f) ", which it jumps to") \
                    ", expected `" expected "`"
          }
          for (i = 1; i <= jump_count[f]; i++)
            if (!(jump_target[f, i] in seen)) {
              seen[jump_target[f, i]] = 1; queue[++tail] = jump_target[f, i]
            }
        }
        if (!found) print "FAIL " name_of(start) ": no return instruction found"
      }
      # Adds to slot the registers that function f sets from a register already in it.
      function close_slots(f,    i, grown) {
        for (i = 1; i <= copy_count[f]; i++)
          if ((copy_from[f, i] in slot) && !(copy_to[f, i] in slot)) {
            slot[copy_to[f, i]] = 1; grown = 1
          }
        return grown
      }
      BEGIN {
        symbol_count = split(symbols, lines, "\n")
        for (i = 1; i <= symbol_count; i++) {
          split(lines[i], field, "\t")
          address = field[1]; sub(/^0+/, "", address)
          symbol_address[i] = address; symbol_name[i] = field[3]
          address_of[field[2]] = address
          # A section symbol (.text) sits at the address of the first function in it.
          if (field[2] !~ /^\./ && !(address in mangled)) {
            mangled[address] = field[2]; demangled[address] = field[3]
          }
        }
        n = split(runtime, lines, "\n")
        for (i = 1; i <= n; i++) in_runtime[lines[i]] = 1
        split("__Znwj __Znaj __ZnwjSt11align_val_t __ZnajSt11align_val_t", throwing, " ")
        for (i in throwing)
          if (throwing[i] in address_of) throwing_address[address_of[throwing[i]]] = 1
      }
      /^[0-9a-f]+ <.*>:$/ {
        f = $1; sub(/^0+/, "", f)
        label_address[substr($2, 2, length($2) - 3)] = f
        next
      }
      /^ *[0-9a-f]+:\t/ {
        split($0, column, "\t")
        at = column[1]; sub(/^ +/, "", at); sub(/:$/, "", at)
        text = column[2]; gsub(/ +/, " ", text); sub(/ $/, "", text)
        sub(/^(repz|rep|lock|data16|notrack|bnd|[cdefgs]s) /, "", text)
        mnemonic = text; sub(/ .*/, "", mnemonic)
        operands = text; sub(/^[^ ]*( |$)/, "", operands)
        if (mnemonic == "ret") {
          n = ++return_count[f]; return_text[f, n] = text; return_at[f, n] = at
        }
        if (mnemonic ~ /^j/ && operands ~ /^[0-9a-f]+ <[^+]*>$/) {
          target = operands; sub(/ .*/, "", target); sub(/^0+/, "", target)
          if (target != f) { n = ++jump_count[f]; jump_target[f, n] = target }
        }
        if (mnemonic == "and" && operands ~ /^\$0xffffff[0-9a-f]0,%esp$/) {
          mask = substr(operands, 10, 2)
          bytes = mask == "f0" ? 16 : mask == "e0" ? 32 : mask == "c0" ? 64 : mask == "80" ? 128 : 256
          if (bytes > realigned[f]) realigned[f] = bytes
        }
        if ((mnemonic == "lea" && operands ~ /^[-0-9a-fx]*\(%e[a-z][a-z][,)].*,%e[a-z][a-z]$/) ||
            (mnemonic == "mov" && operands ~ /^%e[a-z][a-z],%e[a-z][a-z]$/)) {
          n = ++copy_count[f]
          copy_from[f, n] = mnemonic == "mov" ? substr(operands, 1, 4) : base_register(operands)
          copy_to[f, n] = substr(operands, length(operands) - 3)
        }
        bytes = aligned_bytes(mnemonic, operands)
        if (bytes > 0 && (base = base_register(operands)) != "") {
          n = ++sse_count[f]; sse_bytes[f, n] = bytes; sse_base[f, n] = base
          sse_text[f, n] = at ": " text
        }
        for (t in throwing_address)
          if (operands ~ ("(^|[^0-9a-fx])(0x)?0*" t "([^0-9a-f]|$)")) throws[f, t] = 1
      }
      END {
        n = split(returns, lines, "\n")
        for (i = 1; i <= n; i++) {
          split(lines[i], field, "\t")
          matched = 0
          for (s = 1; s <= symbol_count; s++) {
            if (index(symbol_name[s], field[1]) != 1) continue
            rest = substr(symbol_name[s], length(field[1]) + 1)
            if ((rest == "" || rest ~ /^[(@]/) && rest !~ / \[clone [^]]*\]$/) {
              check_returns(symbol_address[s], field[2]); matched++
            }
          }
          if (!matched) print "FAIL " field[1] ": not in the symbol table"
          functions_returning += matched
        }
        for (f in sse_count) {
          p = parent_of(f)
          split("", slot); slot["%esp"] = 1
          while (close_slots(f) + (p != f ? close_slots(p) : 0)) {}
          first = ""; count = 0
          for (i = 1; i <= sse_count[f]; i++) {
            aligned_operands++
            if (!(sse_base[f, i] in slot)) continue
            stack_operands++
            if (realigned[p] >= sse_bytes[f, i]) continue
            if (!count++) first = "`" sse_text[f, i] "` (" sse_bytes[f, i] " bytes)"
          }
          if (count)
            print "FAIL " name_of(f) ": " count " aligned SSE operand(s) on its stack frame, " \
                  "first " first ", and the function does not realign its stack" \
                  (realigned[p] ? " that far" : "")
        }
        for (pair in throws) {
          split(pair, part, SUBSEP)
          if (!(mangled[parent_of(part[1])] in in_runtime))
            print "FAIL " name_of(part[1]) ": uses the throwing " name_of(part[2]) \
                  ", which only the runtime support may"
        }
        printf "%d functions checked for their returns, %d aligned SSE operands addressed " \
               "through a register, %d of them stack slots\n", functions_returning,
               aligned_operands, stack_operands
      }' <<<"$($tools-objdump -d --no-show-raw-insn "$dll")")"
    findings="$(grep '^FAIL ' <<<"$report" | sort -u || true)"
    [ -z "$findings" ] || echo "$findings"
    failures=$(grep -c . <<<"$findings" || true)
    echo "abi: $(grep -v '^FAIL ' <<<"$report")"
    ;;
  *)
    echo "usage: check-dll.sh exports|runtime|version|windows|abi DLL [VERSION|LIST]" >&2
    exit 2
    ;;
esac
echo "$([ "$failures" -eq 0 ] && echo 1 || echo 0) passed, $failures failed"
[ "$failures" -eq 0 ]
