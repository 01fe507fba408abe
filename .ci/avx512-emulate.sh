#!/usr/bin/env bash
# Runs one static x86-64 program on an emulated AVX-512 processor, for the
# AVX-512 lane (.ci/avx512.sh) on a machine whose own processor lacks it:
# QEMU's TCG has no AVX-512, Bochs (Debian's bochs, 2.7) emulates EVEX.
#
#   bash .ci/avx512-emulate.sh [--cpu MODEL] [--timeout S] [--mem MiB]
#                              [--stdin FILE] [--env NAME=VALUE]... PROGRAM [ARGS...]
#
# Bochs boots Debian's own kernel (linux-image-amd64) from an ISO image
# through isolinux, with an initramfs of busybox-static and the program; the
# guest's /init runs the program in /work with its standard output and error
# in files, then sends both and the exit status out through three serial
# ports, and this script copies them to its own and exits with that status:
# 124 when the wall-clock timeout (boot included) ends it first, 125 when the
# emulator or the guest failed (the guest console's last lines on stderr).
#
# Slow: the boot, the kernel unpacking itself, takes some 50 s of wall time
# (on a Zen 5 host), and the guest runs some 100 times slower than the host,
# so run a whole test program per call with a filter. Guest time is emulated (clock sync=none): timings the
# program reports mean nothing. It says whether the AVX-512 paths compute
# right, never how fast.
#
# Bochs 2.7 and Debian 12's kernel need three work-arounds on the kernel
# command line: Bochs reports no size for the PKRU part of the XSAVE area
# and a wrong XSAVES size, for which Linux would turn XSAVE, and so AVX-512,
# off (clearcpuid=xsaves,xsavec,pku); the guest kernel dies at its first
# context switch on a model with FSRM (clearcpuid=fsrm); one of Debian's
# security modules crashes it (lsm=capability). They change only what the
# kernel uses: the program sees the model's CPUID.
#
# The models (cpu: model=...): corei7_skylake_x has AVX-512 F, CD, BW, DQ
# and VL; corei3_cnl adds IFMA and VBMI; tigerlake and corei7_icelake_u add
# VBMI2, VNNI, BITALG and VPOPCNTDQ.
set -euo pipefail

cpu=corei7_skylake_x
timeout=900
mem=512
stdin=
envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --cpu) cpu=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --stdin) stdin=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "avx512-emulate: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "avx512-emulate: no program given" >&2; exit 125; }
program=$1
shift

die() {
  echo "avx512-emulate: $*" >&2
  exit 125
}
[ -f "$program" ] || die "no program $program"
if readelf -l "$program" 2>/dev/null | grep -q 'program interpreter'; then
  die "$program is linked dynamically; the guest has no shared libraries (link it with -static)"
fi
kernel=$(compgen -G '/boot/vmlinuz-*-amd64' | sort -V | tail -n 1) ||
  die "no /boot/vmlinuz-*-amd64 (Debian's linux-image-amd64)"
busybox=/bin/busybox
[ -x "$busybox" ] && ! readelf -l "$busybox" 2>/dev/null | grep -q 'program interpreter' ||
  die "no static $busybox (Debian's busybox-static)"
isolinux=/usr/lib/ISOLINUX/isolinux.bin
ldlinux=/usr/lib/syslinux/modules/bios/ldlinux.c32
for file in "$isolinux" "$ldlinux" /usr/share/bochs/BIOS-bochs-latest /usr/share/vgabios/vgabios.bin; do
  [ -f "$file" ] || die "no $file (Debian's isolinux, syslinux-common, bochsbios, vgabios)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/avx512-emulate.XXXXXX")
bochs_pid=
cleanup() {
  [ -z "$bochs_pid" ] || kill -9 "$bochs_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The guest's root: busybox, the program and its input, and /init.
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,work}
cp "$busybox" "$root/bin/busybox"
cp "$program" "$root/work/program"
if [ -n "$stdin" ]; then
  cp "$stdin" "$root/work/stdin"
elif [ ! -t 0 ]; then
  cat >"$root/work/stdin"
else
  : >"$root/work/stdin"
