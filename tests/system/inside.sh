#!/bin/bash
# Runs as root inside the test container, under its systemd: the -nox package
# from installing to purging, with pbxsim playing the PBX on a pseudo-terminal
# that appears only after the service has started. One line per check; the
# exit status is the number of failed checks (0: all passed).
#   inside.sh PACKAGE.deb UPGRADE.deb UPGRADE_VERSION [DESKTOP.deb]
set -u -o pipefail

deb=$1
upgrade=$2
upgrade_version=$3
desktop=${4:-}
unit=NorvaAgent.service
package=norva-agent-nox
settings=/etc/opt/norva-agent/NAgent.INI
data=/var/lib/norva-agent
pbx=/run/norva-pbx
failures=0

pass() { echo "ok   - $1"; }
fail() {
  echo "FAIL - $1"
  failures=$((failures + 1))
}
# check WHAT COMMAND...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# within SECONDS COMMAND...: succeeds once the command does, tried five times a second.
within() {
  local tries=$(($1 * 5))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
property() { systemctl show -p "$1" --value "$unit"; }
main_pid() { property MainPID; }
is_state() { [ "$(property ActiveState)" = "$1" ]; }
status_is() { [ "$(property StatusText)" = "$1" ]; }
status_contains() { [[ "$(property StatusText)" == *"$1"* ]]; }
# The service's journal since the test began, at the given priority or higher.
journal() { journalctl -u "$unit" --since "@$began" -p "$1" -o cat --no-pager 2>/dev/null; }
journal_has() { journal "$1" | grep -qF -- "$2"; }
journal_lacks() { ! journal_has "$@"; }
in_group_dialout() { id -nG norva | tr ' ' '\n' | grep -qx dialout; }
no_gui_library() {
  ! dpkg-query -W -f='${Status}\n' libqt6gui6 libqt6widgets6 libx11-6 2>/dev/null | grep -q 'ok installed'
}
# answers OPTION TEXT: the command answers the option with a text holding TEXT, and ends.
answers() {
  local out
  out=$(timeout 10 norva-agent "$1" 2>&1) && [[ "$out" == *"$2"* ]]
}
operators_settings_kept() {
  grep -qF "the operator's line" "$settings" && [ "$(stat -c %G:%a "$settings")" = norva:660 ]
}
no_configuration_left() {
  [ ! -e /etc/opt/norva-agent ] && [ ! -e /opt/norva-agent ] &&
    ! dpkg-statoverride --list | grep -q norva-agent
}
apt_get() { apt-get -y -q "$@" >>/tmp/apt.log 2>&1; }
restarted_from() {
  local pid
  pid=$(main_pid)
  [ "$pid" != 0 ] && [ "$pid" != "$1" ] && is_state active
}
no_agent_process() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [[ "$(readlink "$exe" 2>/dev/null)" == /opt/norva-agent/NAgent* ]] && return 1
  done
  return 0
}
unit_leftovers() {
  find /etc/systemd /lib/systemd /usr/lib/systemd /run/systemd/system \
    -name 'NorvaAgent*' 2>/dev/null
}
# The tear-down's last word to the PBX: all message counters cleared (a
# write of item 11h, with no counters before the line list is known).
final_messages() { grep -cE '^rx [0-9]+ 01 11 00( |$)' "$pbx/pbx.log" 2>/dev/null || true; }
more_final_messages_than() { [ "$(final_messages)" -gt "$1" ]; }
stopped_cleanly() { [ "$(property ActiveState)/$(property Result)" = inactive/success ]; }

began=$(date +%s)

# -- Installing: a user in dialout, nothing enabled or started, no GUI library.
if ! apt_get install "$deb"; then
  # Dependencies the root file system lacks (it was made for an older package).
  apt_get update && apt_get install "$deb"
fi
check "the package installs" dpkg-query -W "$package"
check "installing enables nothing" [ "$(systemctl is-enabled "$unit" 2>&1)" = disabled ]
check "installing starts nothing" is_state inactive
check "the service's user norva is in group dialout" in_group_dialout
check "no GUI library is installed" no_gui_library
version=$(dpkg-query -W -f='${Version}' "$package")
check "norva-agent --version works without a display" answers --version "$version"
check "norva-agent --help works without a display" answers --help /service

# -- The service, started before its serial device exists.
mkdir -p "$pbx"
cat >"$settings" <<EOF
[Set]
Lang=Eng
Port=COM2:19200,N,8,1
[Devices]
COM2=$pbx/tty
[Timer]
URIntervalBezDat=300
EOF
printf 'at 500 record 21 0044123456 00:01:12\n' >"$pbx/script"
check "the service starts without its serial device" systemctl start "$unit"
pid=$(main_pid)
check "the service runs as norva" [ "$(stat -c %U "/proc/$pid")" = norva ]
check "its status says the serial device is missing" within 10 status_contains missing
missing_status=$(property StatusText)

