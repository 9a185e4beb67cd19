#!/bin/bash
# Becomes PID 1 of a throw-away system: run as root under
#   unshare --pid --fork --mount --net --kill-child boot_container.sh DIR
# it builds a root from an overlay of the host's / (changes go to a tmpfs
# at DIR), and execs systemd in it. Nothing it does reaches the host but
# the cgroups below ours, named after DIR's last component, which the
# caller removes once the container is dead.
set -euo pipefail
dir=$1
name=$(basename "$dir")

mount --make-rprivate /
mount -t tmpfs -o mode=0700 tmpfs "$dir"
mkdir -p "$dir"/{upper,work,root}
mount -t overlay overlay \
  -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
root=$dir/root
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"

# A /dev of its own: systemd and journald create links and folders in /dev,
# which would otherwise land in the host's.
mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir -p "$root"/dev/{pts,shm}
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
for i in 0 1 2; do
  ln -s "/proc/self/fd/$i" "$root/dev/$(echo stdin stdout stderr | cut -d' ' -f$((i + 1)))"
done

# systemd manages the cgroup it starts in; give it one below ours in each
# hierarchy it uses, so that it leaves the host's and other containers'
# alone. The list is read whole first: moving changes it.
cgroups=$(</proc/self/cgroup)
while IFS=: read -r _ controllers path; do
  case $controllers in
    '') base=/sys/fs/cgroup/unified
        [[ -d $base ]] || base=/sys/fs/cgroup ;;
    name=systemd) base=/sys/fs/cgroup/systemd ;;
    memory | pids | devices) base=/sys/fs/cgroup/$controllers ;;
    *) continue ;;
  esac
  [[ -d $base ]] || continue
  mkdir -p "$base$path/$name"
  echo 0 >"$base$path/$name/cgroup.procs"
done <<<"$cgroups"

# pivot_root rather than chroot: a chrooted process may not make user
# namespaces, which PrivateUsers= of the package's unit needs. The host's /
# is then let go of altogether.
cd "$root"
mkdir -p .host-root
pivot_root . .host-root
exec chroot . /bin/sh -c 'umount -l /.host-root && rmdir /.host-root &&
  exec env -i container=other /lib/systemd/systemd --system --unit=basic.target'

