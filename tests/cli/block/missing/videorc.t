source frames/
destination out/
sequence walk
output mv
to 2
width 8
height 8
