# The empty destination is the work folder: a picture, a compensated frame
# that no block covers (all margin: the previous frame as it is) and a CSV
# file of the header alone.
[ "$(ls)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.comp.pgm tiny.1.ppm tiny.vectors.csv videorc.t)" ]
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
cmp tiny.1.comp.pgm <(printf 'P5\n8 8\n255\n'; cat tiny.0)
cmp <(head -c 11 tiny.1.ppm) <(printf 'P6\n8 8\n255\n')
[ "$(wc -c < tiny.1.ppm)" -eq $((11 + 8 * 8 * 3)) ]
