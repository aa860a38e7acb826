# A NUL byte in a field of the truth file, which the message shows escaped.
yes 'tiny.0' | head -c 64 > tiny.0
yes 'tiny.1' | head -c 64 > tiny.1
printf 'frame,row,col,dy,dx\n1,0,0,0,0\0\n' > truth.csv
