yes 'frame 0' | head -c 64 > walk.0
yes 'frame 1' | head -c 64 > walk.1
# "from" alone on a CRLF line: its value is empty.
printf 'from\r\n' >> videorc.t