fi
{
  echo '#!/bin/busybox sh'
  echo '/bin/busybox --install -s /bin'
  echo 'export PATH=/bin'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo 'mkdir -p /dev/shm; mount -t tmpfs shm /dev/shm'
  echo 'for port in /dev/ttyS1 /dev/ttyS2; do stty -F $port raw -echo 115200; done'
  echo 'cd /work'
  for assignment in "${envs[@]}"; do
    printf 'export %q\n' "$assignment"
  done
  printf 'echo avx512-emulate: the program starts\n'
  printf './program'
  printf ' %q' "$@"
  printf ' </work/stdin >/work/stdout 2>/work/stderr\n'
  echo 'status=$?'
  echo 'cat /work/stdout >/dev/ttyS1; cat /work/stderr >/dev/ttyS2'
  echo 'echo "avx512-emulate: status $status stdout $(wc -c </work/stdout) stderr $(wc -c </work/stderr)"'
  echo 'sleep 1; poweroff -f'
} >"$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

iso=$work/iso
mkdir -p "$iso/isolinux"
cp "$isolinux" "$ldlinux" "$iso/isolinux/"
cp "$kernel" "$iso/vmlinuz"
cp "$work/initrd" "$iso/initrd"
cat >"$iso/isolinux/isolinux.cfg" <<'EOF'
default linux
prompt 0
timeout 0
label linux
  kernel /vmlinuz
  initrd /initrd
  append console=ttyS0,115200 rdinit=/init quiet clearcpuid=xsaves,xsavec,pku,fsrm lsm=capability panic=-1
EOF
xorriso -as mkisofs -quiet -o "$work/boot.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
  -no-emul-boot -boot-load-size 4 -boot-info-table "$iso" 2>"$work/xorriso.log" ||
  { cat "$work/xorriso.log" >&2; die "xorriso failed"; }

# The initramfs lives in the guest's memory twice while it unpacks.
size_mib=$((($(stat -c %s "$work/initrd") >> 20) * 3 + 128))
[ "$mem" -ge "$size_mib" ] || mem=$size_mib
cat >"$work/bochsrc" <<EOF
megs: $mem
cpu: model=$cpu, ips=100000000
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
ata0-master: type=cdrom, path=$work/boot.iso, status=inserted
boot: cdrom
clock: sync=none
com1: enabled=1, mode=file, dev=$work/console
com2: enabled=1, mode=file, dev=$work/stdout
com3: enabled=1, mode=file, dev=$work/stderr
display_library: term
log: $work/bochs.log
panic: action=fatal
error: action=report
info: action=ignore
EOF
: >"$work/console"

# Debian's bochs-bin is built with its debugger, which stops before the
# first instruction: "c" continues. It has no display without a window
# but the terminal one, which writes into a file here. It ignores SIGTERM.
(cd "$work" && exec env TERM=vt100 bochs-bin -q -f "$work/bochsrc" <<<c >"$work/display" 2>&1) &
bochs_pid=$!

started=$SECONDS
marker='^avx512-emulate: status [0-9]+ stdout [0-9]+ stderr [0-9]+'
status=
while :; do
  line=$(tr -d '\r' <"$work/console" | grep -E "$marker" | tail -n 1 || true)
  if [ -n "$line" ]; then
    read -r _ _ status _ out_bytes _ err_bytes <<<"$line"
    # The output reaches its files at the serial ports' pace.
    while [ "$(stat -c %s "$work/stdout" 2>/dev/null || echo 0)" -lt "$out_bytes" ] ||
      [ "$(stat -c %s "$work/stderr" 2>/dev/null || echo 0)" -lt "$err_bytes" ]; do
      kill -0 "$bochs_pid" 2>/dev/null || break
      [ $((SECONDS - started)) -lt "$timeout" ] || break
      sleep 1
    done
    break
  fi
  if ! kill -0 "$bochs_pid" 2>/dev/null; then
    break
  fi
  if [ $((SECONDS - started)) -ge "$timeout" ]; then
    kill -9 "$bochs_pid" 2>/dev/null || true
    wait "$bochs_pid" 2>/dev/null || true
    bochs_pid=
    echo "avx512-emulate: timed out after $timeout s; the guest console's last lines:" >&2
    tr -d '\r' <"$work/console" | tail -n 20 >&2
    exit 124
  fi
  sleep 1
done
kill -9 "$bochs_pid" 2>/dev/null || true
wait "$bochs_pid" 2>/dev/null || true
bochs_pid=

if [ -z "$status" ]; then
  echo "avx512-emulate: the guest ended before the program did; the guest console's last lines:" >&2
  tr -d '\r' <"$work/console" | tail -n 20 >&2
  grep -iE 'panic|error' "$work/bochs.log" | tail -n 5 >&2 || true
  exit 125
fi
# Bochs makes a port's file at its first byte.
[ "$out_bytes" -eq 0 ] || head -c "$out_bytes" "$work/stdout"
[ "$err_bytes" -eq 0 ] || head -c "$err_bytes" "$work/stderr" >&2
exit "$status"
