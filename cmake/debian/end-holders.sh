# Ends the session holders of this package's holder program: the processes whose executable is
# it, or was it before dpkg replaced or removed the file (" (deleted)" then follows the path),
# each by its PID and start time (a PID taken again by another process is left alone): TERM,
# then KILL after a short bound. Their sockets go, and a start lock that no socket uses any
# more, under that lock, as a holder that ends by itself leaves them; a holder that an opener
# started meanwhile keeps its own. The library starts a holder of the new build on the next
# open, so a monitor loses at most the call it is in.
#   end_holders all|replaced     replaced: only the ones whose file is gone
holder="${DPKG_ROOT:-}@YONDRA_HOLDER@"
run="${DPKG_ROOT:-}/run/yondra"

# The PIDs of the holders (all) or of the ones whose file is gone (replaced): one find for all
# processes, then each candidate compared exactly.
holder_pids() {
  mode=$1
  if [ "$mode" = all ]; then
    set -- -lname "$holder" -o -lname "$holder (deleted)"
  else
    set -- -lname "$holder (deleted)"
  fi
  find /proc/[0-9]*/exe -maxdepth 0 \( "$@" \) -print 2>/dev/null | while read -r exe; do
    pid=${exe#/proc/} pid=${pid%/exe}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    if [ "$exe" = "$holder (deleted)" ] || { [ "$mode" = all ] && [ "$exe" = "$holder" ]; }; then
      echo "$pid"
    fi
  done
}

# The start time of live process $1, from its stat (the fields after the name in parentheses).
proc_id() {
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # shellcheck disable=SC2086 # split into its fields, which hold no pattern
  set -- ${stat##*) }
  [ "$1" != Z ] && [ "$1" != X ] || return 1
  echo "${20}"
}

# The socket process $1 serves (what follows --serve), if it is a holder's socket in $run.
socket_of() {
  served_at=$(tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | sed -n '/^--serve$/{n;p;q}') ||
    return 0
  case "$served_at" in "$run"/cib-v[0-9]*-*.sock) ;; *) return 0 ;; esac
  case "${served_at#"$run"/}" in *[!a-z0-9.-]*) return 0 ;; esac
  echo "$served_at"
}

end_holders() {
  ended="" sockets=""
  for p in $(holder_pids "$1"); do
    t=$(proc_id "$p") || continue
    ended="$ended $p:$t"
    sockets="$sockets $(socket_of "$p")"
  done
  [ -n "$ended" ] || return 0
  # TERM, and up to 3 s for them to end; then KILL, and up to 2 s for the kernel.
  for step in TERM:30 KILL:20; do
    for e in $ended; do
      if [ "$(proc_id "${e%%:*}")" = "${e#*:}" ]; then
        kill -s "${step%:*}" "${e%%:*}" 2>/dev/null || true
      fi
    done
    tries=${step#*:}
    while [ -n "$ended" ] && [ "$tries" -gt 0 ]; do
      sleep 0.1
      tries=$((tries - 1))
      left=""
      for e in $ended; do
        if [ "$(proc_id "${e%%:*}")" = "${e#*:}" ]; then
          left="$left $e"
        fi
      done
      ended=$left
    done
    [ -n "$ended" ] || break
  done
  # Per name, under its start lock: the sockets no live holder serves, then the lock's file
  # when no socket of the name is left.
  for name in $(for s in $sockets; do echo "${s%-*}"; done | sort -u); do
    [ -d "$run" ] || break
    # shellcheck disable=SC2094 # the lock file is only held, never read
    (
      if command -v flock >/dev/null; then flock -w 5 9 || exit 0; fi
      live=$(for p in $(holder_pids all); do socket_of "$p"; done)
      for s in $sockets; do
        [ "${s%-*}" = "$name" ] || continue
        printf '%s\n' "$live" | grep -qxF -- "$s" || rm -f "$s"
      done
      for other in "$name"-*.sock; do
        if [ -e "$other" ]; then exit 0; fi
      done
      rm -f "$name.lock"
    ) 9>>"$name.lock"
  done
  return 0
}
