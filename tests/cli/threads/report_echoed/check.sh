# The CSV file alone, pictures being none.
cmp tiny.vectors.csv <(echo 'frame,row,col,ref_row,ref_col,dy,dx,sad,ssd')
