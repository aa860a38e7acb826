sequence walk
to 1
width 8
height 0
block 4
range 2
