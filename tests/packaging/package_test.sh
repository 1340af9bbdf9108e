#!/usr/bin/env bash
# The Debian package of a build, as a user gets it: made by CPack, its files and control
# files, lintian, its unit checked by systemd, its maintainer scripts run over copies of the
# machine's accounts, then unpacked into a temporary root, whose manual pages man shows, whose
# completion completes, and whose velkaro checks the example configuration it installs.
#   tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

# gzip: the tests' build is large, and xz would take most of the test's time.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
deb=$(echo "$work"/velkaro_*.deb)
[ -f "$deb" ] || fail "no package in $work"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in \
  ./usr/bin/velkaro ./usr/bin/velkaroctl ./usr/bin/velkaro-slavesim \
  ./usr/lib/systemd/system/velkaro.service \
  ./usr/share/dbus-1/system.d/Velkaro2.LinkServer.conf \
  ./usr/share/dbus-1/system-services/Velkaro2.LinkServer.service \
  ./usr/share/dbus-1/interfaces/Velkaro2.ILinkServer.xml \
  ./usr/share/dbus-1/interfaces/Velkaro2.IPoints.xml \
  ./etc/velkaro/readdata.ini \
  ./usr/share/man/man8/velkaro.8.gz ./usr/share/man/man1/velkaroctl.1.gz \
  ./usr/share/man/man1/velkaro-slavesim.1.gz ./usr/share/man/man5/readdata.ini.5.gz \
  ./usr/share/bash-completion/completions/velkaroctl \
  ./usr/share/doc/velkaro/copyright ./usr/share/doc/velkaro/changelog.gz; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
if grep -q -e '^\./usr/local' -e '\.so' <<<"$contents"; then
  fail "files outside the package's places: $(grep -e '^\./usr/local' -e '\.so' <<<"$contents")"
fi

dpkg-deb -e "$deb" "$work/control"
grep -qxF /etc/velkaro/readdata.ini "$work/control/conffiles" ||
  fail "readdata.ini is no conffile"
grep -q 'adduser .*--system --group' "$work/control/postinst" ||
  fail "postinst makes no user velkaro"
grep -q 'adduser --quiet velkaro dialout' "$work/control/postinst" ||
  fail "postinst puts velkaro in no group dialout"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is no shell script"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in adduser dbus libqt6core6; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done

# Errors and warnings only; the package's build flags decide the informational tags.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian"
  }
else
  echo "package_test: no lintian here (scripts/install-deps installs it): not run"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

# The unit, with the units and the kill command it refers to, inside the root.
unit=$root/usr/lib/systemd/system/velkaro.service
grep -qx 'ExecStart=/usr/bin/velkaro --system --headless --config-dir=/etc/velkaro' "$unit" ||
  fail "ExecStart: $(grep ExecStart "$unit")"
for line in 'User=velkaro' 'SupplementaryGroups=dialout' 'ProtectSystem=strict' \
  'ReadWritePaths=/var/log/velkaro' 'NoNewPrivileges=yes' 'PrivateTmp=yes' \
  'ExecReload=/bin/kill -HUP $MAINPID' 'DeviceAllow=char-ttyUSB rw'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
ln -s usr/bin "$root/bin"
cp /bin/kill "$root/usr/bin/kill"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" velkaro.service ||
  fail "systemd-analyze verify"
# systemd's measure of what the service may do: 0 confined, 10 unprotected; the unit stays
# below 2.
systemd-analyze security --offline=true --threshold=20 --root="$root" velkaro.service \
  >"$work/security.log" 2>&1 || fail "exposure: $(tail -1 "$work/security.log")"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$root/usr/share/dbus-1/system.d/Velkaro2.LinkServer.conf" || fail "the policy is no XML"

# man finds and shows every page of the package, without a warning.
for page in velkaro.8 velkaroctl.1 velkaro-slavesim.1 readdata.ini.5; do
  name=${page%.*}
  said=$(MANPATH=$root/usr/share/man MANWIDTH=80 man --warnings "${page##*.}" "$name" 2>&1 \
    >/dev/null) || fail "man ${page##*.} $name"
  [ -z "$said" ] || fail "man ${page##*.} $name: $said"
done
MANPATH=$root/usr/share/man MANWIDTH=250 man 5 readdata.ini | grep -q 'counted from 1' ||
  fail "readdata.ini(5) does not say that Address counts from 1"

