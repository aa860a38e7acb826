# Frame 1's files, the CSV file ending on it (no block: its header alone).
[ "$(ls -A)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.comp.pgm tiny.1.ppm tiny.3 tiny.vectors.csv videorc.t)" ]
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
