sequence walk
output mv
to 3
width 8
height 8
block 4
range 2