# The completion offers velkaroctl's commands.
completed=$(PATH=$root/usr/bin:$PATH bash -c '
  source "$1"
  COMP_WORDS=(velkaroctl re); COMP_CWORD=1; _velkaroctl; echo "${COMPREPLY[*]}"' \
  complete "$root/usr/share/bash-completion/completions/velkaroctl")
[ "$completed" = "read read-now restart" ] || fail "completing 're' gave: $completed"
completed=$(PATH=$root/usr/bin:$PATH bash -c '
  source "$1"
  COMP_WORDS=(velkaroctl --json help wr); COMP_CWORD=3; _velkaroctl; echo "${COMPREPLY[*]}"' \
  complete "$root/usr/share/bash-completion/completions/velkaroctl")
[ "$completed" = "write write-raw" ] || fail "completing 'help wr' gave: $completed"

# The point names come from the running server: the packaged one on its demo line, on a bus
# of its own, in a network namespace of its own (so that its guard meets no other server).
if unshare -n true 2>/dev/null; then
  netns=(unshare -n)
elif unshare --user --map-current-user --net true 2>/dev/null; then
  netns=(unshare --user --map-current-user --net)
else
  netns=()
fi
if [ ${#netns[@]} -eq 0 ]; then
  echo "package_test: no network namespace of its own here: point names not completed"
else
  # A bus without activation files: a server registered on this machine must not take the name.
  cat >"$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  names=$(HOME=$work/home XDG_STATE_HOME=$work/state "${netns[@]}" \
    env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session --config-file="$work/bus.conf" -- bash -c '
    "$1/usr/bin/velkaro" --demo --headless >"$2/demo.log" 2>&1 &
    server=$!
    source "$1/usr/share/bash-completion/completions/velkaroctl"
    for _ in $(seq 200); do
      COMP_WORDS=(velkaroctl read Co); COMP_CWORD=2; PATH=$1/usr/bin:$PATH _velkaroctl
      [ ${#COMPREPLY[@]} -gt 0 ] && break
      sleep 0.1
    done
    first="${COMPREPLY[*]}"
    COMP_WORDS=(velkaroctl write --no-wait Se); COMP_CWORD=3; PATH=$1/usr/bin:$PATH _velkaroctl
    kill $server
    wait $server
    echo "$first/${COMPREPLY[*]}"' names "$root" "$work" 2>"$work/names.err")
  [ "$names" = Counter/Setpoint ] ||
    fail "completing 'read Co' and 'write --no-wait Se' on the demo gave '$names': $(cat "$work/demo.log" "$work/names.err")"
fi

# The maintainer scripts as dpkg runs them, in a mount namespace of their own over copies of
# /etc, /var/log and /var/lib/systemd, so that the machine's accounts stay untouched: the
# first configure makes the account and the groups of the roles and leaves a group that the
# administrator made before as it is, an upgrade changes nothing, a purge keeps them all.
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "package_test: no mount namespace of its own here (needs root): maintainer scripts not run"
else
  sys=$work/sys
  mkdir -p "$sys/etc" "$sys/log" "$sys/systemd"
  cp -a /etc/. "$sys/etc/"
  unshare -m bash -c '
    set -euo pipefail
    mount --make-rprivate /
    mount --bind "$1/etc" /etc
    mount --bind "$1/log" /var/log
    mount --bind "$1/systemd" /var/lib/systemd
    mount -t tmpfs none /run   # no systemd to reload
    accounts() {
      for name in velkaro velkaro-write velkaro-admin; do getent group "$name" || echo "no $name"; done
      getent passwd velkaro || echo "no user velkaro"
    }
    script() { DPKG_MAINTSCRIPT_PACKAGE=velkaro DPKG_MAINTSCRIPT_NAME=$1 sh "$control/$@"; }
    control=$2
    userdel velkaro 2>/dev/null || true
    for name in velkaro velkaro-write velkaro-admin; do groupdel "$name" 2>/dev/null || true; done
    groupadd velkaro-admin
    usermod -aG velkaro-admin daemon
    admin=$(getent group velkaro-admin)
    script postinst configure ""
    accounts >"$1/installed"
    id -nG velkaro >"$1/user-groups"
    [ "$(getent group velkaro-admin)" = "$admin" ] || echo "velkaro-admin was changed"
    [ -d /var/log/velkaro ] || echo "no /var/log/velkaro"
    script postinst configure 2.0
    accounts >"$1/upgraded"
    script postrm remove
    script postrm purge
    accounts >"$1/purged"
    [ ! -e /var/log/velkaro ] || echo "the logs stayed after the purge"
  ' scripts "$sys" "$work/control" >"$work/scripts.log" 2>&1 ||
    fail "the maintainer scripts: $(cat "$work/scripts.log")"
  [ ! -s "$work/scripts.log" ] || fail "the maintainer scripts: $(cat "$work/scripts.log")"
  if grep '^no ' "$sys/installed"; then
    fail "configure did not make all accounts"
  fi
  for group in velkaro velkaro-write; do
    gid=$(awk -F: -v g="$group" '$1 == g && NF == 4 {print $3}' "$sys/installed")
    [ "$gid" -lt 1000 ] || fail "the group $group is no system group (GID $gid)"
  done
  for group in velkaro dialout; do
    grep -qw "$group" "$sys/user-groups" || fail "the user velkaro is not in $group"
  done
  cmp -s "$sys/installed" "$sys/upgraded" || fail "an upgrade changed the accounts"
  cmp -s "$sys/installed" "$sys/purged" || fail "a purge changed the accounts"
fi

# The packaged server checks the configuration it installs: the points load, and only its
# devices (which this machine may lack) draw warnings.
"$root/usr/bin/velkaro" --print-plan --config-dir="$root/etc/velkaro" >"$work/plan.json" \
  2>"$work/plan.err" || fail "print-plan: $(cat "$work/plan.err")"
if grep -v '\[ports\] COM' "$work/plan.err"; then
  fail "print-plan warned about more than the devices"
fi
points=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["PointCount"])' \
  "$work/plan.json")
[ "$points" = 10 ] || fail "print-plan loaded $points points"
echo "package_test: $(basename "$deb") built, inspected, unpacked and run"
