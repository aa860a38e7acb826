sequence walk
output mv
width 8
height 8
block 4
