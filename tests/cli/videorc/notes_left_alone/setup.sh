yes 'frame 0' | head -c 64 > walk.0
yes 'frame 1' | head -c 64 > walk.1
printf '\t# an indented note\n\r\n' >> videorc.t
