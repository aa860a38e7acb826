sequence walk
output mv
to 1
Width 8
height 8
block 4
range 2
