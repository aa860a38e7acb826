sequence walk
to 2
width 1
height 1
block 1
range 7
