#!/bin/sh
# The demo node's door: greets the caller on the terminal, shows the minutes
# the drop file gives, and waits for Enter before the menus come back.
left=$(sed -n 7p TRIBBS.SYS 2>/dev/null | tr -d '\r')
printf '\r\n  Hello from the demo door!\r\n'
printf '  TRIBBS.SYS gives you %s minutes.\r\n' "${left:-?}"
printf '  Press Enter to go back to the menus. '
# Enter is CR from a serial terminal, CR NUL from telnet, LF from a pipe or
# a terminal in line mode: bytes are taken one at a time up to the first CR
# or LF (or the end of the input). The NUL or LF that comes with a CR is
# taken too, so that the menus do not get it as a key.
byte() { dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'; }
while :; do
  c=$(byte)
  case "$c" in
    0d)
      [ -t 0 ] || timeout 0.2 dd bs=1 count=1 >/dev/null 2>&1 || true
      break
      ;;
    0a | '') break ;;
  esac
done
printf '\r\n'
