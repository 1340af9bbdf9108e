#!/usr/bin/env bash
# The Debian packages of a build (velkaro, velkaro-desktop, velkaro-mqtt, velkaro-web), as a user gets
# them: made by CPack, their files, dependencies and control files, lintian, the unit checked by
# systemd, the maintainer scripts run over copies of the machine's accounts, then unpacked into
# a temporary root, whose programs load the libraries they should (ldd), whose manual pages man
# shows, whose completion completes, and whose velkaro checks the example configuration.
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
packages=(velkaro velkaro-desktop velkaro-mqtt velkaro-web)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$(echo "$work/${package}"_*.deb)
  [ -f "${deb[$package]}" ] || fail "no package $package in $work"
done
debs=("${deb[@]}")

# What each package holds: the server without windows and all that the service needs in
# velkaro, the windows in velkaro-desktop, the bridge in velkaro-mqtt, the page in velkaro-web.
while read -r package file; do
  grep -qxF "$file" <(dpkg-deb -c "${deb[$package]}" | awk '{print $6}') ||
    fail "$package lacks $file"
done <<'FILES'
velkaro ./usr/sbin/velkaro
velkaro ./usr/bin/velkaroctl
velkaro ./usr/bin/velkaro-slavesim
velkaro ./usr/lib/systemd/system/velkaro.service
velkaro ./usr/share/dbus-1/system.d/Velkaro2.LinkServer.conf
velkaro ./usr/share/dbus-1/system-services/Velkaro2.LinkServer.service
velkaro ./usr/share/dbus-1/interfaces/Velkaro2.ILinkServer.xml
velkaro ./usr/share/dbus-1/interfaces/Velkaro2.IPoints.xml
velkaro ./etc/velkaro/readdata.ini
velkaro ./usr/share/man/man8/velkaro.8.gz
velkaro ./usr/share/man/man1/velkaroctl.1.gz
velkaro ./usr/share/man/man1/velkaro-slavesim.1.gz
velkaro ./usr/share/man/man5/velkaro.readdata.ini.5.gz
velkaro ./usr/share/man/man5/readdata.ini.5.gz
velkaro ./usr/share/bash-completion/completions/velkaroctl
velkaro ./usr/share/doc/velkaro/README.md.gz
velkaro ./usr/share/doc/velkaro/examples/readdata.ini
velkaro-desktop ./usr/bin/velkaro-desktop
velkaro-desktop ./usr/share/man/man1/velkaro-desktop.1.gz
velkaro-mqtt ./usr/bin/velkaro-mqtt
velkaro-mqtt ./usr/lib/systemd/user/velkaro-mqtt.service
velkaro-mqtt ./usr/share/man/man1/velkaro-mqtt.1.gz
velkaro-mqtt ./usr/share/doc/velkaro-mqtt/examples/velkaro-mqtt.ini
velkaro-web ./usr/bin/velkaro-web
velkaro-web ./usr/share/velkaro-web/index.html
velkaro-web ./usr/share/velkaro-web/app.js
velkaro-web ./usr/share/velkaro-web/style.css
velkaro-web ./usr/lib/systemd/user/velkaro-web.service
velkaro-web ./usr/share/man/man1/velkaro-web.1.gz
velkaro-web ./usr/share/doc/velkaro-web/examples/velkaro-web.ini
FILES
# The README's links lead to the pages of docs/, which lie beside it.
source=$(cd "$(dirname "$0")/../.." && pwd)
velkaro_files=$(dpkg-deb -c "${deb[velkaro]}" | awk '{print $6}')
for page in "$source"/docs/*.md; do
  grep -qxF "./usr/share/doc/velkaro/docs/$(basename "$page").gz" <<<"$velkaro_files" ||
    fail "velkaro lacks /usr/share/doc/velkaro/docs/$(basename "$page").gz"
done
for package in "${packages[@]}"; do
  contents=$(dpkg-deb -c "${deb[$package]}" | awk '{print $6}')
  for file in copyright changelog.gz; do
    grep -qxF "./usr/share/doc/$package/$file" <<<"$contents" ||
      fail "$package lacks /usr/share/doc/$package/$file"
  done
  if grep -q -e '^\./usr/local' -e '\.so' -e '^\./usr/bin/velkaro$' <<<"$contents"; then
    fail "$package: files outside the package's places: $(grep -e '^\./usr/local' -e '\.so' \
      -e '^\./usr/bin/velkaro$' <<<"$contents")"
  fi
done
# dpkg installs no two packages that hold the same file.
shared=$(for d in "${debs[@]}"; do dpkg-deb -c "$d" | grep -v '^d' | awk '{print $6}'; done |
  sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"
[ "$(dpkg-deb -f "${deb[velkaro]}" Section)" = net ] || fail "velkaro is in no section net"

dpkg-deb -e "${deb[velkaro]}" "$work/control"
grep -qxF /etc/velkaro/readdata.ini "$work/control/conffiles" ||
  fail "readdata.ini is no conffile"
grep -q 'adduser .*--system --group' "$work/control/postinst" ||
  fail "postinst makes no user velkaro"
grep -q 'adduser --quiet velkaro dialout' "$work/control/postinst" ||
  fail "postinst puts velkaro in no group dialout"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is no shell script"
done
# A gateway's velkaro pulls in no library of the desktop; velkaro-desktop brings them, and the
# server's account, unit and configuration with velkaro of its own version.
version=$(dpkg-deb -f "${deb[velkaro]}" Version)
desktop_libraries='libqt6gui|libqt6widgets|libqt6svg|libx11|libxcb|libgl1|libglx|libegl|fontconfig'
while read -r package wanted unwanted; do
  depends=$(dpkg-deb -f "${deb[$package]}" Depends)
  for want in ${wanted//,/ }; do
    [[ $depends == *"${want//_/ }"* ]] || fail "$package: Depends lacks $want: $depends"
  done
  if [ "$unwanted" != - ] && grep -qiE "$unwanted" <<<"$depends"; then
    fail "$package depends on a library of the desktop: $depends"
  fi
done <<DEPENDS
velkaro adduser,dbus,libqt6core6,libqt6dbus6 $desktop_libraries
velkaro-desktop velkaro_(=_$version),libqt6widgets6,libqt6svg6 -
velkaro-mqtt libmosquitto1 $desktop_libraries|libqt6
velkaro-web libcpp-httplib $desktop_libraries|libqt6
DEPENDS

# Errors and warnings only; the package's build flags decide the informational tags.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian"
  }
else
  echo "package_test: no lintian here (scripts/install-deps installs it): not run"
fi

root=$work/root
for d in "${debs[@]}"; do
  dpkg-deb -x "$d" "$root"
done

# The libraries each program loads, as the dynamic linker finds them on this machine: the
# headless server and the bridge none of the desktop's, velkaro-desktop its windows'.
while read -r program wanted unwanted; do
  libraries=$(ldd "$root$program") || fail "ldd $program"
  grep -q "$wanted" <<<"$libraries" || fail "$program does not load $wanted: $libraries"
  if [ "$unwanted" != - ] && grep -qE "$unwanted" <<<"$libraries"; then
    fail "$program loads a library of the desktop: $(grep -E "$unwanted" <<<"$libraries")"
  fi
done <<'LIBRARIES'
/usr/sbin/velkaro libQt6Core libQt6(Gui|Widgets|Svg)|libX11|libxcb|libGL|libEGL|libfontconfig
/usr/bin/velkaroctl libQt6DBus libQt6(Gui|Widgets|Svg)|libX11|libGL
/usr/bin/velkaro-desktop libQt6Widgets -
/usr/bin/velkaro-mqtt libmosquitto libQt6|libX11|libGL
/usr/bin/velkaro-web libcpp-httplib libQt6|libX11|libGL
LIBRARIES

# The bus starts the service, which runs the headless server of the package.
activation=$root/usr/share/dbus-1/system-services/Velkaro2.LinkServer.service
grep -qx 'Exec=/usr/sbin/velkaro -Embedding --system' "$activation" ||
  fail "the activation file runs: $(grep Exec "$activation")"
grep -qx 'SystemdService=velkaro.service' "$activation" ||
  fail "the activation file names no velkaro.service"

# The unit, with the units and the kill command it refers to, inside the root.
unit=$root/usr/lib/systemd/system/velkaro.service
grep -qx 'ExecStart=/usr/sbin/velkaro --system --headless --config-dir=/etc/velkaro' "$unit" ||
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

# The bridge's user unit runs the packaged bridge.
user_unit=$root/usr/lib/systemd/user/velkaro-mqtt.service
grep -qx 'ExecStart=/usr/bin/velkaro-mqtt --config %h/.config/velkaro/velkaro-mqtt.ini' \
  "$user_unit" || fail "the bridge's unit runs: $(grep ExecStart "$user_unit")"
grep -qx 'WantedBy=default.target' "$user_unit" || fail "the bridge's unit is no user unit"
web_unit=$root/usr/lib/systemd/user/velkaro-web.service
grep -qx 'ExecStart=/usr/bin/velkaro-web --config %h/.config/velkaro/velkaro-web.ini' \
  "$web_unit" || fail "the web unit runs: $(grep ExecStart "$web_unit")"

# man finds and shows every page of the packages, without a warning; the configuration's page
# also under the file's own name.
for page in velkaro.8 velkaroctl.1 velkaro-slavesim.1 velkaro.readdata.ini.5 readdata.ini.5 \
  velkaro-desktop.1 velkaro-mqtt.1 velkaro-web.1; do
  name=${page%.*}
  said=$(MANPATH=$root/usr/share/man MANWIDTH=80 man --warnings "${page##*.}" "$name" 2>&1 \
    >/dev/null) || fail "man ${page##*.} $name"
  [ -z "$said" ] || fail "man ${page##*.} $name: $said"
done
MANPATH=$root/usr/share/man MANWIDTH=250 man 5 velkaro.readdata.ini | grep -q 'counted from 1' ||
  fail "velkaro.readdata.ini(5) does not say that Address counts from 1"
cmp -s <(MANPATH=$root/usr/share/man man 5 readdata.ini) \
  <(MANPATH=$root/usr/share/man man 5 velkaro.readdata.ini) ||
  fail "readdata.ini(5) is not velkaro.readdata.ini(5)"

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
    "$1/usr/sbin/velkaro" --demo >"$2/demo.log" 2>&1 &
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

# The packages as dpkg installs them, in a mount namespace of its own over copies of /etc,
# /var/lib/dpkg, /var/lib/systemd and /var/log, with /usr and /var/cache on overlays that vanish
# with it, so that the machine stays untouched: velkaro alone makes the account and the groups
# of the roles and /var/log/velkaro, leaves a group that the administrator made before as it
# is, and its server runs; velkaro-desktop and velkaro-mqtt install beside it; velkaro again (an
# upgrade) changes no account; velkaro-desktop's removal leaves the server; a purge keeps the
# accounts and removes the logs and the configuration.
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "package_test: no mount namespace of its own here (needs root): packages not installed"
else
  sys=$work/sys
  mkdir -p "$sys/etc" "$sys/dpkg" "$sys/log" "$sys/systemd" "$sys/overlay"
  # Another test may be adding an account meanwhile: the lock and temporary files of shadow's
  # tools come and go under /etc, and a copy that met one is made again.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    cp -a /etc/. "$sys/etc/" 2>"$work/etc-copy.err" && break
    [ "$try" -lt 10 ] || fail "cannot copy /etc: $(cat "$work/etc-copy.err")"
    rm -rf "$sys/etc" && mkdir "$sys/etc" && sleep 0.2
  done
  cp -a /var/lib/dpkg/. "$sys/dpkg/"
  unshare -m bash -c '
    set -euo pipefail
    sys=$1 velkaro=$2 desktop=$3 mqtt=$4
    mount --make-rprivate /
    mount --bind "$sys/etc" /etc
    mount --bind "$sys/dpkg" /var/lib/dpkg
    mount --bind "$sys/log" /var/log
    mount --bind "$sys/systemd" /var/lib/systemd
    mount -t tmpfs none /run   # no systemd to reload, no bus daemon to tell
    mount -t tmpfs none "$sys/overlay"
    for top in /usr /var/cache; do
      layer=$sys/overlay/${top//\//_}
      mkdir -p "$layer/upper" "$layer/work"
      mount -t overlay overlay -o "lowerdir=$top,upperdir=$layer/upper,workdir=$layer/work" "$top"
    done
    accounts() {
      for name in velkaro velkaro-write velkaro-admin; do getent group "$name" || echo "no $name"; done
      getent passwd velkaro || echo "no user velkaro"
    }
    dpkg_() { dpkg "$@" >>"$sys/dpkg.log" 2>&1 || echo "dpkg $* failed"; }
    dpkg --purge --force-all velkaro velkaro-desktop velkaro-mqtt >/dev/null 2>&1 || true
    userdel velkaro 2>/dev/null || true
    for name in velkaro velkaro-write velkaro-admin; do groupdel "$name" 2>/dev/null || true; done
    groupadd velkaro-admin
    usermod -aG velkaro-admin daemon
    admin=$(getent group velkaro-admin)

    dpkg_ -i "$velkaro"
    [ "$(dpkg-query -W -f="\${Status}" velkaro)" = "install ok installed" ] ||
      echo "velkaro is not installed"
    accounts >"$sys/installed"
    id -nG velkaro >"$sys/user-groups"
    [ "$(getent group velkaro-admin)" = "$admin" ] || echo "velkaro-admin was changed"
    [ "$(stat -c %U:%G:%a /var/log/velkaro)" = velkaro:velkaro:750 ] ||
      echo "/var/log/velkaro: $(stat -c %U:%G:%a /var/log/velkaro)"
    /usr/sbin/velkaro --version | grep -q "^Velkaro II " || echo "the installed server does not run"
    [ ! -e /usr/bin/velkaro-desktop ] || echo "velkaro brought velkaro-desktop"

    dpkg_ -i "$desktop" "$mqtt"
    dpkg_ -i "$velkaro"
    accounts >"$sys/upgraded"
    dpkg_ -r velkaro-desktop
    [ ! -e /usr/bin/velkaro-desktop ] || echo "velkaro-desktop stayed after its removal"
    /usr/sbin/velkaro --print-plan >/dev/null 2>&1 ||
      echo "the server does not check its configuration without velkaro-desktop"
    dpkg_ --purge velkaro-mqtt velkaro
    accounts >"$sys/purged"
    [ ! -e /var/log/velkaro ] || echo "the logs stayed after the purge"
    [ ! -e /etc/velkaro/readdata.ini ] || echo "the configuration stayed after the purge"
  ' install "$sys" "${deb[velkaro]}" "${deb[velkaro-desktop]}" "${deb[velkaro-mqtt]}" \
    >"$work/install.log" 2>&1 ||
    fail "installing the packages: $(cat "$work/install.log" "$sys/dpkg.log" 2>/dev/null)"
  [ ! -s "$work/install.log" ] ||
    fail "installing the packages: $(cat "$work/install.log" "$sys/dpkg.log" 2>/dev/null)"
  if grep '^no ' "$sys/installed"; then
    fail "installing velkaro did not make all accounts"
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
"$root/usr/sbin/velkaro" --print-plan --config-dir="$root/etc/velkaro" >"$work/plan.json" \
  2>"$work/plan.err" || fail "print-plan: $(cat "$work/plan.err")"
if grep -v '\[ports\] COM' "$work/plan.err"; then
  fail "print-plan warned about more than the devices"
fi
points=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["PointCount"])' \
  "$work/plan.json")
[ "$points" = 14 ] || fail "print-plan loaded $points points"
# The bridge takes the example it ships.
"$root/usr/bin/velkaro-mqtt" --config "$root/usr/share/doc/velkaro-mqtt/examples/velkaro-mqtt.ini" \
  --print-config >"$work/mqtt.out" 2>&1 || fail "velkaro-mqtt on its example: $(cat "$work/mqtt.out")"
echo "package_test: ${packages[*]} built, inspected, unpacked and run"
