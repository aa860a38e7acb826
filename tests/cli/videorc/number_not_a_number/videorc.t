sequence walk
output mv
to 1
width 8
height 8
block 4
range = 7
type x
threads -
