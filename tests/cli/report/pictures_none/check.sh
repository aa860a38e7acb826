# The CSV file alone.
[ "$(ls)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.vectors.csv videorc.t)" ]
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
