yes 'frame 0' | head -c 64 > walk.0
yes 'frame 1' | head -c 64 > walk.1
# A tab, and a carriage return of a CRLF line, are awkward to commit.
printf '\trange 4\n' >> videorc.t
printf 'Block 8\r\n' >> videorc.t
