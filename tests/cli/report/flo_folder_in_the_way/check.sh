# Frame 1's files whole, none of frame 2's (its pictures go with its flow file), no temporary file.
[ "$(ls -A)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.comp.pgm tiny.1.flo tiny.1.ppm tiny.2 tiny.2.flo tiny.3 tiny.vectors.csv videorc.t)" ]
[ -d tiny.2.flo ] && [ -z "$(ls -A tiny.2.flo)" ]
[ "$(wc -c < tiny.1.flo)" -eq $((12 + 8 * 8 * 8)) ]
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
