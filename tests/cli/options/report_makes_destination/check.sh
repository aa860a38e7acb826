# Made as mkdir -p makes it, with the CSV file in it
[ -d made/deeper ]
cmp made/deeper/tiny.vectors.csv <(echo frame,row,col,ref_row,ref_col,dy,dx,sad,ssd)
