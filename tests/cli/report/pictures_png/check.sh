# PNG files in place of the PPM and PGM files, the CSV file as ever.
[ "$(ls)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.comp.png tiny.1.png tiny.vectors.csv videorc.t)" ]
cmp <(head -c 8 tiny.1.png) <(printf '\211PNG\r\n\032\n')
cmp <(head -c 8 tiny.1.comp.png) <(printf '\211PNG\r\n\032\n')
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