# -- The device appears: pbxsim on a pseudo-terminal, which the link names,
# owned like a real serial device (group dialout).
systemd-run -q --unit=norva-pbxsim -p StandardOutput="file:$pbx/pbx.log" \
  -p StandardError="file:$pbx/pbx.err" /opt/norva-agent/pbxsim --link "$pbx/tty" --script "$pbx/script"
if within 10 test -L "$pbx/tty"; then
  chgrp dialout "$(readlink -f "$pbx/tty")"
  chmod 0660 "$(readlink -f "$pbx/tty")"
fi
check "the port opens once the device appears" within 30 journal_has info "-OK- Serial port opened"
check "... in the same run of the service" [ "$(main_pid)" = "$pid" ]
check "a call record lands in $data/DATA.NEW" \
  within 30 grep -qsF "21 0044123456 00:01:12" "$data/DATA.NEW"
check "its status says it runs (not: '$missing_status')" within 10 status_is Running
check "its log lines reach the journal at priority info" journal_has info "Start Norva Agent"
check "... and not at priority err" journal_lacks err "Start Norva Agent"
failed_opens=$(journal err | grep -cF "Serial port could not be opened")
check "the failed open is in the journal at priority err exactly once (found $failed_opens)" \
  [ "$failed_opens" -eq 1 ]

# -- An upgrade restarts the running service on the new program.
pid=$(main_pid)
check "an upgrade installs" apt_get install "$upgrade"
check "the upgrade restarted the service" restarted_from "$pid"
check "the upgraded package is the one installed" \
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$upgrade_version" ]

# -- Stop: the PBX gets the last message, and the unit ends inactive.
within 30 status_is Running >/dev/null
before=$(final_messages)
check "systemctl stop returns" systemctl stop "$unit"
check "stopping sends the PBX its final message" within 10 more_final_messages_than "$before"
check "a stopped service is inactive, not failed" stopped_cleanly

# -- A crash: kill -9 of the main process is followed by a restart.
systemctl start "$unit"
pid=$(main_pid)
kill -KILL "$pid"
check "after kill -9 systemd restarts the service" within 30 restarted_from "$pid"

# -- A hung loop: a stopped process reports nothing to the watchdog; once its
# 30 s are up systemd ends the process and starts the service again.
within 30 status_is Running >/dev/null
pid=$(main_pid)
kill -STOP "$pid"
check "a hung service is restarted by its watchdog" within 75 restarted_from "$pid"
check "... and systemd says the watchdog did it" journal_has debug "Watchdog timeout"

# -- Enabled, then purged: nothing of it is left but the call records.
systemctl enable -q "$unit"
check "purge runs" apt_get purge "$package"
check "purge stops the service" within 10 no_agent_process
check "purge leaves no unit or link behind" [ -z "$(unit_leftovers)" ]
check "purge leaves no configuration behind" no_configuration_left
check "purge keeps the call records" grep -qF "21 0044123456" "$data/DATA.NEW"

# -- The unit the services dialog writes for a copied program tree goes with
# the package on remove, links and all.
apt_get install "$deb"
cat >/etc/systemd/system/$unit <<EOF
# Written by the Norva Agent services dialog
[Unit]
Description=Norva Agent
[Service]
Type=notify
ExecStart="/opt/norva-agent/NAgent" /service
[Install]
WantedBy=multi-user.target
EOF
systemctl daemon-reload
systemctl enable -q "$unit"
check "remove runs" apt_get remove "$package"
check "remove takes the dialog's unit and its links away" [ -z "$(find /etc/systemd -name "$unit")" ]
apt_get purge "$package"

# -- The other flavour replaces this one and keeps the operator's settings;
# purging the replaced one leaves them to it. (dpkg alone, and without the
# window's libraries: what counts is what dpkg and the package's scripts do.)
if [ -n "$desktop" ]; then
  apt_get install "$deb"
  echo "; the operator's line" >>"$settings"
  dpkg --force-depends -i "$desktop" >>/tmp/apt.log 2>&1
  check "the desktop package replaces the -nox one" \
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' norva-agent)" = "ii " ]
  check "... keeping the operator's settings" operators_settings_kept
  dpkg --purge "$package" >>/tmp/apt.log 2>&1
  check "purging the replaced package leaves the settings to the other" operators_settings_kept
  dpkg --purge norva-agent >>/tmp/apt.log 2>&1
fi

if [ "$failures" -gt 0 ]; then
  echo "-- the service's journal:"
  journalctl -u "$unit" --since "@$began" --no-pager -o short-precise | tail -n 40
  echo "-- what is left of the unit:"
  unit_leftovers
  echo "-- pbxsim:"
  tail -n 5 "$pbx/pbx.err" "$pbx/pbx.log" 2>/dev/null
  echo "-- apt:"
  tail -n 15 /tmp/apt.log
fi
echo "$failures failed"
exit "$failures"
