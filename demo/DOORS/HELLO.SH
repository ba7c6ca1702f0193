#!/bin/sh
# The demo node's door: greets the caller on the terminal, shows the minutes
# the drop file gives, and waits for Enter before the menus come back.
left=$(sed -n 7p TRIBBS.SYS 2>/dev/null | tr -d '\r')
printf '\r\n  Hello from the demo door!\r\n'
printf '  TRIBBS.SYS gives you %s minutes.\r\n' "${left:-?}"
printf '  Press Enter to go back to the menus. '
read -r _ || true
printf '\r\n'
